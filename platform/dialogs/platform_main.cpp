// The program entry shared by both backends: arguments, backend choice,
// the UI thread, the pane file.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/dialogs/dialog_model.h"
#include "platform/dialogs/run_options.h"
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

bool write_pane_file(const RunOptions &options) {
  if (!options.pane_file)
    return true;
  std::string text = dialogs::pane_text();
  FILE *file = std::fopen(options.pane_file->c_str(), "wb");
  bool written = file && std::fwrite(text.data(), 1, text.size(), file) == text.size();
  if (file && std::fclose(file) != 0)
    written = false;
  if (!written)
    std::fprintf(stderr, "%s: cannot write %s: %s\n", options.program_name.c_str(), options.pane_file->c_str(),
                 std::strerror(errno));
  return written;
}

}  // namespace platform

int PlatformMain(int argc, char **argv, HINSTANCE instance, int (*win_main)(HINSTANCE, HINSTANCE, LPSTR, int)) {
  platform::RunOptions options;
  std::string error;
  if (!platform::parse_run_options(argc, argv, options, error)) {
    std::fprintf(stderr, "%s: %s\nusage: %s [--headless [--script FILE]] [--pane-file FILE] [--journal FILE]\n",
                 options.program_name.c_str(), error.c_str(), options.program_name.c_str());
    return 2;
  }
  platform::ui_set_thread();
  int code = options.headless ? platform::headless::run(options, instance, win_main)
                              : platform::qt::run(options, instance, win_main);
  // A pane file that could not be written must not pass for a clean run.
  if (!platform::write_pane_file(options) && code == 0)
    code = 1;
  return code;
}
