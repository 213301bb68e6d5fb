/*
 * Turns one line of an operator script into commands. parse_script_line strips a trailing CR,
 * skips blank and '#' lines, splits off the command word and hands the rest to a Parser, which
 * appends Commands and keeps the first error. The words init, start, uninit and close become
 * presses on the bottom dialog. amount and pin become a press on the bottom dialog, an optional
 * type and IDOK on the top one. script_file_problem rejects paths whose file type cannot hold a
 * script before they are read.
 */
#include "platform/headless/script.h"

#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "platform/dialogs/control_names.h"
#include "platform/winapi.h"

namespace platform::headless {

namespace {

// Timeout used by a wait that gives no seconds.
constexpr double kDefaultWaitSeconds = 10;
// 31,536,000 seconds; parse_seconds rejects anything larger.
constexpr double kMaxWaitSeconds = 365.0 * 24 * 3600;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_leading(std::string_view text) {
  while (!text.empty() && is_blank(text.front()))
    text.remove_prefix(1);
  return text;
}

std::string_view trim(std::string_view text) {
  text = trim_leading(text);
  while (!text.empty() && is_blank(text.back()))
    text.remove_suffix(1);
  return text;
}

// Splits off the first blank-delimited word.
std::string_view take_word(std::string_view &text) {
  text = trim_leading(text);
  size_t end = 0;
  while (end < text.size() && !is_blank(text[end]))
    ++end;
  std::string_view word = text.substr(0, end);
  text.remove_prefix(end);
  return word;
}

// Holds one line's results: the commands built so far and the first error; every step returns
// false once it fails, so callers chain steps with &&.
struct Parser {
  int line = 0;
  std::vector<Command> commands;
  std::optional<std::string> error;

  // Only the first message is kept, so a later failure cannot hide the cause; returning false lets
  // a caller write "return fail(...)".
  bool fail(std::string message) {
    if (!error)
      error = std::move(message);
    return false;
  }

  Command make(Action action, Target target) {
    Command command;
    command.action = action;
    command.target = target;
    command.line = line;
    return command;
  }

  bool add_press(Target target, std::string_view id_text) {
    Command command = make(Action::Press, target);
    if (!resolve_id(id_text, command.control_id))
      return false;
    commands.push_back(command);
    return true;
  }

  bool resolve_id(std::string_view text, int &id) {
    if (text.empty())
      return fail("press needs a control id");
    // All digits means a number: "65535" passes, while "65536" or the six-digit "000001" fail
    // before the value is used.
    if (text.find_first_not_of("0123456789") == std::string_view::npos) {
      long value = std::strtol(std::string(text).c_str(), nullptr, 10);
      if (text.size() > 5 || value > 0xFFFF)
        return fail("control id out of range: " + std::string(text));
      id = static_cast<int>(value);
      return true;
    }
    // Anything else must be a control name known to find_control_id, such as "IDOK".
    std::optional<int> named = find_control_id(text);
    if (!named)
      return fail("unknown control name " + std::string(text));
    id = *named;
    return true;
  }

  void add_type(std::string_view text) {
    Command command = make(Action::Type, Target::Top);
    command.text = std::string(text);
    commands.push_back(command);
  }

  // A decimal number, fractions allowed; "inf", "nan" and hexadecimal are
  // not numbers of seconds, and a wait beyond kMaxWaitSeconds would no
  // longer fit the clock's deadline arithmetic as promised.
  bool parse_seconds(std::string_view text, double &seconds) {
    const char *end = text.data() + text.size();
    // Accepts decimal and exponent forms: "1.5" is 1.5 s and "2e1" is 20 s. stop != end rejects
    // trailing characters, and isfinite rejects inf and nan.
    auto [stop, error] = std::from_chars(text.data(), end, seconds, std::chars_format::general);
    if (error != std::errc() || stop != end || !std::isfinite(seconds) || seconds < 0 ||
        seconds > kMaxWaitSeconds)
      return fail("bad number of seconds (0 to " + std::to_string(static_cast<long>(kMaxWaitSeconds)) +
                  ", a year): " + std::string(text));
    return true;
  }

  bool unescape(std::string_view text, std::string &out) {
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '\\') {
        out += text[i];
        continue;
      }
      // A backslash at the very end reads as '\0', which falls to the default case and fails.
      char next = i + 1 < text.size() ? text[++i] : '\0';
      switch (next) {
        case 'r': out += '\r'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case '\\': out += '\\'; break;
        case '"': out += '"'; break;
        default: return fail(std::string("unknown escape \\") + next);
      }
    }
    return true;
  }

  // A quoted text runs to the first quote not escaped by a backslash.
  bool split_quoted(std::string_view &rest, std::string_view &text) {
    // Scanning starts after the opening quote, and a backslash skips the next character. For rest
    // "a\"b" 5 (with its quotes), end stops at index 5, text becomes a\"b and rest becomes " 5".
    size_t end = 1;
    while (end < rest.size() && rest[end] != '"')
      end += rest[end] == '\\' ? 2 : 1;
    if (end >= rest.size())
      return fail("missing closing quote");
    text = rest.substr(1, end - 1);
    rest.remove_prefix(end + 1);
    return true;
  }

  bool parse_wait(std::string_view rest) {
    rest = trim_leading(rest);
    std::string_view text;
    if (!rest.empty() && rest.front() == '"') {
      if (!split_quoted(rest, text))
        return false;
    } else {
      text = take_word(rest);
    }
    // Waits search the log rather than a dialog. spelled keeps the text as written, for the
    // timeout report, while text holds the unescaped bytes that are searched for.
    Command command = make(Action::Wait, Target::Bottom);
    command.seconds = kDefaultWaitSeconds;
    command.spelled = std::string(text);
    if (!unescape(text, command.text))
      return false;
    if (command.text.empty())
      return fail("wait needs a text");
    // An optional seconds word; nothing may follow it, so an unquoted text with blanks fails here.
    std::string_view seconds = take_word(rest);
    if (!seconds.empty() && !parse_seconds(seconds, command.seconds))
      return false;
    if (!trim(rest).empty())
      return fail("unexpected text after the seconds (quote a text with blanks): " + std::string(trim(rest)));
    commands.push_back(command);
    return true;
  }

  bool parse_sleep(std::string_view rest) {
    std::string_view value = trim(rest);
    // At most nine digits, so the value fits a long. "1500" becomes 1.5 seconds.
    if (value.empty() || value.size() > 9 || value.find_first_not_of("0123456789") != std::string_view::npos)
      return fail("sleep needs a number of milliseconds");
    Command command = make(Action::Sleep, Target::Top);
    command.seconds = std::strtol(std::string(value).c_str(), nullptr, 10) / 1000.0;
    commands.push_back(command);
    return true;
  }

  // Opens an entry dialog from the first dialog, optionally types, confirms.
  bool parse_entry(const char *button, std::string_view text) {
    // The bottom dialog's button opens the entry dialog, which is then on top. An empty text adds
    // no type command, so the edit keeps whatever it holds.
    if (!add_press(Target::Bottom, button))
      return false;
    if (!text.empty())
      add_type(text);
    return add_press(Target::Top, "IDOK");
  }

  bool expect_nothing(std::string_view word, std::string_view rest) {
    if (!trim(rest).empty())
      return fail(std::string(word) + " takes no argument");
    return true;
  }

  bool parse(std::string_view word, std::string_view rest, std::string_view raw_argument) {
    if (word == "press") {
      std::string_view id = take_word(rest);
      // A trailing word fails before the id is resolved; a missing id fails in resolve_id.
      return expect_nothing(word, rest) && add_press(Target::Top, id);
    }
    if (word == "type") {
      // The raw argument is typed as is, with no escapes and no quotes, and may be empty.
      add_type(raw_argument);
      return true;
    }
    if (word == "wait")
      return parse_wait(rest);
    if (word == "sleep")
      return parse_sleep(rest);
    if (word == "init")
      return expect_nothing(word, rest) && add_press(Target::Bottom, "IDC_BUTTON_EMVINIT");
    if (word == "start")
      return expect_nothing(word, rest) && add_press(Target::Bottom, "IDC_BUTTON_EMVSTART");
    if (word == "uninit")
      return expect_nothing(word, rest) && add_press(Target::Bottom, "IDC_BUTTON_EMVUNINIT");
    if (word == "close")
      return expect_nothing(word, rest) && add_press(Target::Bottom, "IDCANCEL");
    if (word == "amount")
      return parse_entry("IDC_BUTTON_GET_AMOUNT", raw_argument);
    if (word == "pin")
      return parse_entry("IDC_BUTTON_GET_CRYPT_PIN", raw_argument);
    return fail("unknown command " + std::string(word));
  }
};

}  // namespace

std::optional<std::string> script_file_problem(const std::string &path) {
  struct stat info;
  // A missing or unreadable file is reported by its reader, with the reason.
  if (stat(path.c_str(), &info) != 0)
    return std::nullopt;
  // A directory would pass stat but yields no lines, so it is named here.
  if (S_ISDIR(info.st_mode))
    return "is a directory, not a script";
  // Regular files, pipes (a FIFO, /dev/stdin) and character devices such as
  // a terminal can hold a script; the length of what is read is bounded.
  if (!S_ISREG(info.st_mode) && !S_ISFIFO(info.st_mode) && !S_ISCHR(info.st_mode))
    return "is not a file a script can be read from";
  return std::nullopt;
}

ParsedLine parse_script_line(const std::string &line, int line_number) {
  std::string_view rest = line;
  // Dropping one CR lets scripts with CR LF endings parse like LF ones.
  if (!rest.empty() && rest.back() == '\r')  // scripts written with CR LF
    rest.remove_suffix(1);
  std::string_view body = trim_leading(rest);
  // Blank and comment lines give no commands and no error.
  if (body.empty() || body.front() == '#')
    return {};
  std::string_view word = take_word(body);
  // A typed text is the rest of the line after the one blank that ends the
  // command word, so it may begin or end with blanks.
  std::string_view raw_argument = body.empty() ? body : body.substr(1);
  Parser parser;
  parser.line = line_number;
  // On failure the commands already built for this line are dropped, and only the error is
  // returned.
  if (!parser.parse(word, body, raw_argument))
    return ParsedLine{{}, parser.error};
  return ParsedLine{std::move(parser.commands), std::nullopt};
}

}  // namespace platform::headless
