// The main dialog's commands, pressed through the headless backend.
#include <gtest/gtest.h>

#include <cstring>

#include "app/dlg_procs.h"
#include "app/resource.h"
#include "common/log.h"
#include "tests/app/console_harness.h"
#include "tests/testlibs/testlib_client.h"
#include "tests/testlibs/testlib_recorder.h"
#include "transaction/transaction.h"

namespace {

// One parametrised command case: a script run against a test-library variant, the log it must
// leave, the flag value after the run has closed, and whether the kernel's uninit call must appear
// among the library events.
struct CommandCase {
  const char *name;
  const char *variant;
  const char *script;
  // The log line by line; with "Emv init" the binding's own lines come
  // between the command and its result, so only the order is checked then.
  std::vector<std::string> lines;
  // The value flag_init_emv_kernel must hold after Console_Run returns. The cases show that
  // closing after a good init leaves it at 1, while "uninit" clears it to 0.
  int flag;
  // True when some recorded event starts with "emv_kernelUnInit".
  bool kernel_uninitialised;
};

// Lets gtest print a failing case by its name instead of as raw bytes.
void PrintTo(const CommandCase &c, std::ostream *os) { *os << c.name; }

class CommandTest : public ::testing::TestWithParam<CommandCase> {};

// Every expected fragment starts with "\r\n", the way the console writes its log lines.
const char *const kInit = "\r\nIDC_BUTTON_EMVINIT";
const char *const kInitOk = "\r\nInit_EMVKernel() ok.";
const char *const kUnInit = "\r\nEmv uninit...";

TEST_P(CommandTest, LogsItsLinesAndKeepsTheFlag) {
  const CommandCase &c = GetParam();
  Console_Prepare(c.variant);
  ASSERT_EQ(Console_Run(c.script), 0);
  std::string expected;
  for (const std::string &line : c.lines) expected += line;
  std::string log = Console_Log();
  // This checks only the order, plus the exact count of uninit lines, so a missing or doubled "Emv
  // uninit..." still fails. For example, InitOkThenCloseUnInits needs exactly one.
  if (log.find(kInit) != std::string::npos) {
    EXPECT_EQ(Missing_InOrder(log, c.lines), "") << log;
    EXPECT_EQ(Count_Of(log, kUnInit), Count_Of(expected, kUnInit)) << log;
  } else {
    // With no init line in the log, the whole log must match exactly, so any extra line fails.
    EXPECT_EQ(log, expected);
  }
  EXPECT_EQ(flag_init_emv_kernel, c.flag);
  EXPECT_EQ(Event_Index(TestLib_Events(), "emv_kernelUnInit") >= 0, c.kernel_uninitialised)
      << Joined_Events();
  // No worker may be left running into the next test's Console_Prepare.
  EXPECT_TRUE(Console_WaitIdle(5000));
}

INSTANTIATE_TEST_SUITE_P(
    Commands, CommandTest,
    ::testing::Values(
        CommandCase{"InitOkThenCloseUnInits", "full", "init\n",
                    {kInit, kInitOk, kUnInit}, 1, true},
        CommandCase{"InitFailedThenCloseCallsNothing", "no_emv_ker", "init\n",
                    {kInit, "\r\nERROR! LoadLibrary (emv_ker.dll)", "\r\nInit_EMVKernel() error."},
                    0, false},
        CommandCase{"StartWithoutInitStartsNothing", "full", "start\n",
                    {"\r\n!(flag_init_emv_kernel)..."}, 0, false},
        CommandCase{"UnInitWithoutInitLogsOnlyItsName", "full", "uninit\n",
                    {"\r\nIDC_BUTTON_EMVUNINIT"}, 0, false},
        CommandCase{"UnInitAfterInitClearsTheFlag", "full", "init\nuninit\n",
                    {kInit, kInitOk, "\r\nIDC_BUTTON_EMVUNINIT", kUnInit}, 0, true},
        CommandCase{"CloseWithoutInitCallsNothing", "full", "press IDOK\n", {}, 0, false},
        CommandCase{"EnterClosesLikeCancel", "full", "init\npress IDOK\n",
                    {kInit, kInitOk, kUnInit}, 1, true},
        CommandCase{"LogPaneNotificationDoesNothing", "full", "press IDC_EDIT_LOG\n", {}, 0,
                    false}),
    [](const ::testing::TestParamInfo<CommandCase> &info) { return info.param.name; });

// CheckConnect answers 1 (present) and then 0. The card is therefore found on the first poll, and
// the wait for removal, which loops while the status is 1, ends at the next poll.
TEST(CommandStart, StartWithInitRunsATransaction) {
  Console_Prepare("full");
  const uint32_t present_then_gone[] = {1, 0};
  TESTRDR(SetCheckConnect)(present_then_gone, 2);
  // The script blocks until the run's result line is logged; the script then ends, which closes
  // the window.
  ASSERT_EQ(Console_Run("init\nstart\nwait \"result is ok.\"\n"), 0);
  EXPECT_EQ(Missing_InOrder(Console_Log(), {kInitOk, "\r\nStart Emv Kernel...",
                                            "\r\nPlease insert card\r\n",
                                            "\r\nStart_EmvExamle() result is ok.", kUnInit}),
            "");
}

// Only its address is used, as a window handle distinct from nullptr; the procedure is called
// directly, and the test only compares hWnd_Main with it.
char not_a_dialog;

// The command id is the low word only; the procedure answers 0 but for closing.
TEST(CommandDispatch, OnlyTheLowWordCountsAndOtherIdsDoNothing) {
  Console_Prepare("full");
  HWND window = reinterpret_cast<HWND>(&not_a_dialog);
  EXPECT_EQ(DlgProc_Main(window, WM_INITDIALOG, 0, 0), 0);
  EXPECT_EQ(hWnd_Main, window);
  // A high word of 0x0300 still dispatches as the start button. With no init done, start logs only
  // its refusal line.
  EXPECT_EQ(DlgProc_Main(window, WM_COMMAND, MAKEWPARAM(IDC_BUTTON_EMVSTART, 0x0300), 0), 0);
  EXPECT_EQ(DlgProc_Main(window, WM_COMMAND, MAKEWPARAM(IDC_BUTTON_EMVUNINIT, 0x0100), 0), 0);
  // None of these ids adds anything to the log, which the exact comparison below proves.
  for (WORD other : {0, 3, 999, 1005, 1010, 65535})
    EXPECT_EQ(DlgProc_Main(window, WM_COMMAND, MAKEWPARAM(other, 0), 0), 0) << other;
  EXPECT_EQ(Console_Log(), "\r\n!(flag_init_emv_kernel)...\r\nIDC_BUTTON_EMVUNINIT");
}

TEST(CommandInit, SecondInitDecidesTheFlag) {
  Console_Prepare("full");
  HWND window = reinterpret_cast<HWND>(&not_a_dialog);
  DlgProc_Main(window, WM_COMMAND, IDC_BUTTON_EMVINIT, 0);
  EXPECT_EQ(flag_init_emv_kernel, 1);
  // With an init result of 0, the second init fails and clears the flag that the first one set.
  TESTKER(SetInitResult)(0);
  DlgProc_Main(window, WM_COMMAND, IDC_BUTTON_EMVINIT, 0);
  EXPECT_EQ(flag_init_emv_kernel, 0);
  // Restoring the default handle lets the third init succeed and set the flag again.
  TESTKER(SetInitResult)(TESTKER_DEFAULT_HANDLE);
  DlgProc_Main(window, WM_COMMAND, IDC_BUTTON_EMVINIT, 0);
  EXPECT_EQ(flag_init_emv_kernel, 1);
  // Each of the three presses logs its name once, whether it succeeded or failed.
  EXPECT_EQ(Count_Of(Console_Log(), kInit), 3u);
  DlgProc_Main(window, WM_COMMAND, IDC_BUTTON_EMVUNINIT, 0);
  EXPECT_EQ(flag_init_emv_kernel, 0);
}

}  // namespace
