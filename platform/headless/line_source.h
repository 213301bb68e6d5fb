// Where the script's lines come from: a file read whole before the program
// starts, or standard input read by a thread as the operator types.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace platform::headless {

struct ScriptLine {
  std::string text;
  int number;
};

enum class LineState { Ready, NotYet, Ended };

class LineSource {
 public:
  virtual ~LineSource() = default;
  // Never blocks.
  virtual LineState next(ScriptLine &line) = 0;
};

// Null when the file cannot be read (errno is set).
LineSource *open_file_source(const std::string &path);
// The reader calls wake after each line and at the end of input.
LineSource *open_stdin_source(std::function<void()> wake);

}  // namespace platform::headless
