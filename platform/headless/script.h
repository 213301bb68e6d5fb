// Operator scripts for the headless backend: one command a line.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace platform::headless {

enum class Action { Press, Type, Wait, Sleep };
// Which dialog a command acts on: the one taking input, or the first one.
enum class Target { Top, Bottom };

struct Command {
  Action action = Action::Press;
  Target target = Target::Top;
  int control_id = 0;       // Press
  std::string text;         // Type, Wait (escapes resolved)
  std::string spelled;      // Wait: the text as written, for messages
  double seconds = 0;       // Wait: time-out; Sleep: duration
  int line = 0;

  std::chrono::steady_clock::duration span() const {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
  }
};

struct ParsedLine {
  std::vector<Command> commands;  // empty for blank lines and comments
  std::optional<std::string> error;
};

ParsedLine parse_script_line(const std::string &line, int line_number);

// Why the file named by --script cannot be a script (a directory, say), or
// nothing when it may be read.
std::optional<std::string> script_file_problem(const std::string &path);

}  // namespace platform::headless
