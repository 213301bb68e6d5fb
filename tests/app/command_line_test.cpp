// WinMain's command line: how it is split, and how PlatformMain quotes the
// arguments it passes on so that they split back to what was given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/command_line.h"
#include "platform/dialogs/run_options.h"

namespace {

using Arguments = std::vector<std::string>;

TEST(CommandLine, SplitsAsTheWindowsRuntimeDoes) {
  struct Case {
    const char *line;
    Arguments expected;
  };
  const Case cases[] = {
      {"", {}},
      {"  \t ", {}},
      {"a  b\tc", {"a", "b", "c"}},
      {"\"a b\" c", {"a b", "c"}},
      {"x\"y z\"w", {"xy zw"}},
      {"\"\"", {""}},
      {"a\\b\\\\c", {"a\\b\\\\c"}},          // backslashes not before a quote
      {"\"C:\\dir\\\\\"", {"C:\\dir\\"}},    // 2n before a quote: n, and it closes
      {"a\\\"b", {"a\"b"}},                  // 2n+1: n and a literal quote
      {"\"a\\\\\\\"b\" c", {"a\\\"b", "c"}},
      {"\"open end", {"open end"}},
  };
  for (const Case &c : cases) EXPECT_EQ(Split_CommandLine(c.line), c.expected) << c.line;
}

TEST(CommandLine, QuotedArgumentsSplitBackUnchanged) {
  const Arguments tricky = {"plain", "with blank", "", "tab\there", "quote\"inside", "ends in\\",
                            "C:\\Program Files\\", "back\\\\\"slash", "\\\\server\\share", "\""};
  std::string line;
  for (const std::string &argument : tricky) line += platform::quote_argument(argument) + " ";
  EXPECT_EQ(Split_CommandLine(line.c_str()), tricky) << line;
  EXPECT_EQ(platform::quote_argument("plain"), "plain");
}

TEST(CommandLine, JournalOption) {
  struct Case {
    const char *line;
    bool ok;
    const char *path;
  };
  const Case cases[] = {
      {"", true, ""},
      {"other words", true, ""},
      {"--journal j.log", true, "j.log"},
      {"x --journal \"my logs/j.log\" y", true, "my logs/j.log"},
      {"--journal", false, ""},
      {"--journal \"\"", false, ""},
      {"--journal a --journal b", false, ""},
  };
  for (const Case &c : cases) {
    std::string path = "stale", error;
    EXPECT_EQ(Find_JournalOption(c.line, path, error), c.ok) << c.line;
    if (c.ok) {
      EXPECT_EQ(path, c.path) << c.line;
    } else {
      EXPECT_FALSE(error.empty()) << c.line;
    }
  }
}

}  // namespace
