// Whole transactions through the console's commands against the test
// libraries: the run's log, the operator waits, one run at a time.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "binding/binding.h"
#include "common/log.h"
#include "tests/app/console_harness.h"
#include "tests/testlibs/testlib_client.h"
#include "tests/testlibs/testlib_recorder.h"
#include "transaction/transaction.h"

namespace {

// CheckConnect answers for the test reader: first a card present, then gone, so a run sees one
// insertion and one removal.
const uint32_t kPresentThenGone[] = {1, 0};

// Stores the value the test kernel gives for tag when emv_kernelGetCardData asks for it.
void Set_CardData(uint32_t tag, std::vector<uint8_t> value) {
  TESTKER(SetCardData)(tag, value.data(), static_cast<uint32_t>(value.size()));
}

// Queues callbacks, in order, for the test kernel to call during emv_kernel_run.
void Script_Kernel(std::initializer_list<uint32_t> callbacks) {
  for (uint32_t index : callbacks) TESTKER(ScriptCall)(index);
}

// Keeps the log from the run's first line on, dropping what init logged. With no run the result is
// empty, so the comparison fails and shows the whole expected text.
std::string Run_Part(const std::string &log) {
  size_t start = log.find("\r\nStart Emv Kernel...");
  return start == std::string::npos ? "" : log.substr(start);
}

// Each wait blocks until its text is in the log, so amount and pin are given only once the
// callback has started waiting for them.
const char *const kOperatorScript =
    "init\n"
    "start\n"
    "wait \"Start waiting of hEvent_GetAmount\"\n"
    "amount\n"
    "wait \"Start waiting of hEvent_GetCryptPin\"\n"
    "pin\n"
    "wait \"result is ok.\"\n";

TEST(TransactionRun, FullRunLogsEveryStepInOrder) {
  Console_Prepare("full");
  TESTRDR(SetCheckConnect)(kPresentThenGone, 2);
  Script_Kernel({EMV_CB_SEL_LANG, EMV_CB_GET_TR_DATA, EMV_CB_GET_CRYPT_PIN, EMV_CB_HOST_SWOP,
                 EMV_CB_VIEW_PIN_RES});
  // A result of 0x10 is printed as "EMV result = 16".
  TESTKER(SetRunResult)(0x10);
  // Card data for the PAN line and for the three data lines after the run: tag 0x9C as Transaction
  // Type, 0x9F02 as Amount and 0x5F2A as Currency, each byte printed as two hex digits.
  Set_CardData(0x5A, {0x47, 0x61, 0x73, 0x90, 0x01, 0x01, 0x00, 0x10});
  Set_CardData(0x9C, {0x00});
  Set_CardData(0x9F02, {0x00, 0x00, 0x00, 0x01, 0x00, 0x00});
  Set_CardData(0x5F2A, {0x09, 0x78});
  ASSERT_EQ(Console_Run(kOperatorScript), 0);

  // "Amount = 1234500" and the crypt PIN come from the console's amount and pin commands.
  // emv_fViewPinRes continues HostSwop's line without a break.
  std::string expected =
      "\r\nStart Emv Kernel..."
      "\r\nPlease insert card\r\n"
      "\r\nStart EMV Transaction...\r\n"
      "\r\nemv_fSelLang..."
      "\r\nemv_fGetTrData() Start waiting of hEvent_GetAmount..."
      "\r\nIDC_BUTTON_GET_AMOUNT\r\nAmount = 1234500"
      "\r\nemv_fGetTrData() End wait hEvent_GetAmount..."
      "\r\nPAN = 4761739001010010"
      "\r\nemv_fGetCryptPin() Start waiting of hEvent_GetCryptPin..."
      "\r\nIDC_BUTTON_GET_CRYPT_PIN\r\nCrypt Pin = 5C0E9A7B3D1F2468"
      "\r\nemv_fGetCryptPin() End wait hEvent_GetCryptPin..."
      "\r\nemv_fGetCryptPin..."
      "\r\nemv_fHostSwop..."
      "emv_fViewPinRes"
      "\r\nEMV result = 16";
  // The legend of result codes follows the result line, one entry for each kLegendLines line.
  for (const std::string &line : kLegendLines) expected += line;
  expected +=
      "\r\nTransaction Type = 00"
      "\r\nAmount = 000000010000"
      "\r\nCurrency = 0978"
      "\r\nPlease remove card\r\n"
      "\r\nStart_EmvExamle() result is ok."
      "\r\nEmv uninit...";
  EXPECT_EQ(Run_Part(Console_Log()), expected);

  // Capture 0 is the language callback; captures 1, 2 and 3 follow the script's order.
  TestKerCapture tr{}, pin{}, swop{};
  ASSERT_TRUE(TESTKER(GetCapture)(1, &tr) && TESTKER(GetCapture)(2, &pin) &&
              TESTKER(GetCapture)(3, &swop));
  // The same 17 bytes that emv_fGetTrData delivers in the callback tests, here passed through the
  // whole console.
  const uint8_t tr_data[17] = {0, 0, 0x08, 0x40, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(0, memcmp(tr.buf, tr_data, 17));
  const uint8_t block[8] = {0x5C, 0x0E, 0x9A, 0x7B, 0x3D, 0x1F, 0x24, 0x68};
  EXPECT_EQ(0, memcmp(pin.buf, block, 8));
  EXPECT_EQ(pin.pin_len, 8);
  // 16 is the length of the host response the callback delivers.
  EXPECT_EQ(swop.resp_len, 16u);
  std::vector<std::string> events = TestLib_Events();
  // The run's arguments as the kernel saw them, including the setup file name, its length 16 and
  // the buffer size 512.
  EXPECT_GE(Event_Index(events, "emv_kernel_run(ABCD, 0, 0, test_ttype14.cfg, 16, 512)"), 0)
      << Joined_Events();
}

// A stop during the run, as the kernel's script reaches the host swap
// before or after it: the result is the kernel's, and the pane says what
// the stop made of an approval.
TEST(TransactionRun, ApprovalAfterAStopIsExplained) {
  struct Case {
    const char *name;
    bool host_swop_after_stop;
    uint32_t result;
    uint32_t host_swop_answer;
    const char *note;  // null: none
  };
  // An approval (0x10 or 0x01) after a cancelled callback gets this note; an abort (0x14) after
  // one gets none.
  const char *const kBroken =
      "\r\nERROR! The kernel reports an approval after a callback answered EMV_CB_CANCELLED: "
      "it has broken its contract (abort, never approve).";
  // An approval before the stop gets this note; a decline (0x12) gets none.
  const char *const kTooLate =
      "\r\nClosing: the stop came after the kernel's last callback; the card completed the transaction.";
  const Case cases[] = {
      {"ApprovedAfterCancel", true, 0x10, EMV_CB_CANCELLED, kBroken},
      {"ForceAcceptedAfterCancel", true, 0x01, EMV_CB_CANCELLED, kBroken},
      {"AbortedAfterCancel", true, 0x14, EMV_CB_CANCELLED, nullptr},
      {"ApprovedBeforeTheStop", false, 0x10, 0, kTooLate},
      {"DeclinedBeforeTheStop", false, 0x12, 0, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Console_Prepare("full");
    TESTRDR(SetCheckConnect)(kPresentThenGone, 2);
    if (!c.host_swop_after_stop) TESTKER(ScriptCall)(EMV_CB_HOST_SWOP);
    // Keeps the kernel inside its run for 800 ms, long enough for close to arrive. Whether
    // HostSwop is scripted before or after the sleep decides whether it sees the stop.
    TESTKER(ScriptSleep)(800);  // closing comes meanwhile
    if (c.host_swop_after_stop) TESTKER(ScriptCall)(EMV_CB_HOST_SWOP);
    TESTKER(SetRunResult)(c.result);
    // close is sent as soon as the transaction has started, while the kernel sleeps.
    ASSERT_EQ(Console_Run("init\nstart\nwait \"Start EMV Transaction\"\nclose\n"), 0);

    TestKerCapture swop{};
    // HostSwop is the only scripted callback, so its capture is index 0. It must answer
    // EMV_CB_CANCELLED after the stop and 0 before it.
    ASSERT_TRUE(TESTKER(GetCapture)(0, &swop));
    EXPECT_EQ(swop.result, c.host_swop_answer);
    std::string log = Console_Log();
    char result_line[32];
    snprintf(result_line, sizeof result_line, "\r\nEMV result = %u", c.result);
    // The note, if there is one, must sit directly between the result line and the legend's first
    // line.
    std::string expected = std::string(result_line) + (c.note ? c.note : "") + kLegendLines.front();
    EXPECT_NE(log.find(expected), std::string::npos) << log;
  }
}

TEST(TransactionRun, ResultCodeIsTheLowByte) {
  Console_Prepare("full");
  TESTRDR(SetCheckConnect)(kPresentThenGone, 2);
  // 0x155 keeps only its low byte, 0x55, printed in decimal as 85 and followed directly by the
  // legend header.
  TESTKER(SetRunResult)(0x155);
  ASSERT_EQ(Console_Run("init\nstart\nwait \"result is ok.\"\n"), 0);
  EXPECT_NE(Console_Log().find("\r\nEMV result = 85\r\nEMV result can be:"), std::string::npos)
      << Console_Log();
}

TEST(TransactionRun, EachDataLineStandsAlone) {
  struct Case {
    const char *name;
    bool type, amount, currency;
    bool overstated;
  };
  const Case cases[] = {
      {"none", false, false, false, false},     {"type only", true, false, false, false},
      {"amount only", false, true, false, false}, {"currency only", false, false, true, false},
      {"all", true, true, true, false},          {"lengths overstated", true, true, true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Console_Prepare("full");
    TESTRDR(SetCheckConnect)(kPresentThenGone, 2);
    // When on, the kernel reports each value's full length rather than the length asked for.
    TESTKER(SetReportFullLength)(c.overstated);
    // Longer values than asked for: an overstating kernel claims them all.
    if (c.type) Set_CardData(0x9C, {0x00, 0x11});
    if (c.amount) Set_CardData(0x9F02, {0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x22});
    if (c.currency) Set_CardData(0x5F2A, {0x09, 0x78, 0x33});
    ASSERT_EQ(Console_Run("init\nstart\nwait \"result is ok.\"\n"), 0);
    // The legend's card error line comes directly before the data lines. Each tag with data adds
    // its line and absent tags add nothing. The printed values keep only the asked lengths (1, 6
    // and 2 bytes) and drop the extra byte.
    std::string expected = "\r\n\t  0x66 - Card Error.       ";
    if (c.type) expected += "\r\nTransaction Type = 00";
    if (c.amount) expected += "\r\nAmount = 000000010000";
    if (c.currency) expected += "\r\nCurrency = 0978";
    expected += "\r\nPlease remove card\r\n";
    EXPECT_NE(Console_Log().find(expected), std::string::npos) << Console_Log();
  }
}

TEST(TransactionRun, MissingEntryPointsAreNamedAndTheCardReleased) {
  struct Case {
    const char *variant;
    std::vector<std::string> lines;
    const char *absent;
  };
  const Case cases[] = {
      {"no_emv_kernel_run",
       {"\r\nStart EMV Transaction...\r\n", "\r\nERROR! emv_kernel_run is not bound: no transaction.",
        "\r\nPlease remove card\r\n", "\r\nStart_EmvExamle() result is ok."},
       "EMV result"},
      {"no_emv_kernelGetCardData",
       {"\r\nEMV result = 0", "\r\n\t  0x66 - Card Error.       ",
        "\r\nERROR! emv_kernelGetCardData is not bound: no transaction data.",
        "\r\nPlease remove card\r\n", "\r\nStart_EmvExamle() result is ok."},
       "Transaction Type"},
  };
  // Each variant lacks one entry point. The console must name it, still release the card and end
  // with the ok line.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.variant);
    Console_Prepare(c.variant);
    TESTRDR(SetCheckConnect)(kPresentThenGone, 2);
    ASSERT_EQ(Console_Run("init\nstart\nwait \"result is ok.\"\n"), 0);
    // Missing_InOrder gives an empty string when every line is found, in this order.
    EXPECT_EQ(Missing_InOrder(Console_Log(), c.lines), "") << Console_Log();
    // Without emv_kernel_run no result line is printed; without emv_kernelGetCardData no data line
    // is printed.
    EXPECT_EQ(Console_Log().find(c.absent), std::string::npos);
  }
}

// The order of the log proves when a wait ended: the operator's lines come
// between "Start waiting" and "End wait" only if the callback waited for them.
TEST(TransactionWaits, CallbackWaitsForTheConfirmationNotForCancel) {
  Console_Prepare("full");
  TESTRDR(SetCheckConnect)(kPresentThenGone, 2);
  Script_Kernel({EMV_CB_GET_TR_DATA});
  // The sleeps give the worker time to log End wait if the bare button press or IDCANCEL had
  // released it. End wait may appear only after "amount 555" logs its amount.
  ASSERT_EQ(Console_Run("init\nstart\n"
                        "wait \"Start waiting of hEvent_GetAmount\"\n"
                        "sleep 200\n"
                        "press IDC_BUTTON_GET_AMOUNT\npress IDCANCEL\n"
                        "sleep 200\n"
                        "amount 555\n"
                        "wait \"result is ok.\"\n"),
            0);
  EXPECT_NE(Console_Log().find("\r\nemv_fGetTrData() Start waiting of hEvent_GetAmount..."
                               "\r\nIDC_BUTTON_GET_AMOUNT"
                               "\r\nIDC_BUTTON_GET_AMOUNT\r\nAmount = 555"
                               "\r\nemv_fGetTrData() End wait hEvent_GetAmount..."),
            std::string::npos)
      << Console_Log();
}

TEST(TransactionWaits, AmountConfirmedBeforeTheKernelAsksPassesAtOnce) {
  Console_Prepare("full");
  TESTRDR(SetCheckConnect)(kPresentThenGone, 2);
  // The kernel sleeps 500 ms before its callbacks, so the amount is confirmed before the first
  // wait starts.
  TESTKER(ScriptSleep)(500);
  Script_Kernel({EMV_CB_GET_TR_DATA, EMV_CB_GET_TR_DATA});
  ASSERT_EQ(Console_Run("init\nstart\nwait \"Start EMV Transaction\"\namount\n"
                        "wait \"result is ok.\"\n"),
            0);
  const std::string passed =
      "\r\nemv_fGetTrData() Start waiting of hEvent_GetAmount..."
      "\r\nemv_fGetTrData() End wait hEvent_GetAmount...";
  // One confirmation releases every wait of the run.
  EXPECT_EQ(Count_Of(Console_Log(), passed), 2u) << Console_Log();
  // The amount line comes before the first wait, so neither wait held.
  EXPECT_EQ(Missing_InOrder(Console_Log(), {"\r\nAmount = 1234500", passed}), "");
}

TEST(TransactionWaits, ConfirmationOfAnEarlierRunDoesNotCarryOver) {
  Console_Prepare("full");
  const uint32_t two_cards[] = {1, 0, 1, 0};
  TESTRDR(SetCheckConnect)(two_cards, 4);
  Script_Kernel({EMV_CB_GET_TR_DATA});
  // The amount is given before start and again during the wait. An Amount line must sit between
  // Start waiting and End wait, proving the first confirmation did not carry into the run.
  ASSERT_EQ(Console_Run("init\namount\nstart\n"
                        "wait \"Start waiting of hEvent_GetAmount\"\n"
                        "sleep 200\n"
                        "amount\n"
                        "wait \"result is ok.\"\n"),
            0);
  EXPECT_EQ(Missing_InOrder(Console_Log(),
                            {"\r\nAmount = 1234500", "Start waiting of hEvent_GetAmount...",
                             "\r\nAmount = 1234500", "End wait hEvent_GetAmount..."}),
            "")
      << Console_Log();
}

// The kernel's run event and its return must alternate: never two at once.
void Expect_RunsNeverOverlap(const std::vector<std::string> &events) {
  bool inside = false;
  for (const std::string &e : events) {
    // rfind at position 0 tests for a prefix: the run's call line here, its return line below.
    if (e.rfind("emv_kernel_run(", 0) == 0) {
      EXPECT_FALSE(inside) << "a second run started inside the first";
      inside = true;
    } else if (e.rfind("emv_kernel_run ->", 0) == 0) {
      inside = false;
    }
  }
}

TEST(TransactionStart, SecondStartDuringARunIsRefused) {
  Console_Prepare("full");
  const uint32_t two_cards[] = {1, 0, 1, 0};
  TESTRDR(SetCheckConnect)(two_cards, 4);
  // The first run stays in the kernel for 800 ms, so the second start arrives during it.
  TESTKER(ScriptSleep)(800);
  TESTKER(SetRunResult)(0x10);
  ASSERT_EQ(Console_Run("init\nstart\nwait \"Start EMV Transaction\"\n"
                        "start\n"
                        "wait \"!(hEvent_GetAmount == NULL && hEvent_GetCryptPin == NULL)\"\n"
                        "wait \"result is ok.\"\n"
                        "start\nwait \"result is ok.\"\n"),
            0);
  std::string log = Console_Log();
  // The refusal line appears once. The third start, issued after the first run ended, runs
  // normally, giving two results and two ok lines.
  EXPECT_EQ(Count_Of(log, "\r\n!(hEvent_GetAmount == NULL && hEvent_GetCryptPin == NULL)"), 1u);
  EXPECT_EQ(Count_Of(log, "\r\nEMV result = 16"), 2u);
  EXPECT_EQ(Count_Of(log, "\r\nStart_EmvExamle() result is ok."), 2u);
  EXPECT_EQ(Missing_InOrder(log, {"\r\nStart EMV Transaction...\r\n", "\r\nStart Emv Kernel...",
                                  "\r\n!(hEvent_GetAmount", "\r\nEMV result = 16",
                                  "\r\nStart_EmvExamle() result is ok."}),
            "")
      << log;
  // The libraries' record confirms that no run call began while another was inside the kernel.
  Expect_RunsNeverOverlap(TestLib_Events());
}

// Starts and confirmations from two threads at once, without a dialog.
TEST(TransactionStart, StormOfStartsRunsOneAtATime) {
  Console_Prepare("full");
  static char not_a_dialog;
  // A non-null handle that is not a dialog, as in the callback tests.
  hWnd_Main = reinterpret_cast<HWND>(&not_a_dialog);
  ASSERT_EQ(Init_EMVKernel(), 1);
  std::vector<uint32_t> cards;
  // A hundred insert-and-remove pairs, more than the 30 starts the two threads can make.
  for (int i = 0; i < 100; ++i) cards.insert(cards.end(), {1, 0});
  TESTRDR(SetCheckConnect)(cards.data(), static_cast<uint32_t>(cards.size()));
  Script_Kernel({EMV_CB_GET_TR_DATA, EMV_CB_GET_CRYPT_PIN});
  // A short sleep inside each run widens the window in which starts and confirmations race.
  TESTKER(ScriptSleep)(2);

  const int kStarts = 15;
  auto operator_thread = [] {
    for (int i = 0; i < kStarts; ++i) {
      Transaction_StartWorker();
      // Twenty confirmations per start, 200 µs apart, set both events whether or not a run is
      // waiting.
      for (int k = 0; k < 20; ++k) {
        Transaction_SetAmountEvent();
        Transaction_SetCryptPinEvent();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
  };
  std::thread a(operator_thread), b(operator_thread);
  a.join();
  b.join();
  // Workers still waiting for a confirmation are let go.
  while (!Console_WaitIdle(50)) {
    Transaction_SetAmountEvent();
    Transaction_SetCryptPinEvent();
  }
  // The log fills up after a few runs; the libraries' record counts them all.
  std::vector<std::string> events = TestLib_Events();
  Expect_RunsNeverOverlap(events);
  std::string all = Joined_Events();
  // At least one run happened, and every run call has its return.
  EXPECT_GE(Count_Of(all, "emv_kernel_run("), 1u);
  EXPECT_EQ(Count_Of(all, "emv_kernel_run("), Count_Of(all, "emv_kernel_run ->"));
  // With no run left, both event handles are null again.
  EXPECT_EQ(hEvent_GetAmount, nullptr);
  EXPECT_EQ(hEvent_GetCryptPin, nullptr);
  UnInit_EMVKernel();
}

}  // namespace
