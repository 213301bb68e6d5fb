/*
 * Turns the battery table's text into Case values. parse_table joins lines ending in a backslash,
 * skips blank lines and # lines, and passes each remaining line to split_words and then to
 * parse_case. parse_case reads the first three words as name, card and result. Each later
 * key=value word becomes either a case option through take_option or a check that
 * expectation_fault must accept. The first bad line stops the whole parse and names the line where
 * that case began, and a repeated case name is refused the same way.
 */
#include "libs/conformance/battery_table.h"

#include <cstdlib>

#include "libs/conformance/verdict.h"

namespace conformance {
namespace {

// Blank-separated words; a word may hold a double-quoted part with blanks,
// as in rule="EMV Book 3, 10.2", where \" and \\ stand for themselves.
std::optional<std::vector<std::string>> split_words(std::string_view line, std::string &error) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
      ++i;
      continue;
    }
    std::string word;
    bool quoted = false;
    // Blanks end a word only outside quotes, and the quote marks themselves are dropped, so
    // rule="EMV Book 3, 10.2" becomes the single word rule=EMV Book 3, 10.2.
    for (; i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t' && line[i] != '\r')); ++i) {
      if (line[i] == '"') {
        quoted = !quoted;
      } else if (quoted && line[i] == '\\' && i + 1 < line.size()) {
        word += line[++i];
      } else {
        word += line[i];
      }
    }
    if (quoted) {
      error = "a quote is not closed";
      return std::nullopt;
    }
    words.push_back(std::move(word));
  }
  return words;
}

bool parse_result(const std::string &text, std::vector<int> &codes) {
  codes.clear();
  if (text == "-") return true;
  size_t start = 0;
  for (;;) {
    size_t bar = text.find('|', start);
    // On the last piece bar is npos, so the count is huge and substr takes the rest of the text.
    std::string one = text.substr(start, bar - start);
    char *end = nullptr;
    long code = std::strtol(one.c_str(), &end, 16);
    // Each piece must be exactly four characters that start with 0x. For example, "0x03|0x14"
    // gives {3, 20], while "0x3", "0X03" and the empty piece after a trailing bar are all refused.
    if (one.size() != 4 || one.rfind("0x", 0) != 0 || *end != '\0' || code < 0 || code > 0xFF) return false;
    codes.push_back(static_cast<int>(code));
    if (bar == std::string::npos) return true;
    start = bar + 1;
  }
}

bool parse_operator(const std::string &text, Operator &op) {
  if (text == "answer") op = Operator::Answer;
  else if (text == "close-at-amount") op = Operator::CloseAtAmount;
  else if (text == "close-at-pin") op = Operator::CloseAtPin;
  else return false;
  return true;
}

// Options of the case itself; false when the word is a check instead.
bool take_option(Case &c, const std::string &key, const std::string &value, std::string &error) {
  if (key == "rule") c.rule = value;
  else if (key == "note") c.note = value;
  else if (key == "setup") c.setup = value;
  else if (key == "operator") {
    // An unknown operator leaves c.op as it was and still returns true; the caller sees the
    // failure only through error.
    if (!parse_operator(value, c.op)) error = "operator is answer, close-at-amount or close-at-pin";
  } else {
    return false;
  }
  return true;
}

std::optional<Case> parse_case(const std::vector<std::string> &words, std::string &error) {
  if (words.size() < 3) {
    error = "a case needs a name, a card and a result";
    return std::nullopt;
  }
  Case c;
  c.name = words[0];
  c.card = words[1];
  c.result = words[2];
  if (!parse_result(c.result, c.results)) {
    error = "result '" + c.result + "' is not 0xNN, 0xNN|0xNN... or -";
    return std::nullopt;
  }
  for (size_t i = 3; i < words.size(); ++i) {
    const size_t equals = words[i].find('=');
    // An empty key ("=x") is refused, but an empty value ("note=") is allowed.
    if (equals == std::string::npos || equals == 0) {
      error = "'" + words[i] + "' is not key=value";
      return std::nullopt;
    }
    const std::string key = words[i].substr(0, equals), value = words[i].substr(equals + 1);
    if (take_option(c, key, value, error)) {
      // This test is reliable because parse_table passes a fresh, empty error string for every
      // line.
      if (!error.empty()) return std::nullopt;
      continue;
    }
    Expectation expectation{key, value};
    if (auto fault = expectation_fault(expectation)) {
      error = key + ": " + *fault;
      return std::nullopt;
    }
    c.expectations.push_back(std::move(expectation));
  }
  // Every case says which rule it checks, so a failure points at the rule.
  if (c.rule.empty()) {
    error = "case " + c.name + " names no rule (rule=\"...\")";
    return std::nullopt;
  }
  return c;
}

}  // namespace

std::optional<std::vector<Case>> parse_table(std::string_view text, std::string &error) {
  std::vector<Case> cases;
  int number = 0;
  while (!text.empty()) {
    // A case continued over several lines is reported by the number of its first line.
    const int first_line = number + 1;
    // A line ending in a backslash goes on with the next.
    std::string line;
    for (bool more = true; more && !text.empty();) {
      const size_t end = text.find('\n');
      line += text.substr(0, end);
      text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
      ++number;
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
      more = !line.empty() && line.back() == '\\';
      if (more) line.pop_back();
    }
    const size_t first = line.find_first_not_of(" \t\r");
    // A # line that ends in a backslash also swallows the line after it.
    if (first == std::string_view::npos || line[first] == '#') continue;
    std::string why;
    auto words = split_words(line, why);
    std::optional<Case> parsed = words ? parse_case(*words, why) : std::nullopt;
    if (!parsed) {
      error = "line " + std::to_string(first_line) + ": " + why;
      return std::nullopt;
    }
    // Names are compared against every earlier case, so checking duplicates takes time quadratic
    // in the number of cases.
    for (const Case &other : cases)
      if (other.name == parsed->name) {
        error = "line " + std::to_string(first_line) + ": case " + parsed->name + " again";
        return std::nullopt;
      }
    parsed->line = first_line;
    cases.push_back(std::move(*parsed));
  }
  return cases;
}

}  // namespace conformance
