// The program entry shared by both backends: arguments, backend choice,
// the UI thread, the pane file, and an end that always comes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/dialogs/dialog_model.h"
#include "platform/dialogs/run_options.h"
#include "platform/open_file.h"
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
bool forward_option(int argc, char **argv, int &index, RunOptions &options, std::optional<std::string> &value) {
  if (index + 1 >= argc)
    return false;
  append_argument(options.command_line, argv[index]);
  value = argv[++index];
  append_argument(options.command_line, *value);
  return true;
}

// The path with its directory resolved, for a file that may not exist yet.
std::optional<std::string> resolved_name(const std::string &path) {
  size_t slash = path.rfind('/');
  std::string directory = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  std::unique_ptr<char, decltype(&std::free)> real(realpath(directory.c_str(), nullptr), &std::free);
  if (!real)
    return std::nullopt;
  return std::string(real.get()) + "/" + path.substr(slash == std::string::npos ? 0 : slash + 1);
}

// Whether two paths name one file: the same file when both exist, else the
// same name in the same directory once links and dots are resolved.
bool same_file(const std::string &first, const std::string &second) {
  struct stat a, b;
  bool first_exists = stat(first.c_str(), &a) == 0;
  bool second_exists = stat(second.c_str(), &b) == 0;
  if (first_exists || second_exists)
    return first_exists && second_exists && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
  std::optional<std::string> a_name = resolved_name(first), b_name = resolved_name(second);
  return a_name && b_name ? *a_name == *b_name : first == second;
}

// A device or a pipe takes both the journal and the pane after each other;
// only a file on disk would have the journal replaced by the pane.
bool pane_would_replace_journal(const RunOptions &options) {
  if (!options.journal_file || !options.pane_file || !same_file(*options.journal_file, *options.pane_file))
    return false;
  struct stat info;
  return stat(options.pane_file->c_str(), &info) != 0 || S_ISREG(info.st_mode);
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
      understood = forward_option(argc, argv, i, options, options.journal_file);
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
  if (pane_would_replace_journal(options)) {
    error = "--journal and --pane-file name the same file, " + *options.pane_file +
            ": the pane file would replace the journal";
    return false;
  }
  return true;
}

namespace {

// The pane file is written once: by the normal end, or by an end at once
// that comes first (then from the pane as last seen).
std::mutex pane_file_mutex;
bool pane_file_written = false;  // guarded by pane_file_mutex

// Opened without waiting for a FIFO's reader: a pane file that is a pipe
// nobody reads fails at once (ENXIO) instead of holding the end for ever.
FILE *open_pane_file(const std::string &path) {
  int fd = open_without_waiting(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
  if (fd < 0)
    return nullptr;
  FILE *file = fdopen(fd, "wb");
  if (!file)
    close(fd);
  return file;
}

bool save_pane(const RunOptions &options, const std::string &text) {
  FILE *file = open_pane_file(*options.pane_file);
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
  platform::make_standard_streams_safe();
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
