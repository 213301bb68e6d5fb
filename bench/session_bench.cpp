// The console's own share of a transaction. The real console runs headless
// on the virtual card, driven by a script of transactions whose amount and
// PIN are given before the kernel asks; the time from "Start EMV
// Transaction" to "EMV result" is taken from the log as it is written, and
// the session's pace from one run's end to the next. Set it beside
// bench_kernel, the same kernel and card without the console.
//   bench_session [TRANSACTIONS] [--journal]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "app/templates.h"
#include "bench/quiet_stderr.h"
#include "platform/debug_output.h"
#include "platform/winapi.h"

namespace {

using Clock = std::chrono::steady_clock;

const int kWarmUp = 2;  // runs with the libraries' first use, not counted

// Written by the logging thread under the log's guard, read once the
// session has ended.
std::vector<double> spans_ms;
std::vector<Clock::time_point> run_ends;
Clock::time_point started_at;
bool in_kernel_run;
platform::DebugListener mirror;

bool Starts(const char *text, const char *prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

void Timing_Listener(const char *text) {
  Clock::time_point now = Clock::now();
  if (Starts(text, "\r\nStart EMV Transaction")) {
    started_at = now;
    in_kernel_run = true;
  } else if (in_kernel_run && Starts(text, "\r\nEMV result = ")) {
    spans_ms.push_back(std::chrono::duration<double, std::milli>(now - started_at).count());
    in_kernel_run = false;
  } else if (Starts(text, "\r\nStart_EmvExamle() result is ok.")) {
    run_ends.push_back(now);
  }
  if (mirror) mirror(text);
}

int Timed_WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR command_line, int show) {
  mirror = platform::set_debug_listener(Timing_Listener);
  int code = WinMain(instance, previous, command_line, show);
  platform::set_debug_listener(mirror);
  return code;
}

std::string Write_Script(int transactions) {
  char path[] = "/tmp/emv_session_bench_XXXXXX";
  int fd = mkstemp(path);
  if (fd >= 0) close(fd);
  std::ofstream script(path);
  script << "init\nwait \"Init_EMVKernel() ok.\" 30\n";
  for (int i = 0; i < transactions; ++i)
    script << "start\nwait \"Please insert card\" 30\namount\npin\nwait \"Start_EmvExamle() result is ok.\" 30\n";
  script << "uninit\n";
  return path;
}


double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

}  // namespace

int main(int argc, char **argv) {
  int transactions = 200;
  bool journal = false;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--journal") == 0) journal = true;
    else if (!Starts(argv[i], "--benchmark")) transactions = std::max(kWarmUp + 2, atoi(argv[i]));
  }
  // The built-in virtual reader even when a PC/SC service lists readers.
  setenv("SMARTCARD_READER", "virtual", 1);
  setenv("SMARTCARD_INSERT_POLLS", "0", 1);
  setenv("SMARTCARD_REMOVE_POLLS", "0", 1);
  SetDllDirectoryA(EMV_BENCH_DIR);
  if (chdir(EMV_BENCH_DIR) != 0) return 1;  // reader.txt and the setup file
  std::string script = Write_Script(transactions);
  std::string journal_file = script + ".journal";
  std::vector<std::string> arguments = {argv[0], "--headless", "--script", script};
  if (journal) arguments.insert(arguments.end(), {"--journal", journal_file});
  std::vector<char *> argv_run;
  for (std::string &argument : arguments) argv_run.push_back(argument.data());
  argv_run.push_back(nullptr);

  int saved = Silence_Stderr();
  int code = PlatformMain(static_cast<int>(arguments.size()), argv_run.data(), &g_app_instance, Timed_WinMain);
  Restore_Stderr(saved);
  unlink(script.c_str());
  unlink(journal_file.c_str());
  if (code != 0 || static_cast<int>(spans_ms.size()) != transactions ||
      static_cast<int>(run_ends.size()) != transactions) {
    fprintf(stderr, "session failed: exit code %d, %zu of %d runs timed\n", code, spans_ms.size(), transactions);
    return 1;
  }
  std::vector<double> counted(spans_ms.begin() + kWarmUp, spans_ms.end());
  double seconds = std::chrono::duration<double>(run_ends.back() - run_ends[kWarmUp - 1]).count();
  int paced = transactions - kWarmUp;
  printf("%d transactions headless (first %d not counted), journal %s\n", transactions, kWarmUp,
         journal ? "to a file" : "off");
  printf("\"Start EMV Transaction\" to \"EMV result\": median %.3f ms, p10 %.3f ms, p90 %.3f ms\n",
         Percentile(counted, 0.5), Percentile(counted, 0.1), Percentile(counted, 0.9));
  printf("whole session: %.1f transactions per second, %.3f ms each\n", paced / seconds, 1000 * seconds / paced);
  return 0;
}
