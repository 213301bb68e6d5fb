/*
 * Reads the virtual card's record into CardEvidence, line by line. An unindented "transaction"
 * line counts a power-on, and an unindented "command" line opens a CardCommand. A line that begins
 * with a blank adds a key and its text to the latest command, and "value" lines are split again
 * into a tag and a value. Also reads the last result number out of the console's log.
 */
#include "libs/conformance/evidence.h"

#include <cstdlib>

namespace conformance {
namespace {

// Splits only at the first blank; any further blanks stay in the second part, and text with no
// blank gives an empty second part.
std::pair<std::string, std::string> split_first(std::string_view text) {
  const size_t blank = text.find(' ');
  if (blank == std::string_view::npos) return {std::string(text), {}};
  return {std::string(text.substr(0, blank)), std::string(text.substr(blank + 1))};
}

}  // namespace

// When a key appears more than once, the first entry wins.
std::string CardCommand::field(std::string_view key) const {
  for (const auto &[name, text] : fields)
    if (name == key) return text;
  return {};
}

CardEvidence parse_card_record(std::string_view text) {
  CardEvidence evidence;
  // Any non-empty record counts as recorded, even if it holds no command.
  evidence.recorded = !text.empty();
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    if (line[0] == ' ') {
      // A line of the command above; lines before any command are not evidence.
      if (evidence.commands.empty()) continue;
      auto [key, rest] = split_first(line.substr(1));
      CardCommand &command = evidence.commands.back();
      if (key == "value")
        command.values.push_back(split_first(rest));
      else
        command.fields.emplace_back(std::move(key), std::move(rest));
      continue;
    }
    auto [kind, rest] = split_first(line);
    if (kind == "transaction") ++evidence.power_ons;
    // The name is everything after the word that follows "command", so "command a B" gives the
    // name "B".
    if (kind == "command") evidence.commands.push_back({split_first(rest).second, {}, {}});
  }
  return evidence;
}

std::optional<int> ConsoleEvidence::result() const {
  const size_t at = log.rfind(kResultShown);
  if (at == std::string::npos) return std::nullopt;
  const char *digits = log.c_str() + at + kResultShown.size();
  char *end = nullptr;
  // strtol skips leading blanks and takes a sign, so "EMV result = 16" gives 16; text with no
  // digits after the marker gives nullopt.
  const long value = std::strtol(digits, &end, 10);
  if (end == digits) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace conformance
