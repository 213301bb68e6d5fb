// What PlatformMain takes from the command line, and the backends' entries.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/winapi.h"

namespace platform {

typedef int (*WinMainProc)(HINSTANCE, HINSTANCE, LPSTR, int);

struct RunOptions {
  std::string program_name;  // for messages
  bool headless = false;
  std::optional<std::string> script_file;  // standard input when absent
  std::optional<std::string> pane_file;
  std::optional<std::string> journal_file;  // also on command_line, for WinMain
  std::string command_line;  // the arguments for WinMain, --journal FILE among them
};

// One argument as a Windows command line carries it: quoted when it holds
// blanks or quotes (or is empty), with backslashes doubled where they come
// before a quote.
std::string quote_argument(std::string_view argument);

// Returns false with a one-line message when the arguments are not understood,
// or when --journal and --pane-file name one file (the pane file, written at
// the end, would replace the journal).
bool parse_run_options(int argc, char **argv, RunOptions &options, std::string &error);

// Writes the pane's bytes when --pane-file was given; false (with a message
// on standard error) when the file cannot be written.
bool write_pane_file(const RunOptions &options);

// What PlatformMain runs, without what only a program's own process wants:
// no signals are caught, closing has no deadline and the process is never
// ended here. For running the program inside a test.
int run_program(int argc, char **argv, HINSTANCE instance, WinMainProc win_main);

namespace qt {
int run(const RunOptions &options, HINSTANCE instance, WinMainProc win_main);
}
namespace headless {
int run(const RunOptions &options, HINSTANCE instance, WinMainProc win_main);
}

}  // namespace platform
