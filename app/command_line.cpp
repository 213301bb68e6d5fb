/*
 * Turns a raw command line into arguments by the Windows C runtime's rules and picks the --journal
 * option out of them. Split_CommandLine walks the text once and hands each backslash run to
 * Take_Backslashes.
 */
#include "app/command_line.h"

#include <cstring>

static bool Is_Blank(char c) { return c == ' ' || c == '\t'; }

// Consumes a run of backslashes and what follows from them; TRUE when the
// run ended in a quote that groups rather than one taken literally.
static bool Take_Backslashes(const char *&at, std::string &argument) {
  // Example: three backslashes and then a quote append one backslash and a literal quote. Two
  // backslashes and then a quote append one backslash and leave the quote for the caller to toggle
  // grouping.
  size_t count = strspn(at, "\\");
  at += count;
  if (*at != '"') {
    argument.append(count, '\\');
    return false;
  }
  argument.append(count / 2, '\\');
  if (count % 2 == 0) return true;
  argument += '"';
  ++at;
  return false;
}

std::vector<std::string> Split_CommandLine(const char *command_line) {
  std::vector<std::string> arguments;
  const char *at = command_line;
  for (;;) {
    while (Is_Blank(*at)) ++at;
    if (*at == '\0') return arguments;
    std::string argument;
    bool quoted = false;
    while (*at != '\0' && (quoted || !Is_Blank(*at))) {
      // A false return means the run is fully consumed, so the loop restarts. A true return leaves
      // at on the grouping quote, which the next branch toggles.
      if (*at == '\\' && !Take_Backslashes(at, argument)) continue;
      if (*at == '"') {
        quoted = !quoted;
        ++at;
        continue;
      }
      argument += *at++;
    }
    // A quoted "" yields an empty argument, which is still kept.
    arguments.push_back(argument);
  }
}

bool Find_JournalOption(const char *command_line, std::string &path, std::string &error) {
  std::vector<std::string> arguments = Split_CommandLine(command_line);
  path.clear();
  bool seen = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] != "--journal") continue;
    if (seen) {
      error = "--journal is given more than once.";
      return false;
    }
    seen = true;
    // An empty next argument, as from "", counts as a missing file name.
    if (i + 1 == arguments.size() || arguments[i + 1].empty()) {
      error = "--journal needs a file name.";
      return false;
    }
    path = arguments[++i];
  }
  return true;
}
