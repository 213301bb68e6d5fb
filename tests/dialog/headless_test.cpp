// The headless backend end to end: the test driver program run with scripts.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The exit code is -1 if the driver did not exit normally. out, err and pane hold its stdout,
// stderr and pane file.
struct DriverRun {
  int exit_code;
  std::string out;
  std::string err;
  std::string pane;
};

std::string read_file(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

void write_file(const std::string &path, const std::string &text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string work_path(const std::string &name) {
  const testing::TestInfo *test = testing::UnitTest::GetInstance()->current_test_info();
  // Each file name carries the test name, so tests sharing WORK_DIR never read each other's files.
  return std::string(WORK_DIR) + "/" + test->name() + "." + name;
}

// Runs the driver through the shell; `prefix` may set the environment.
DriverRun run_driver(const std::string &arguments, const std::string &prefix = "", const std::string &stdin_text = "") {
  std::string in = work_path("stdin"), out = work_path("out"), err = work_path("err"), pane = work_path("pane");
  write_file(in, stdin_text);
  // The old pane file is removed so that a run which never writes it reads as empty, not as an
  // earlier run's text.
  std::remove(pane.c_str());
  // DRIVER_PATH is a string literal joined to " " at compile time. The prefix comes first so that
  // "env -u ..." wraps the driver.
  std::string command = prefix + " " DRIVER_PATH " --pane-file " + pane + " " + arguments + " <" + in + " >" + out +
                        " 2>" + err;
  int status = std::system(command.c_str());
  return DriverRun{WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(out), read_file(err), read_file(pane)};
}

DriverRun run_script(const std::string &script, const std::string &arguments = "") {
  std::string path = work_path("script");
  write_file(path, script);
  return run_driver("--headless --script " + path + " " + arguments);
}

TEST(Headless, ScriptDrivesChildDialogMessageBoxAndWorker) {
  // The script quotes text with \r\n escapes, gives one wait a 5-second timeout and presses a
  // control by number: 2003 is IDC_T_MESSAGE.
  DriverRun run = run_script(
      "# comments and blank lines are skipped\n"
      "\n"
      "wait shown\n"
      "press IDC_T_LOG_BUTTON\n"
      "wait \"log pressed\"\n"
      "press IDC_T_CHILD\n"
      "type hello world\n"
      "press IDOK\n"
      "wait \"child got [hello world]\\r\\nchild returned 1\" 5\n"
      "press 2003\n"
      "wait \"message answered\"\n"
      "press IDC_T_WORKER\n"
      "wait \"worker 5\"\n"
      "sleep 20\n",
      "first second");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The script ends with the main dialog open, so it is closed with Cancel and the result is 2.
  EXPECT_EQ(run.out, "main result 2, command line [first second]\n");
  // The message box is answered by itself and shown on stderr as "[caption] text".
  EXPECT_NE(run.err.find("[Caption] body text\n"), std::string::npos) << run.err;
  // The pane is mirrored on standard error with plain newlines.
  EXPECT_NE(run.err.find("init\nshown\nlog pressed\nchild got [hello world]\n"), std::string::npos) << run.err;
  // The pane keeps the \r\n the program logged, and "closing" comes last because the script's end
  // cancels the main dialog.
  EXPECT_EQ(run.pane,
            "init\r\nshown\r\nlog pressed\r\nchild got [hello world]\r\nchild returned 1\r\nmessage answered"
            "\r\nworker 1\r\nworker 2\r\nworker 3\r\nworker 4\r\nworker 5\r\nclosing");
}

TEST(Headless, ScriptOnStandardInput) {
  // Without --script the script is read from standard input.
  DriverRun run = run_driver("--headless", "", "press IDC_T_LOG_BUTTON\nwait \"log pressed\"\n");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.pane, "init\r\nshown\r\nlog pressed\r\nclosing");
}

TEST(Headless, EndOfScriptClosesFromTheTopDown) {
  // The open child is cancelled first, so it returns 2, and then the main dialog is closed.
  DriverRun run = run_script("press IDC_T_CHILD\n");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.pane, "init\r\nshown\r\nchild returned 2\r\nclosing");
  EXPECT_EQ(run.out, "main result 2, command line []\n");
}

// A bad line is found before the dialog opens: exit 2, a ":line:" location, nothing on stdout, and
// no "shown" mirrored.
TEST(Headless, BadLinesStopBeforeAnythingRuns) {
  struct Case {
    const char *name;
    const char *script;
    const char *where;
  };
  const Case cases[] = {
      {"unknown command", "press IDC_T_LOG_BUTTON\njump 5\n", ":2:"},
      {"unknown control name", "press IDC_NOPE\n", ":1:"},
      {"unquoted text with blanks", "\n\nwait log pressed\n", ":3:"},
      {"bad escape", "wait \"a\\q\"\n", ":1:"},
  };
  for (const Case &c : cases) {
    DriverRun run = run_script(c.script);
    EXPECT_EQ(run.exit_code, 2) << c.name;
    EXPECT_NE(run.err.find(c.where), std::string::npos) << c.name << ": " << run.err;
    EXPECT_EQ(run.out, "") << c.name;
    EXPECT_EQ(run.err.find("shown"), std::string::npos) << c.name;
  }
}

// Lines like these fail only when reached: exit 2 and "script line N", after which the program is
// still closed and ends with "closing".
TEST(Headless, LinesThatFailWhenReachedStopTheScript) {
  struct Case {
    const char *name;
    const char *script;
    const char *where;
  };
  const Case cases[] = {
      {"control not in the dialog on top", "press IDC_T_CHILD\npress IDC_T_LOG_BUTTON\n", "script line 2"},
      {"no entry field", "type 12\n", "script line 1"},
      {"owner blocked by its open child", "press IDC_T_CHILD\nclose\n", "script line 2"},
      {"line left after the program ended", "close\nwait closing\n", "script line 2"},
      {"bad line on standard input", nullptr, "script line 2"},
  };
  for (const Case &c : cases) {
    DriverRun run = c.script ? run_script(c.script) : run_driver("--headless", "", "press IDC_T_LOG_BUTTON\njump\n");
    EXPECT_EQ(run.exit_code, 2) << c.name << ": " << run.err;
    EXPECT_NE(run.err.find(c.where), std::string::npos) << c.name << ": " << run.err;
    // The program is still closed the normal way.
    EXPECT_TRUE(run.pane.ends_with("closing")) << c.name;
  }
}

TEST(Headless, WaitTimeOutShowsWhatWasAwaitedAndTheLogTail) {
  // 0.3 is the timeout in seconds. A timeout exits with 3 and shows the awaited text and the log
  // tail with plain newlines.
  DriverRun run = run_script("press IDC_T_LOG_BUTTON\nwait \"never logged\" 0.3\npress IDC_T_MESSAGE\n");
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_NE(run.err.find("never logged"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("the log ends with:\ninit\nshown\nlog pressed"), std::string::npos) << run.err;
  // Nothing after the failed wait runs.
  EXPECT_EQ(run.err.find("[Caption]"), std::string::npos) << run.err;
}

TEST(Headless, EachWaitSearchesAfterThePreviousMatch) {
  // The second wait searches after the first "shown", finds nothing and times out. Two presses log
  // "pressed" twice, so two waits both succeed.
  DriverRun once = run_script("wait shown 1\n");
  EXPECT_EQ(once.exit_code, 0) << once.err;
  DriverRun twice = run_script("wait shown 1\nwait shown 0.3\n");
  EXPECT_EQ(twice.exit_code, 3) << twice.err;
  DriverRun after = run_script("press IDC_T_LOG_BUTTON\npress IDC_T_LOG_BUTTON\nwait pressed 1\nwait pressed 1\n");
  EXPECT_EQ(after.exit_code, 0) << after.err;
}

TEST(Headless, NoDisplayMeansAHintAndExitOne) {
  // With every display variable unset and no --headless, the driver exits with 1.
  DriverRun run = run_driver("", "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("--headless"), std::string::npos) << run.err;
  // The hint is one line: its only newline is the last character.
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
}

TEST(Headless, BadArgumentsAreRefused) {
  // A missing script path, a misspelled flag and --script without --headless each exit with 2 and
  // print nothing on stdout.
  for (const char *arguments : {"--headless --script", "--headles", "--script x"}) {
    DriverRun run = run_driver(arguments);
    EXPECT_EQ(run.exit_code, 2) << arguments;
    EXPECT_EQ(run.out, "") << arguments;
  }
}

}  // namespace
