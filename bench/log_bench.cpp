// Print_Log into a live main dialog, with the log already filled to several
// levels, on the headless backend and on Qt widgets (offscreen).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "app/resource.h"
#include "app/templates.h"
#include "common/log.h"
#include "platform/ui_thread.h"

namespace {

bool headless_run;

// A typical pane line, such as a callback's report.
const char kLine[] = "\r\nemv_fGetTrData() Start waiting of hEvent_GetAmount...";

// 9999 is a full log: every message is dropped without a refresh.
const int kFillLevels[] = {0, 1000, 5000, 9000, 9900, 9999};

// Fills the log with pane-like lines of kLine's length.
void Fill_Log(size_t length) {
  memset(log_buffer, 0, sizeof log_buffer);
  size_t line = sizeof kLine - 1;
  for (size_t at = 0; at < length; ++at) log_buffer[at] = at % line < 2 ? "\r\n"[at % line] : 'x';
}

void BM_PrintLog(benchmark::State &state) {
  size_t fill = static_cast<size_t>(state.range(0));
  Fill_Log(fill);
  Print_Log("");  // the pane shows the filled text before timing starts
  for (auto _ : state) {
    Print_Log(kLine);
    log_buffer[fill] = '\0';  // back to the same fill level
  }
  state.counters["pane_bytes"] = static_cast<double>(fill);
}

void Register_PrintLog(const char *backend) {
  std::string name = std::string("BM_PrintLog/") + backend;
  auto *bench = benchmark::RegisterBenchmark(name.c_str(), BM_PrintLog);
  for (int fill : kFillLevels) bench->Arg(fill);
  bench->Unit(benchmark::kMicrosecond);
}

// Benchmarks run on the UI thread from inside the dialog, as the console's
// own appends from a button do.
INT_PTR Bench_DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM) {
  hWnd_Main = window;
  if (message == WM_INITDIALOG && !headless_run) {
    // Qt: start once the modal loop runs and the window is shown.
    platform::ui_post([window] {
      benchmark::RunSpecifiedBenchmarks();
      EndDialog(window, IDCANCEL);
    });
  }
  if (message != WM_COMMAND) return 0;
  if (LOWORD(wParam) == IDC_BUTTON_EMVINIT) benchmark::RunSpecifiedBenchmarks();
  if (LOWORD(wParam) == IDCANCEL) {
    EndDialog(window, IDCANCEL);
    return 1;
  }
  return 0;
}

int Bench_WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_DIALOG_MAIN), nullptr, Bench_DialogProc, 0);
  return 0;
}

// The headless backend mirrors the pane to standard error; that write is
// part of its cost, but the text would drown the report.
int Silence_Stderr() {
  int saved = dup(STDERR_FILENO);
  int null_fd = open("/dev/null", O_WRONLY);
  dup2(null_fd, STDERR_FILENO);
  close(null_fd);
  return saved;
}

void Restore_Stderr(int saved) {
  dup2(saved, STDERR_FILENO);
  close(saved);
}

int Run_Headless(const char *program) {
  char script[] = "/tmp/emv_log_bench_XXXXXX";
  int fd = mkstemp(script);
  if (fd < 0) return 1;
  close(fd);
  std::ofstream(script) << "press IDC_BUTTON_EMVINIT\nclose\n";
  std::string arg0 = program;
  char arg1[] = "--headless", arg2[] = "--script";
  char *argv[] = {arg0.data(), arg1, arg2, script, nullptr};
  int saved = Silence_Stderr();
  int code = PlatformMain(4, argv, &g_app_instance, Bench_WinMain);
  Restore_Stderr(saved);
  unlink(script);
  return code;
}

// Qt widgets on the offscreen platform: no display needed.
int Run_Qt(const char *program) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  std::string arg0 = program;
  char *argv[] = {arg0.data(), nullptr};
  return PlatformMain(1, argv, &g_app_instance, Bench_WinMain);
}

}  // namespace

// One backend per process: Google Benchmark runs its registry once.
int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (argc != 2 || (strcmp(argv[1], "headless") != 0 && strcmp(argv[1], "qt") != 0)) {
    fprintf(stderr, "usage: %s [benchmark options] headless|qt\n", argv[0]);
    return 2;
  }
  headless_run = strcmp(argv[1], "headless") == 0;
  Register_PrintLog(argv[1]);
  int code = headless_run ? Run_Headless(argv[0]) : Run_Qt(argv[0]);
  benchmark::Shutdown();
  return code;
}
