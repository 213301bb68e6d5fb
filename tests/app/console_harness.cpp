/*
 * Runs the console program inside the test process. Console_Prepare resets the globals the console
 * keeps, picks a test-library variant and moves the process into a fresh temporary folder holding
 * "reader.txt". Console_Run then writes the script into that same current folder and runs WinMain
 * headless through platform::run_program, so Console_Prepare must come before each Console_Run.
 * Afterwards the tests read log_buffer through Console_Log and check it with Missing_InOrder and
 * Count_Of, or check the libraries' recorded events with Event_Index and Joined_Events.
 */
#include "tests/app/console_harness.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/dlg_procs.h"
#include "app/operator_input.h"
#include "app/templates.h"
#include "common/log.h"
#include "common/run_control.h"
#include "platform/dialogs/run_options.h"
#include "tests/testlibs/testlib_client.h"
#include "tests/testlibs/testlib_recorder.h"
#include "transaction/transaction.h"

// Every entry begins with "\r\n", as the logged lines do, so the entries joined in order are the
// legend exactly as it appears in the log, trailing blanks included.
const std::vector<std::string> kLegendLines = {
    "\r\nEMV result can be:",
    "\r\n\tAC1:                       ",
    "\r\n\t  0x00 - approved          ",
    "\r\n\t  0x01 - force accept      ",
    "\r\n\t  0x02 - decline           ",
    "\r\n\t  0x03 - abort             ",
    "\r\n\t  0x04 - capture           ",
    "\r\n\t  0x05 - decline & advice  ",
    "\r\n\tAC2:                       ",
    "\r\n\t  0x10 - approved          ",
    "\r\n\t  0x11 - force accept      ",
    "\r\n\t  0x12 - decline           ",
    "\r\n\t  0x13 - reversal          ",
    "\r\n\t  0x14 - abort + reversal  ",
    "\r\n\t  0x15 - capture           ",
    "\r\n\t  0x16 - capture & reversal",
    "\r\n\t  0x17 - approved     + advice",
    "\r\n\t  0x18 - force accept + advice",
    "\r\n\t  0x19 - decline      + advice",
    "\r\n\tOther:                     ",
    "\r\n\t  0x55 - NotAccepted       ",
    "\r\n\t  0x66 - Card Error.       ",
};

// Binary mode writes the text byte for byte, with no newline translation. The unnamed stream
// closes at the end of the statement, so the file is complete before the path is returned. A file
// that cannot be opened is not reported.
static std::string Write_TempFile(const std::string &dir, const char *name, const std::string &text) {
  std::string path = dir + "/" + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// Each test works in a folder of its own; the one before it goes once the
// process has left it, and the last one at exit, so no run leaves any.
static std::string test_folder;
// The error_code overload does not throw, so a folder that cannot be removed (also at exit,
// through atexit) is left behind instead of ending the run.
static void Remove_TestFolder() {
  std::error_code ignored;
  if (!test_folder.empty()) std::filesystem::remove_all(test_folder, ignored);
}
static void Keep_OnlyFolder(const char *dir) {
  // The static is initialised once per process, so atexit is registered only on the first call;
  // the comma expression only exists to give the static a value.
  static bool registered = (atexit(Remove_TestFolder), true);
  (void)registered;
  // By this point Console_Prepare has already changed into the new folder, so the one being
  // removed is no longer the current directory.
  Remove_TestFolder();
  test_folder = dir;
}

void Console_Prepare(const char *variant, const std::string &reader_txt) {
  // The log is emptied so that Console_Log returns only what this test's run wrote.
  memset(log_buffer, 0, sizeof log_buffer);
  hWnd_Main = nullptr;
  flag_init_emv_kernel = 0;
  memset(&OperatorInput, 0, sizeof OperatorInput);
  RunControl_Init();
  RunControl_Reset();
  // abort ends the whole test binary; an unknown variant would otherwise run every later check
  // against the wrong libraries.
  if (!TestLibs_Use(variant)) abort();
  TestLib_ClearEvents();
  // mkdtemp replaces the XXXXXX in place, so this must be a writable array, and afterwards dir
  // holds the real folder name.
  char dir[] = "/tmp/emv_console_test_XXXXXX";
  if (mkdtemp(dir) == nullptr || chdir(dir) != 0) abort();
  Keep_OnlyFolder(dir);
  // The file is written even when reader_txt is empty (the default), so a "reader.txt" always
  // exists in the current folder.
  Write_TempFile(dir, "reader.txt", reader_txt);
}

int Console_Run(const std::string &script) {
  char cwd[4096];
  // This is the folder Console_Prepare entered, so the script ends up beside reader.txt and is
  // removed with it.
  if (getcwd(cwd, sizeof cwd) == nullptr) abort();
  std::string path = Write_TempFile(cwd, "script.txt", script);
  char arg0[] = "emv-console", arg1[] = "--headless", arg2[] = "--script";
  // argc is 4; the trailing nullptr keeps the usual argv[argc] == nullptr rule. The names are
  // writable arrays because argv holds char pointers.
  char *argv[] = {arg0, arg1, arg2, path.data(), nullptr};
  // Not PlatformMain: closing that hangs must fail the test, not end the
  // test's process.
  return platform::run_program(4, argv, &g_app_instance, WinMain);
}

// Returns true at once when nothing is running; otherwise it polls every 5 ms and returns false
// once the deadline passes with a transaction still running.
bool Console_WaitIdle(unsigned timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Transaction_IsRunning()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Copies log_buffer up to its first zero byte.
std::string Console_Log() { return log_buffer; }

std::string Missing_InOrder(const std::string &text, const std::vector<std::string> &lines) {
  size_t at = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    size_t found = text.find(lines[i], at);
    if (found == std::string::npos)
      return "line " + std::to_string(i) + " [" + lines[i] + "] not found in order";
    at = found + lines[i].size();
  }
  return "";
}

// Matches do not overlap: counting resumes after the end of each match. For example, "aa" in "aaa"
// counts 1.
size_t Count_Of(const std::string &text, const std::string &part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
    ++count;
  return count;
}

// rfind(prefix, 0) == 0 is a starts-with test; only a match at position 0 counts.
int Event_Index(const std::vector<std::string> &events, const std::string &prefix) {
  for (size_t i = 0; i < events.size(); ++i)
    if (events[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
  return -1;
}

// One event per line, for failure messages and for Count_Of over all events at once.
std::string Joined_Events() {
  std::string all;
  for (const std::string &e : TestLib_Events()) all += e + "\n";
  return all;
}
