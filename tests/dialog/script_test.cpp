// Operator script lines: what each becomes, and which are refused.
#include <gtest/gtest.h>

#include "platform/dialogs/control_names.h"
#include "platform/headless/script.h"
#include "platform/winapi.h"

namespace {

using platform::headless::Action;
using platform::headless::Command;
using platform::headless::parse_script_line;
using platform::headless::Target;

// Registers the names the cases below rely on: the tests expect "press IDC_BUTTON_EMVINIT" and the
// shorthands init, start, pin, amount and uninit to land on these IDs (1000, 1001, 1002, 1003,
// 1004).
const platform::ControlName kNames[] = {
    {"IDC_BUTTON_EMVINIT", 1000},    {"IDC_BUTTON_EMVSTART", 1001}, {"IDC_BUTTON_GET_CRYPT_PIN", 1002},
    {"IDC_BUTTON_GET_AMOUNT", 1003}, {"IDC_BUTTON_EMVUNINIT", 1004},
};
// Runs during static initialisation; the first test asserts the result so that a failed
// registration shows up as a test failure instead of as wrong IDs later.
const bool registered = platform::register_control_names(kNames, std::size(kNames));

// Parses with line number 7 and fails the current test, printing the line and its reason, if an
// error came back; it still returns the commands so callers can check their count.
std::vector<Command> parse_ok(const std::string &line) {
  auto parsed = parse_script_line(line, 7);
  EXPECT_FALSE(parsed.error) << line << ": " << parsed.error.value_or("");
  return parsed.commands;
}

// The tests show explicit "press" lines get Target::Top, and shorthands, described as pressing on
// the main dialog, get Target::Bottom.
void expect_press(const Command &command, Target target, int id) {
  EXPECT_EQ(command.action, Action::Press);
  EXPECT_EQ(command.target, target);
  EXPECT_EQ(command.control_id, id);
}

TEST(ScriptLine, BlankAndCommentLinesDoNothing) {
  ASSERT_TRUE(registered);
  // A lone "\r" counts as blank, so scripts with CR LF line endings produce no stray command.
  for (const char *line : {"", "   ", "\t", "# press IDOK", "   # indented comment", "\r"})
    EXPECT_TRUE(parse_ok(line).empty()) << '"' << line << '"';
}

TEST(ScriptLine, PressTakesNumbersAndNames) {
  struct Case {
    const char *line;
    int id;
  };
  // IDOK and IDCANCEL resolve to 1 and 2 without being registered, 65535 is the largest accepted
  // ID (65536 is refused below), and surrounding blanks and a trailing CR are ignored.
  const Case cases[] = {
      {"press 1000", 1000}, {"press IDOK", 1}, {"press IDCANCEL", 2}, {"  press   IDC_BUTTON_EMVSTART  ", 1001},
      {"press 65535", 65535}, {"press IDC_BUTTON_EMVINIT\r", 1000},
  };
  for (const Case &c : cases) {
    auto commands = parse_ok(c.line);
    ASSERT_EQ(commands.size(), 1u) << c.line;
    expect_press(commands[0], Target::Top, c.id);
    // The line number passed to parse_script_line is stored on every command it produces.
    EXPECT_EQ(commands[0].line, 7);
  }
}

TEST(ScriptLine, TypeKeepsTheRestOfTheLineExactly) {
  struct Case {
    const char *line;
    const char *text;
  };
  // Only the one blank after "type" separates: a second blank, trailing blanks and UTF-8 bytes
  // stay in the text, a bare "type" gives empty text, and only a final CR is dropped.
  const Case cases[] = {
      {"type 1234500", "1234500"},
      {"type  two blanks", " two blanks"},
      {"type trailing ", "trailing "},
      {"type", ""},
      {"type \xD0\x96", "\xD0\x96"},
      {"type with CR LF\r", "with CR LF"},
  };
  for (const Case &c : cases) {
    auto commands = parse_ok(c.line);
    ASSERT_EQ(commands.size(), 1u) << c.line;
    EXPECT_EQ(commands[0].action, Action::Type);
    EXPECT_EQ(commands[0].text, c.text) << c.line;
  }
}

TEST(ScriptLine, WaitTextsEscapesAndSeconds) {
  struct Case {
    const char *line;
    const char *text;
    double seconds;
  };
  const Case cases[] = {
      {"wait ok.", "ok.", 10},
      {"wait ok. 2.5", "ok.", 2.5},
      {"wait \"EMV result = \"", "EMV result = ", 10},
      {"wait \"Init_EMVKernel() ok.\" 30", "Init_EMVKernel() ok.", 30},
      {"wait \\r\\nAmount\\t\\\\", "\r\nAmount\t\\", 10},
      {"wait \"say \\\"hi\\\"\" 1", "say \"hi\"", 1},
      {"wait ok. 0", "ok.", 0},
      {"wait ok. 1e3", "ok.", 1000},
      {"wait ok. 31536000", "ok.", 31536000},  // a year, the longest
  };
  for (const Case &c : cases) {
    auto commands = parse_ok(c.line);
    ASSERT_EQ(commands.size(), 1u) << c.line;
    EXPECT_EQ(commands[0].action, Action::Wait);
    // Every wait here targets Bottom, whatever its text.
    EXPECT_EQ(commands[0].target, Target::Bottom);
    EXPECT_EQ(commands[0].text, c.text) << c.line;
    EXPECT_DOUBLE_EQ(commands[0].seconds, c.seconds) << c.line;
  }
}

TEST(ScriptLine, ShorthandsPressOnTheMainDialog) {
  struct Case {
    const char *line;
    int id;
  };
  // "close" resolves to 2, the same ID as IDCANCEL in the press cases.
  const Case cases[] = {{"init", 1000}, {"start", 1001}, {"uninit", 1004}, {"close", 2}};
  for (const Case &c : cases) {
    auto commands = parse_ok(c.line);
    ASSERT_EQ(commands.size(), 1u) << c.line;
    expect_press(commands[0], Target::Bottom, c.id);
  }
}

// "amount 12" expands to three commands: press 1003 on Bottom, type "12", then IDOK on Top; "pin"
// has no text, so the type step is left out.
TEST(ScriptLine, EntryShorthandsOpenTypeAndConfirm) {
  auto typed = parse_ok("amount 12");
  ASSERT_EQ(typed.size(), 3u);
  expect_press(typed[0], Target::Bottom, 1003);
  EXPECT_EQ(typed[1].action, Action::Type);
  EXPECT_EQ(typed[1].text, "12");
  expect_press(typed[2], Target::Top, IDOK);

  auto accepted = parse_ok("pin");
  ASSERT_EQ(accepted.size(), 2u);
  expect_press(accepted[0], Target::Bottom, 1002);
  expect_press(accepted[1], Target::Top, IDOK);
}

// The sleep argument is in milliseconds and is stored in seconds: 250 becomes 0.25.
TEST(ScriptLine, SleepInMilliseconds) {
  auto commands = parse_ok("sleep 250");
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].action, Action::Sleep);
  EXPECT_DOUBLE_EQ(commands[0].seconds, 0.25);
}

TEST(ScriptLine, BadLinesAreRefusedWithAReason) {
  struct Case {
    const char *name;
    const char *line;
  };
  // The number cases mark the edges: above 31536000, overflow to infinity (1e400), inf, nan, a hex
  // form and a unit suffix are all refused.
  const Case cases[] = {
      {"unknown command", "jump 5"},
      {"unknown control name", "press IDC_NOPE"},
      {"press without id", "press"},
      {"press with two ids", "press 1 2"},
      {"id out of range", "press 65536"},
      {"negative id", "press -1"},
      {"wait without text", "wait"},
      {"wait empty quoted text", "wait \"\""},
      {"unquoted text with blanks", "wait EMV result"},
      {"seconds not a number", "wait ok. soon"},
      {"negative seconds", "wait ok. -1"},
      // Overflowed the deadline and timed out at once.
      {"seconds past a year", "wait ok. 31536001"},
      {"seconds beyond a double", "wait ok. 1e400"},
      {"infinite seconds", "wait ok. inf"},
      {"seconds not a number at all", "wait ok. nan"},
      {"hexadecimal seconds", "wait ok. 0x10"},
      {"seconds with a unit", "wait ok. 5s"},
      {"unclosed quote", "wait \"EMV result"},
      {"unknown escape", "wait a\\q"},
      {"sleep without number", "sleep"},
      {"sleep in words", "sleep long"},
      {"shorthand with argument", "init now"},
  };
  // A refused line yields an error and no commands at all, never a partial list.
  for (const Case &c : cases) {
    auto parsed = parse_script_line(c.line, 3);
    EXPECT_TRUE(parsed.error.has_value()) << c.name;
    EXPECT_TRUE(parsed.commands.empty()) << c.name;
  }
}

}  // namespace
