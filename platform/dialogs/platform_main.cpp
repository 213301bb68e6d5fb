// The program entry shared by both backends: arguments, backend choice,
// the UI thread, the pane file, and an end that always comes.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/dialogs/dialog_model.h"
#include "platform/dialogs/run_options.h"
#include "platform/process.h"
#include "platform/ui_thread.h"

namespace platform {

namespace {

std::string base_name(const char *path) {
  std::string_view name = path ? path : "emv-console";
  size_t slash = name.rfind('/');
  return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

// Takes the value of an option that needs one; false when it is missing.
bool take_value(int argc, char **argv, int &index, std::optional<std::string> &value) {
  if (index + 1 >= argc)
    return false;
  value = argv[++index];
  return true;
}

void append_argument(std::string &command_line, std::string_view argument) {
  if (!command_line.empty())
    command_line += ' ';
  command_line += quote_argument(argument);
}

// Options meant for the program itself travel on its command line, as they
// would on Windows.
bool forward_option(int argc, char **argv, int &index, std::string &command_line) {
  if (index + 1 >= argc)
    return false;
  append_argument(command_line, argv[index]);
  append_argument(command_line, argv[++index]);
  return true;
}

}  // namespace

std::string quote_argument(std::string_view argument) {
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string_view::npos)
    return std::string(argument);
  std::string quoted = "\"";
  for (size_t i = 0; i < argument.size(); ++i) {
    size_t backslashes = 0;
    while (i < argument.size() && argument[i] == '\\') {
      ++backslashes;
      ++i;
    }
    // Backslashes count double before a quote, the closing one included.
    if (i == argument.size()) {
      quoted.append(backslashes * 2, '\\');
      break;
    }
    if (argument[i] == '"')
      quoted.append(backslashes * 2 + 1, '\\');
    else
      quoted.append(backslashes, '\\');
    quoted += argument[i];
  }
  return quoted + '"';
}

bool parse_run_options(int argc, char **argv, RunOptions &options, std::string &error) {
  options.program_name = base_name(argc > 0 ? argv[0] : nullptr);
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    bool understood = true;
    if (argument == "--headless")
      options.headless = true;
    else if (argument == "--script")
      understood = take_value(argc, argv, i, options.script_file);
    else if (argument == "--pane-file")
      understood = take_value(argc, argv, i, options.pane_file);
    else if (argument == "--journal")
      understood = forward_option(argc, argv, i, options.command_line);
    else if (argument.starts_with("--"))
      understood = false;
    else
      append_argument(options.command_line, argv[i]);
    if (!understood) {
      error = "bad argument " + std::string(argument);
      return false;
    }
  }
  if (options.script_file && !options.headless) {
    error = "--script needs --headless";
    return false;
  }
  return true;
}

namespace {

// The pane file is written once: by the normal end, or by an end at once
// that comes first (then from the pane as last seen).
std::mutex pane_file_mutex;
bool pane_file_written = false;  // guarded by pane_file_mutex

bool save_pane(const RunOptions &options, const std::string &text) {
  FILE *file = std::fopen(options.pane_file->c_str(), "wb");
  bool written = file && std::fwrite(text.data(), 1, text.size(), file) == text.size();
  if (file && std::fclose(file) != 0)
    written = false;
  if (!written)
    std::fprintf(stderr, "%s: cannot write %s: %s\n", options.program_name.c_str(), options.pane_file->c_str(),
                 std::strerror(errno));
  pane_file_written = true;
  return written;
}

// Polled rather than a timed lock, which the thread sanitizer cannot follow.
bool lock_within(std::unique_lock<std::mutex> &lock, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!lock.try_lock()) {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The final writer of an end at once, on whatever thread ends the process.
bool write_pane_snapshot(const RunOptions &options) {
  std::unique_lock<std::mutex> lock(pane_file_mutex, std::defer_lock);
  if (!lock_within(lock, std::chrono::seconds(1)))
    return false;  // the normal end is stuck writing it
  if (pane_file_written)
    return true;
  return save_pane(options, dialogs::pane_text_snapshot());
}

// Until the pane file is written, an end at once (closing that does not
// end, a second signal) still writes it.
void prepare_end_at_once(const RunOptions &options) {
  {
    std::lock_guard<std::mutex> lock(pane_file_mutex);
    pane_file_written = !options.pane_file;
  }
  note_exit_status(0);
  set_final_writer([options] { return write_pane_snapshot(options); });
}

// A thread still inside a library would hold the process for ever in the
// libraries' finalizers; the short wait lets finished threads log their end.
constexpr unsigned kThreadsEndMs = 500;

void end_if_threads_remain(int code) {
  if (threads_end_within(kThreadsEndMs))
    return;
  note_exit_status(code);
  end_process_now("a thread is still inside a library");
}

}  // namespace

bool write_pane_file(const RunOptions &options) {
  if (!options.pane_file)
    return true;
  std::lock_guard<std::mutex> lock(pane_file_mutex);
  return save_pane(options, dialogs::pane_text());
}

int run_program(int argc, char **argv, HINSTANCE instance, WinMainProc win_main) {
  RunOptions options;
  std::string error;
  if (!parse_run_options(argc, argv, options, error)) {
    std::fprintf(stderr, "%s: %s\nusage: %s [--headless [--script FILE]] [--pane-file FILE] [--journal FILE]\n",
                 options.program_name.c_str(), error.c_str(), options.program_name.c_str());
    return 2;
  }
  ui_set_thread();
  prepare_end_at_once(options);
  int code = options.headless ? headless::run(options, instance, win_main) : qt::run(options, instance, win_main);
  // A pane file that could not be written must not pass for a clean run.
  if (!write_pane_file(options) && code == 0)
    code = 1;
  set_final_writer(nullptr);
  return code;
}

}  // namespace platform

int PlatformMain(int argc, char **argv, HINSTANCE instance, int (*win_main)(HINSTANCE, HINSTANCE, LPSTR, int)) {
  platform::enable_close_watchdog(true);
  platform::catch_close_signals([](const std::string &why) { platform::dialogs::request_close(why); });
  int code = platform::run_program(argc, argv, instance, win_main);
  platform::release_close_signals(true);
  platform::end_if_threads_remain(code);
  // Back to what the process had: PlatformMain may run again in it (tests).
  platform::release_close_signals(false);
  platform::enable_close_watchdog(false);
  return code;
}
