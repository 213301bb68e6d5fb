// "Emv UnInit", "Emv init" and closing while a transaction runs, at each
// phase of the run: nothing is unloaded under the worker, nothing hangs.
#include <gtest/gtest.h>

#include <chrono>

#include "app/dlg_procs.h"
#include "binding/binding.h"
#include "tests/app/console_harness.h"
#include "tests/testlibs/testlib_client.h"
#include "tests/testlibs/testlib_recorder.h"
#include "transaction/transaction.h"

namespace {

// These log lines and their order are what every shutdown case is checked against.
const char *const kClosing = "\r\nClosing: stopping the running transaction...";
const char *const kRefused = "\r\nA transaction is running: command refused.";
const char *const kRunEnd = "\r\nStart_EmvExamle() result is ok.";
const char *const kUnInit = "\r\nEmv uninit...";

// setup configures the test libraries before the run, so that the run stops in this phase; the
// script waits for reached before acting.
struct Phase {
  const char *name;
  void (*setup)();
  const char *reached;    // pane text that shows the phase has been reached
  const char *cancelled;  // our line telling the wait was cut short, if any
};

// The list is copied into a vector because SetCheckConnect takes a pointer and a count. The
// statuses are answered in call order.
void Set_Card(std::initializer_list<uint32_t> statuses) {
  std::vector<uint32_t> s(statuses);
  TESTRDR(SetCheckConnect)(s.data(), static_cast<uint32_t>(s.size()));
}

// Five phases: no card yet, amount callback waiting, PIN callback waiting, busy inside the kernel
// for 1.5 s, and a card never removed.
const Phase kPhases[] = {
    {"WaitingForCard", [] { Set_Card({0}); }, "Please insert card", nullptr},
    {"WaitingForAmount",
     [] {
       // The card is present for the first poll. The kernel script then calls the transaction-data
       // callback, whose wait for an amount nobody gives ends only when closing cancels it.
       Set_Card({1, 0});
       TESTKER(ScriptCall)(EMV_CB_GET_TR_DATA);
     },
     "Start waiting of hEvent_GetAmount",
     "\r\nemv_fGetTrData() wait of hEvent_GetAmount cancelled: no amount given."},
    {"WaitingForPin",
     [] {
       Set_Card({1, 0});
       TESTKER(ScriptCall)(EMV_CB_GET_CRYPT_PIN);
     },
     "Start waiting of hEvent_GetCryptPin",
     "\r\nemv_fGetCryptPin() wait of hEvent_GetCryptPin cancelled: no PIN given."},
    {"InsideTheKernel",
     [] {
       Set_Card({1, 0});
       // Keeping the kernel busy for 1500 ms makes the close arrive while the worker is inside the
       // kernel call.
       TESTKER(ScriptSleep)(1500);
     },
     "Start EMV Transaction", nullptr},
    {"WaitingForRemoval", [] { Set_Card({1}); }, "Please remove card", nullptr},
};

// UnInit or Init pressed during the run must be refused before the close.
enum class Action { Close, UnInitThenClose, InitThenClose };

struct ShutdownCase {
  const Phase *phase;
  Action action;
};

// The names array is indexed by the enum's value, so its order must follow the enum's order.
std::string Case_Text(const ShutdownCase &c) {
  const char *action[] = {"Close", "UnInitThenClose", "InitThenClose"};
  return std::string(c.phase->name) + "_" + action[static_cast<int>(c.action)];
}

void PrintTo(const ShutdownCase &c, std::ostream *os) { *os << Case_Text(c); }

class ShutdownTest : public ::testing::TestWithParam<ShutdownCase> {};

TEST_P(ShutdownTest, RunEndsBeforeTheLibrariesGo) {
  const ShutdownCase &c = GetParam();
  Console_Prepare("full");
  c.phase->setup();
  // Waiting for the phase text makes the later commands arrive while the run is in that phase.
  std::string script = "init\nstart\nwait \"" + std::string(c.phase->reached) + "\"\n";
  // Waiting for the refusal line makes sure the command was handled before the close is sent.
  if (c.action == Action::UnInitThenClose) script += "uninit\nwait \"command refused\"\n";
  if (c.action == Action::InitThenClose) script += "init\nwait \"command refused\"\n";
  script += "close\n";

  auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(Console_Run(script), 0);
  auto took = std::chrono::steady_clock::now() - started;
  // The stuck-kernel test below shows that a close the run never answers takes about five seconds,
  // so under four seconds means the run really ended.
  EXPECT_LT(took, std::chrono::seconds(4));
  EXPECT_FALSE(Transaction_IsRunning()) << "closing returned under a running worker";

  std::string log = Console_Log();
  std::vector<std::string> lines;
  // The expected order is: refusal (if any), closing, the cancelled wait, the run's end, then a
  // single uninit.
  if (c.action == Action::UnInitThenClose) lines = {"\r\nIDC_BUTTON_EMVUNINIT", kRefused};
  if (c.action == Action::InitThenClose) lines = {"\r\nIDC_BUTTON_EMVINIT", kRefused};
  lines.push_back(kClosing);
  if (c.phase->cancelled) lines.push_back(c.phase->cancelled);
  lines.push_back(kRunEnd);
  lines.push_back(kUnInit);
  EXPECT_EQ(Missing_InOrder(log, lines), "") << log;
  // Exactly one uninit, so the refused "uninit" did not uninitialise anything.
  EXPECT_EQ(Count_Of(log, kUnInit), 1u) << log;

  // Every call of the run into the libraries came before the kernel was
  // uninitialised, and the refused command loaded or unloaded nothing.
  std::vector<std::string> events = TestLib_Events();
  int uninit = Event_Index(events, "emv_kernelUnInit");
  ASSERT_GE(uninit, 0) << Joined_Events();
  // Every event from the uninit onward is checked: none may be a kernel run, a CheckConnect or a
  // callback.
  for (int i = uninit; i < static_cast<int>(events.size()); ++i) {
    EXPECT_NE(events[i].rfind("emv_kernel_run", 0), 0u) << events[i];
    EXPECT_NE(events[i].rfind("CheckConnect", 0), 0u) << events[i];
    EXPECT_NE(events[i].rfind("callback", 0), 0u) << events[i];
  }
  // The single init event shows the refused "init" loaded nothing again.
  EXPECT_EQ(Count_Of(Joined_Events(), "emv_kernelInit("), 1u);
  // The flag set by the first init survives both the refused command and the close.
  EXPECT_EQ(flag_init_emv_kernel, 1);
}

// Five phases times three actions make 15 cases. The pointers refer into the static kPhases array,
// so they stay valid.
std::vector<ShutdownCase> All_Cases() {
  std::vector<ShutdownCase> cases;
  for (const Phase &phase : kPhases)
    for (Action action : {Action::Close, Action::UnInitThenClose, Action::InitThenClose})
      cases.push_back({&phase, action});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Phases, ShutdownTest, ::testing::ValuesIn(All_Cases()),
                         [](const ::testing::TestParamInfo<ShutdownCase> &info) {
                           return Case_Text(info.param);
                         });

// A kernel that does not return: the window still closes, after about five
// seconds, and the libraries stay loaded under it.
TEST(ShutdownStuckKernel, ClosesWithoutFreeingTheLibraries) {
  Console_Prepare("full");
  Set_Card({1, 0});
  // The kernel blocks until Release is called, so the run cannot end on its own.
  TESTKER(ScriptBlock)();
  auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(Console_Run("init\nstart\nwait \"Start EMV Transaction\"\nclose\n"), 0);
  auto took = std::chrono::steady_clock::now() - started;
  // Between 4.9 s and 8 s: the close gives up after its wait instead of hanging.
  EXPECT_GE(took, std::chrono::milliseconds(4900));
  EXPECT_LT(took, std::chrono::seconds(8));
  std::string log = Console_Log();
  EXPECT_EQ(Missing_InOrder(log, {kClosing, "\r\nThe transaction did not stop: the libraries are left loaded."}),
            "")
      << log;
  // No uninit line and no uninit event: the libraries were left loaded under the blocked worker.
  EXPECT_EQ(Count_Of(log, kUnInit), 0u);
  EXPECT_EQ(Event_Index(TestLib_Events(), "emv_kernelUnInit"), -1);

  // Let the worker out, then take the bench down as the next start-up would.
  TESTKER(Release)();
  // The worker is released and the test waits until it is out; only then is it safe to
  // uninitialise the kernel here.
  EXPECT_TRUE(Console_WaitIdle(5000));
  UnInit_EMVKernel();
}

}  // namespace
