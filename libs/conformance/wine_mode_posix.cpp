#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "libs/conformance/case_run.h"
#include "libs/conformance/process.h"
#include "libs/conformance/wine_mode.h"

namespace conformance {
namespace {

namespace fs = std::filesystem;

constexpr const char *kWindowsRunner = "emv-conformance.exe";

// Wine's drive Z: is the Unix root.
std::string windows_path(const std::string &path) {
  std::string text = "Z:" + fs::absolute(path).lexically_normal().string();
  for (char &c : text)
    if (c == '/') c = '\\';
  return text;
}

std::vector<std::string> windows_arguments(const std::vector<std::string> &args) {
  std::vector<std::string> out = args;
  for (size_t i = 0; i + 1 < out.size(); ++i) {
    const std::string &option = out[i];
    if (option == "--kernel" || option == "--bench" || option == "--battery" || option == "--setups" ||
        option == "--junit" || option == "--work")
      out[i + 1] = windows_path(out[i + 1]);
  }
  return out;
}

int run(const std::string &program, const std::vector<std::string> &args, const ProcessLaunch &base, int timeout_s) {
  ProcessLaunch launch = base;
  launch.program = program;
  launch.args = args;
  std::string error;
  auto process = Process::start(launch, error);
  int code = 2;
  if (!process) {
    std::fprintf(stderr, "emv-conformance: %s\n", error.c_str());
    return 2;
  }
  if (!process->wait(timeout_s * 1000, code)) {
    std::fprintf(stderr, "emv-conformance: %s did not end within %d s\n", program.c_str(), timeout_s);
    process->kill();
    process->wait(-1, code);
    return 2;
  }
  return code;
}

// A headless X server of our own, so no window of the run shows on the
// operator's desktop. It picks a free display itself and writes its number
// to a descriptor it inherits (-displayfd).
std::unique_ptr<Process> private_display(const fs::path &folder, std::string &display) {
  const std::string number_file = (folder / "display").string();
  const int fd = open(number_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return nullptr;
  std::string error;
  auto server = Process::start({"Xvfb", {"-displayfd", std::to_string(fd), "-screen", "0", "1280x1024x24", "-nolisten",
                                         "tcp"}, "", {}, "", (folder / "xvfb.log").string()}, error);
  close(fd);
  for (int i = 0, code = 0; server && i < 500 && !server->wait(20, code);) {
    const std::string text = read_file(number_file);
    if (!text.empty() && text.back() == '\n') {
      display = ":" + text.substr(0, text.size() - 1);
      return server;
    }
  }
  return nullptr;
}

// A fresh prefix without Wine's own stalls: it waits about 2 s at each
// closing dialog for a window manager that is not there unless told so, and
// its default theme spends about 7 ms on every scroll bar drawn, three or
// four for each line the log pane takes.
bool new_prefix(ProcessLaunch wine, const std::string &prefix, const std::string &log) {
  std::fprintf(stderr, "emv-conformance: setting up a Wine prefix in %s\n", prefix.c_str());
  wine.inherit_output = false;
  wine.stdout_file = log + ".out";
  wine.stderr_file = log;
  if (run("wineboot", {"-i"}, wine, 300) != 0) return false;
  struct Setting {
    const char *key, *value, *data;
  };
  const Setting settings[] = {
      {"HKCU\\Software\\Wine\\X11 Driver", "Managed", "N"},
      {"HKCU\\Software\\Wine\\X11 Driver", "Decorated", "N"},
      {"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\ThemeManager", "ThemeActive", "0"},
  };
  for (const Setting &setting : settings)
    if (run("wine", {"reg", "add", setting.key, "/v", setting.value, "/t", "REG_SZ", "/d", setting.data, "/f"}, wine,
            120) != 0)
      return false;
  return true;
}

}  // namespace

std::string default_windows_bench() {
  // A build tree: build/bench beside build-win32/bench.
  const fs::path candidate = fs::path(own_folder()) / "../../build-win32/bench";
  if (fs::exists(candidate / kWindowsRunner)) return fs::weakly_canonical(candidate).string();
  if (const char *named = std::getenv("EMV_WINDOWS_BENCH")) return named;
  return {};
}

int run_under_wine(const std::string &windows_bench, const std::vector<std::string> &args) {
  const std::string runner = (fs::path(windows_bench) / kWindowsRunner).string();
  if (windows_bench.empty() || !fs::exists(runner)) {
    std::fprintf(stderr, "emv-conformance: no Windows bench with %s (--windows-bench DIR or EMV_WINDOWS_BENCH)\n",
                 kWindowsRunner);
    return 2;
  }
  ProcessLaunch wine;
  wine.inherit_output = true;
  wine.env = {{"WINEDEBUG", "-all"}, {"WINEDLLOVERRIDES", "mscoree,mshtml="}};
  std::vector<std::string> command{runner};
  for (const std::string &arg : windows_arguments(args)) command.push_back(arg);
  // A caller that names its prefix runs Wine itself, display included.
  if (std::getenv("WINEPREFIX")) return run("wine", command, wine, 3600);
  const fs::path own = fs::temp_directory_path() / ("emv-conformance-wine-" + std::to_string(getpid()));
  std::error_code ignored;
  fs::create_directories(own, ignored);
  std::string display;
  auto server = private_display(own, display);
  if (server)
    wine.env.emplace_back("DISPLAY", display);
  else
    std::fputs("emv-conformance: no private X display (Xvfb); Wine uses DISPLAY as it is\n", stderr);
  wine.env.emplace_back("WINEPREFIX", (own / "prefix").string());
  // The wineserver's socket folder (TMPDIR/wine-XXXXXX) outlives it: made
  // here, it goes with the rest.
  fs::create_directories(own / "tmp", ignored);
  wine.env.emplace_back("TMPDIR", (own / "tmp").string());
  int status = 2;
  if (new_prefix(wine, (own / "prefix").string(), (own / "setup.log").string()))
    status = run("wine", command, wine, 3600);
  else
    std::fputs("emv-conformance: the Wine prefix could not be set up\n", stderr);
  run("wineserver", {"-k"}, wine, 60);
  if (server) server->stop(5000);
  fs::remove_all(own, ignored);
  return status;
}

}  // namespace conformance
