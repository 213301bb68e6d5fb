// Print_Log into a live main dialog, with the log already filled to several
// levels, on the headless backend and on Qt widgets (offscreen): from the
// UI thread, and from a worker whose every line is handed to the UI thread.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "app/resource.h"
#include "app/templates.h"
#include "bench/quiet_stderr.h"
#include "common/log.h"
#include "platform/ui_thread.h"

namespace {

bool headless_run;

// A typical pane line, such as a callback's report.
const char kLine[] = "\r\nemv_fGetTrData() Start waiting of hEvent_GetAmount...";
const char kDone[] = "\r\nAll benchmarks run.";

// 9999 is a full log: every message is dropped without a refresh of the
// pane, and the title counts it.
const int kFillLevels[] = {0, 1000, 5000, 9000, 9999};
// Lines appended per timed round; 9000 + 8 lines still fit.
const int kBatch = 8;

// Fills the log with pane-like lines of kLine's length.
void Fill_Log(size_t length) {
  memset(log_buffer, 0, sizeof log_buffer);
  size_t line = sizeof kLine - 1;
  for (size_t at = 0; at < length; ++at) log_buffer[at] = at % line < 2 ? "\r\n"[at % line] : 'x';
}

// Back to the fill level, the pane showing it whole; not timed.
void Reset_Log(benchmark::State &state, size_t fill) {
  state.PauseTiming();
  Fill_Log(fill);
  Print_Log("");
  state.ResumeTiming();
}

void Report(benchmark::State &state, size_t fill) {
  state.counters["pane_bytes"] = static_cast<double>(fill);
  state.counters["per_line"] =
      benchmark::Counter(kBatch, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Each round appends kBatch lines to the pane as it grows, as a session does.
void BM_PrintLog(benchmark::State &state) {
  size_t fill = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    Reset_Log(state, fill);
    for (int i = 0; i < kBatch; ++i) Print_Log(kLine);
  }
  Report(state, fill);
}

// A worker thread that logs kBatch lines when asked, as the transaction's
// worker does, while the UI thread idles in its event loop (Qt) or is not
// needed at all (headless).
class LogWorker {
 public:
  LogWorker() : thread_([this] { Serve(); }) {}
  ~LogWorker() {
    Ask(nullptr);
    thread_.join();
  }

  void Log_Batch() {
    if (headless_run) {
      std::mutex done_mutex;
      std::condition_variable done_changed;
      bool done = false;
      Ask([&] {
        std::lock_guard<std::mutex> lock(done_mutex);
        done = true;
        done_changed.notify_all();
      });
      std::unique_lock<std::mutex> lock(done_mutex);
      done_changed.wait(lock, [&] { return done; });
      return;
    }
    QEventLoop loop;
    Ask([&loop] { QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection); });
    loop.exec();
  }

 private:
  // A null task ends the worker.
  void Ask(std::function<void()> when_done) {
    std::lock_guard<std::mutex> lock(mutex_);
    when_done_ = std::move(when_done);
    asked_ = true;
    changed_.notify_all();
  }

  void Serve() {
    for (;;) {
      std::function<void()> when_done;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return asked_; });
        asked_ = false;
        when_done = std::move(when_done_);
      }
      if (!when_done) return;
      for (int i = 0; i < kBatch; ++i) Print_Log(kLine);
      when_done();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool asked_ = false;
  std::function<void()> when_done_;
  std::thread thread_;
};

void BM_PrintLogFromWorker(benchmark::State &state) {
  size_t fill = static_cast<size_t>(state.range(0));
  LogWorker worker;
  for (auto _ : state) {
    Reset_Log(state, fill);
    worker.Log_Batch();
  }
  Report(state, fill);
}

void Register_PrintLog(const char *backend) {
  std::string name = std::string("BM_PrintLog/") + backend;
  auto *bench = benchmark::RegisterBenchmark(name.c_str(), BM_PrintLog);
  for (int fill : kFillLevels) bench->Arg(fill);
  bench->Unit(benchmark::kMicrosecond);
  name = std::string("BM_PrintLogFromWorker/") + backend;
  bench = benchmark::RegisterBenchmark(name.c_str(), BM_PrintLogFromWorker);
  for (int fill : {0, 9000, 9999}) bench->Arg(fill);
  bench->Unit(benchmark::kMicrosecond)->UseRealTime();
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
  if (LOWORD(wParam) == IDC_BUTTON_EMVINIT) {
    benchmark::RunSpecifiedBenchmarks();
    Print_Log(kDone);
  }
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



int Run_Headless(const char *program) {
  char script[] = "/tmp/emv_log_bench_XXXXXX";
  int fd = mkstemp(script);
  if (fd < 0) return 1;
  close(fd);
  // The press holds the UI thread for the whole run; the script's close
  // would end the console by force after its bound, so it waits first.
  std::ofstream(script) << "press IDC_BUTTON_EMVINIT\nwait \"" << kDone + 2 << "\" 3600\nclose\n";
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
