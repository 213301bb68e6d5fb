// Process start to main dialog shown: from fork to the X server mapping the
// program's top-level window, for the console and for a bare Qt dialog.
// Needs a display without a window manager (xvfb-run).
#include <benchmark/benchmark.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace {

using Clock = std::chrono::steady_clock;

Display *display;

pid_t Spawn(const char *program) {
  pid_t pid = fork();
  if (pid == 0) {
    unsetenv("QT_QPA_PLATFORM");  // the real window system
    execl(program, program, static_cast<char *>(nullptr));
    _exit(127);
  }
  return pid;
}

// Qt puts the owning process's id on each top-level window.
long Window_Pid(Window window) {
  static Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char *data = nullptr;
  long pid = -1;
  if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                         &data) == Success &&
      data && count == 1)
    pid = *reinterpret_cast<long *>(data);
  if (data) XFree(data);
  return pid;
}

// Waits for a window of pid to be mapped; false when the child died first.
bool Wait_Mapped(pid_t pid) {
  for (;;) {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MapNotify && Window_Pid(event.xmap.window) == pid) return true;
    }
    if (waitpid(pid, nullptr, WNOHANG) == pid) return false;
    usleep(200);
  }
}

void Stop(pid_t pid) {
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

void BM_StartToDialog(benchmark::State &state, const char *program) {
  for (auto _ : state) {
    auto start = Clock::now();
    pid_t pid = Spawn(program);
    bool shown = Wait_Mapped(pid);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!shown) {
      state.SkipWithError("the program ended before showing its dialog");
      break;
    }
    state.SetIterationTime(seconds);
    Stop(pid);
    XSync(display, True);  // drop the events of the window going away
  }
}
BENCHMARK_CAPTURE(BM_StartToDialog, bare_qt_dialog, EMV_BARE_DIALOG)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK_CAPTURE(BM_StartToDialog, emv_console, EMV_CONSOLE)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  display = XOpenDisplay(nullptr);
  if (!display) {
    fprintf(stderr, "no X display: run under xvfb-run\n");
    return 1;
  }
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  XCloseDisplay(display);
  return 0;
}
