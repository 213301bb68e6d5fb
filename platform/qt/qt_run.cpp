// The window mode of PlatformMain: a QApplication around win_main.
#include <QApplication>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/dialogs/run_options.h"
#include "platform/qt/qt_backend.h"

namespace platform::qt {

namespace {

constexpr int kShowNormal = 1;  // SW_SHOWNORMAL

bool display_available() {
  return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY") || std::getenv("QT_QPA_PLATFORM");
}

// Root has no runtime directory without a login session, and Qt warns about
// it on every start; a private one for this run keeps standard error clean.
std::string make_private_runtime_dir() {
  if (geteuid() != 0 || std::getenv("XDG_RUNTIME_DIR") || std::getenv("DBUS_SESSION_BUS_ADDRESS"))
    return "";
  char path[] = "/tmp/runtime-emv-console-XXXXXX";
  if (!mkdtemp(path))
    return "";
  setenv("XDG_RUNTIME_DIR", path, 1);
  return path;
}

}  // namespace

int run(const RunOptions &options, HINSTANCE instance, WinMainProc win_main) {
  if (!display_available()) {
    std::fprintf(stderr, "%s: no display available; use --headless to run without one\n",
                 options.program_name.c_str());
    return 1;
  }
  std::string runtime_dir = make_private_runtime_dir();
  int result;
  {
    std::string program = options.program_name;
    int qt_argc = 1;
    char *qt_argv[] = {program.data(), nullptr};
    QApplication application(qt_argc, qt_argv);
    install();
    std::string command_line = options.command_line;
    result = win_main(instance, nullptr, command_line.data(), kShowNormal);
    uninstall();
  }
  if (!runtime_dir.empty()) {
    unsetenv("XDG_RUNTIME_DIR");
    rmdir(runtime_dir.c_str());  // left behind if Qt put something in it
  }
  return result;
}

}  // namespace platform::qt
