// Start-up and shut-down of the bench against the controllable libraries,
// loaded through the console's own LoadLibraryA/GetProcAddress.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "binding/binding.h"
#include "tests/testlibs/bench_fixture.h"
#include "tests/testlibs/testlib_client.h"
#include "tests/testlibs/testlib_recorder.h"
#include "transaction/callbacks.h"

namespace {

using Events = std::vector<std::string>;

// Callback indices the console is expected to register, in order; 9, 10, 12 and 13 are absent, so
// they must never show up among the recorded events.
const uint32_t kRegisteredIndices[] = {1, 2, 3, 4, 5, 6, 7, 8, 11, 14};

// Builds the ten registry event lines the test kernel records, with the handle in uppercase hex
// and the index in decimal; for example, handle 0x1F and index 11 give "emv_kernel_registry(1F,
// 11)".
Events Registrations(uint32_t kernel = TESTKER_DEFAULT_HANDLE) {
  Events events;
  // 64 bytes hold the longest line, and snprintf truncates rather than writing past the buffer.
  char line[64];
  for (uint32_t index : kRegisteredIndices) {
    snprintf(line, sizeof line, "emv_kernel_registry(%X, %u)", kernel, index);
    events.push_back(line);
  }
  return events;
}

// Joins the lists in the order given, so an expected event sequence can be written as a shared
// prefix followed by its own tail.
Events Concat(std::initializer_list<Events> parts) {
  Events all;
  for (const Events &part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Counts the null entries of a table of function pointers by viewing it as an array of void
// pointers; Table must consist of pointer-sized slots only, which AllSlots assumes too.
template <typename Table>
int NullSlots(const Table &table) {
  void *slots[sizeof table / sizeof(void *)];
  // Copies the bytes with memcpy instead of reading the table through a cast to another type.
  memcpy(slots, &table, sizeof table);
  int nulls = 0;
  for (void *slot : slots) nulls += slot == nullptr;
  return nulls;
}

// Slot count of each table, so NullSlots equal to AllSlots means every address was cleared.
int AllSlots(const EmvKernelProcsTable &) { return sizeof(EmvKernelProcsTable) / sizeof(void *); }
int AllSlots(const SmartCardProcsTable &) { return sizeof(SmartCardProcsTable) / sizeof(void *); }

struct InitOutcome {
  int result;
  std::string boxes;  // what MessageBoxA wrote to stderr
};

// Captures file descriptor 2 around Init_EMVKernel, so the message boxes shown during start-up
// come back as text next to its result.
InitOutcome RunInit() {
  FdCapture boxes(2);
  int result = Init_EMVKernel();
  return {result, boxes.Finish()};
}

class Binding : public ::testing::Test {
 protected:
  // Resetting both before and after keeps the libraries, handles and log of one test out of the
  // next.
  void SetUp() override { Bench_Reset(); }
  void TearDown() override { Bench_Reset(); }
};

// With every export present and the worked-example reader file, start-up returns 1 and shows no
// box. It registers right after emv_kernelInit, and only then opens the configured COM reader and
// asks for a card.
TEST_F(Binding, EveryExportPresentStartsAndRegistersTheTenCallbacksInOrder) {
  ASSERT_TRUE(TestLibs_Use("full"));
  Bench_SetReaderFile(kWorkedExampleReaderTxt);

  InitOutcome init = RunInit();

  EXPECT_EQ(init.result, 1);
  EXPECT_EQ(init.boxes, "");
  EXPECT_EQ(Bench_Log(),
            "\r\nOpen reader:Reader 1, port:COM3"
            "\r\nReader  Open OK:"
            "\r\nPlease insert card\r\n");
  EXPECT_EQ(TestLib_Events(),
            Concat({{"emv_kernelInit(0)"}, Registrations(),
                    {"OpenReader(Reader 1, COM3)", "TakeCard(0)"}}));
  // Each registration must match kCallbackTable entry by entry, on both index and function
  // address, so the order is checked as well as the set.
  ASSERT_EQ(TESTKER(RegistrationCount)(), 10u);
  for (uint32_t n = 0; n < 10; ++n) {
    uint32_t index = 0;
    void *callback = nullptr;
    TESTKER(GetRegistration)(n, &index, &callback);
    EXPECT_EQ(index, kCallbackTable[n].index);
    EXPECT_EQ(callback, kCallbackTable[n].callback) << "index " << index;
  }
  // After a successful start-up the kernel handle is kept and every export of both libraries has
  // been resolved.
  EXPECT_EQ(hEmvKernel, TESTKER_DEFAULT_HANDLE);
  EXPECT_EQ(NullSlots(EmvKernelProcs), 0);
  EXPECT_EQ(NullSlots(SmartCardProcs), 0);
}

// One start-up failure: the library variant and reader file to use, and what Init_EMVKernel must
// leave behind, namely its result, log, boxes, library events, which libraries stay loaded and the
// kernel handle.
struct FailureCase {
  const char *name;
  const char *variant;
  const char *reader_txt;  // null: no reader.txt
  // Settings of the libraries before start-up; the test's own references are
  // given up when there is none, so that freeing really unloads.
  std::function<void()> configure;
  int result;
  std::string log;
  std::string boxes;
  Events events;
  bool kernel_loaded;
  bool reader_loaded;
  uint32_t kernel_handle;
};

// The full list of a started kernel before the reader step.
Events Started() { return Concat({{"emv_kernelInit(0)"}, Registrations()}); }

std::vector<FailureCase> FailureCases() {
  // An empty reader.txt leads to SelectReader(256) and the smart-card reader, while the
  // worked-example file leads to a COM reader. KernelDoesNotStart keeps both libraries but no
  // handle. RegistryMissing keeps both libraries and the handle yet returns 0.
  return {
      {"KernelLibraryMissing", "no_emv_ker", "", nullptr, 0,
       "\r\nERROR! LoadLibrary (emv_ker.dll)", "", {}, false, false, 0},
      {"ReaderLibraryMissingFreesTheKernelLibrary", "no_SmartCard", "", nullptr, 0,
       "\r\nERROR! LoadLibrary (SmartCard.dll)", "", {"emv_ker unloaded"}, false, false, 0},
      {"KernelDoesNotStart", "full", "", [] { TESTKER(SetInitResult)(0); }, 0,
       "\r\nERROR! emv_kernelInit(): the kernel did not start", "", {"emv_kernelInit(0)"},
       true, true, 0},
      {"RegistryMissing", "no_emv_kernel_registry", "", nullptr, 0,
       "\r\nERROR! EmvRegistryProcAddr", "[ERROR] emv_kernel_registry\n", {"emv_kernelInit(0)"},
       true, true, TESTKER_DEFAULT_HANDLE},
      {"RefusedCallbackIsAnnouncedAndStartUpGoesOn", "full", "",
       [] {
         // Indices 6 and 14 get a non-zero low byte, so each is announced in registration order,
         // yet start-up still returns 1.
         TESTKER(SetRegistryResult)(6, 0x01);
         TESTKER(SetRegistryResult)(14, 0x3301);
         // Only the low byte counts: this one is accepted.
         TESTKER(SetRegistryResult)(11, 0x100);
       },
       1, "\r\nOpening of reader:Test Reader 0\r\nreader opened OK",
       "[err] emv_fGetCryptPin\n[err] emv_fSelectAccount\n",
       Concat({Started(), {"SelectReader(256)", "OpenReader(Test Reader 0, )"}}), true, true,
       TESTKER_DEFAULT_HANDLE},
      {"ReaderFileMissing", "full", nullptr, nullptr, 0, "\r\nFile not found:reader.txt", "",
       Started(), true, true, TESTKER_DEFAULT_HANDLE},
      {"SmartCardReaderNotFoundStopsTheKernelAndFreesBoth", "full", "",
       [] { TESTRDR(SetSelectReader)(2, ""); }, 0,
       "\r\nCard reader not found! Please establish smart-card reader and repeat again"
       "\r\nReader  Open ERROR!",
       "", Concat({Started(), {"SelectReader(256)", "emv_kernelUnInit(ABCD)"}}), false, false, 0},
      {"ComReaderNotOpenedStopsTheKernelThenFreesKernelThenReader", "no_OpenReader",
       kWorkedExampleReaderTxt, nullptr, 0,
       "\r\nOpen reader:Reader 1, port:COM3\r\nReader  Open ERROR!", "[ERROR] OpenReader\n",
       Concat({Started(), {"emv_kernelUnInit(ABCD)", "emv_ker unloaded", "SmartCard unloaded"}}),
       false, false, 0},
  };
}

TEST_F(Binding, FailuresReportTheirStepAndLeaveWhatTheyShould) {
  // When configure is set, the test keeps its own library references, so a free by the console
  // does not unload and no "unloaded" event appears. SmartCardReaderNotFound shows this: both
  // handles are null but no unload is recorded.
  for (const FailureCase &c : FailureCases()) {
    SCOPED_TRACE(c.name);
    // Reset for each case, because the fixture resets only around the whole loop.
    Bench_Reset();
    ASSERT_TRUE(TestLibs_Use(c.variant));
    if (c.configure)
      c.configure();
    else
      TestLibs_Drop();
    // Events from loading and configuring are dropped so that only start-up's own events are
    // compared.
    TestLib_ClearEvents();
    Bench_SetReaderFile(c.reader_txt);

    InitOutcome init = RunInit();

    EXPECT_EQ(init.result, c.result);
    EXPECT_EQ(Bench_Log(), c.log);
    EXPECT_EQ(init.boxes, c.boxes);
    EXPECT_EQ(TestLib_Events(), c.events);
    // A non-null library handle is compared with the expected loaded flag.
    EXPECT_EQ(hEmvKerDll != nullptr, c.kernel_loaded);
    EXPECT_EQ(hSmartCardDll != nullptr, c.reader_loaded);
    EXPECT_EQ(hEmvKernel, c.kernel_handle);
    // A freed library leaves no address behind.
    if (!c.kernel_loaded) {
      // For a freed library, every slot of its table must be null again.
      EXPECT_EQ(NullSlots(EmvKernelProcs), AllSlots(EmvKernelProcs));
    }
    if (!c.reader_loaded) {
      EXPECT_EQ(NullSlots(SmartCardProcs), AllSlots(SmartCardProcs));
    }
  }
}

// Variants that lack a single export; start-up still returns 1 and shows that export's name in one
// box.
struct MissingExportCase {
  const char *variant;
  std::string boxes;
  Events events;
  uint32_t kernel_handle;
  std::string log;
};

TEST_F(Binding, MissingExportIsAnnouncedOnceAndStartUpGoesOn) {
  const MissingExportCase cases[] = {
      {"no_emv_kernelSetCardData", "[ERROR] emv_kernelSetCardData\n",
       Concat({Started(), {"SelectReader(256)", "OpenReader(Test Reader 0, )"}}),
       TESTKER_DEFAULT_HANDLE, "\r\nOpening of reader:Test Reader 0\r\nreader opened OK"},
      // The smart-card reader is selected but not opened.
      {"no_OpenReader", "[ERROR] OpenReader\n", Concat({Started(), {"SelectReader(256)"}}),
       TESTKER_DEFAULT_HANDLE, ""},
      // No kernel is started and nothing registered.
      {"no_emv_kernelInit", "[ERROR] emv_kernelInit\n",
       {"SelectReader(256)", "OpenReader(Test Reader 0, )"}, 0,
       "\r\nOpening of reader:Test Reader 0\r\nreader opened OK"},
  };
  for (const MissingExportCase &c : cases) {
    SCOPED_TRACE(c.variant);
    Bench_Reset();
    ASSERT_TRUE(TestLibs_Use(c.variant));
    Bench_SetReaderFile("");

    InitOutcome init = RunInit();

    EXPECT_EQ(init.result, 1);
    EXPECT_EQ(init.boxes, c.boxes);
    EXPECT_EQ(TestLib_Events(), c.events);
    EXPECT_EQ(hEmvKernel, c.kernel_handle);
    EXPECT_EQ(Bench_Log(), c.log);
    // Exactly one null slot across both tables: the missing export, with every other one resolved.
    EXPECT_EQ(NullSlots(EmvKernelProcs) + NullSlots(SmartCardProcs), 1);
  }
}

struct UnInitCase {
  const char *name;
  const char *variant;
  Events events;
};

// Stopping runs in this order: stop the kernel, free its library, close the reader, free the
// reader library. A missing handle or export skips only its own step.
TEST_F(Binding, UnInitStopsKernelFreesItsLibraryThenClosesAndFreesTheReader) {
  const UnInitCase cases[] = {
      {"WithKernel", "full",
       {"emv_kernelUnInit(ABCD)", "emv_ker unloaded", "CloseReader()", "SmartCard unloaded"}},
      {"WithoutKernelHandle", "no_emv_kernelInit",
       {"emv_ker unloaded", "CloseReader()", "SmartCard unloaded"}},
      {"WithoutUnInitExport", "no_emv_kernelUnInit",
       {"emv_ker unloaded", "CloseReader()", "SmartCard unloaded"}},
      {"WithoutCloseReader", "no_CloseReader",
       {"emv_kernelUnInit(ABCD)", "emv_ker unloaded", "SmartCard unloaded"}},
  };
  for (const UnInitCase &c : cases) {
    SCOPED_TRACE(c.name);
    Bench_Reset();
    ASSERT_TRUE(TestLibs_Use(c.variant));
    Bench_SetReaderFile("");
    // Start-up must succeed first; dropping the test's references afterwards lets the console's
    // frees really unload, so the "unloaded" events appear.
    ASSERT_EQ(RunInit().result, 1);
    TestLibs_Drop();
    TestLib_ClearEvents();
    // Log and events are cleared so that only UnInit's output is compared.
    Bench_ClearLog();

    UnInit_EMVKernel();

    EXPECT_EQ(Bench_Log(), "\r\nEmv uninit...");
    EXPECT_EQ(TestLib_Events(), c.events);
    EXPECT_EQ(hEmvKerDll, nullptr);
    EXPECT_EQ(hSmartCardDll, nullptr);
    // Whatever was missing, both tables end with every slot null.
    EXPECT_EQ(NullSlots(EmvKernelProcs), AllSlots(EmvKernelProcs));
    EXPECT_EQ(NullSlots(SmartCardProcs), AllSlots(SmartCardProcs));
  }
}

// With nothing loaded, the only output is the log line and no library call is made.
TEST_F(Binding, UnInitWhenNothingIsLoadedOnlyLogs) {
  UnInit_EMVKernel();
  EXPECT_EQ(Bench_Log(), "\r\nEmv uninit...");
  EXPECT_TRUE(TestLib_Events().empty());
}

// A second start-up takes the first bench down (no library reference is
// left behind, the first kernel is stopped) and then runs in full.
TEST_F(Binding, SecondInitTakesTheFirstBenchDownThenStartsAgain) {
  ASSERT_TRUE(TestLibs_Use("full"));
  Bench_SetReaderFile("");
  ASSERT_EQ(RunInit().result, 1);
  TestLibs_Drop();
  TestLib_ClearEvents();
  Bench_ClearLog();

  // The second start-up first runs the whole stopping sequence, then proceeds exactly like a first
  // start-up.
  EXPECT_EQ(RunInit().result, 1);

  EXPECT_EQ(TestLib_Events(),
            Concat({{"emv_kernelUnInit(ABCD)", "emv_ker unloaded", "CloseReader()",
                     "SmartCard unloaded", "emv_kernelInit(0)"},
                    Registrations(), {"SelectReader(256)", "OpenReader(Test Reader 0, )"}}));
  EXPECT_EQ(Bench_Log(),
            "\r\nEmv uninit...\r\nOpening of reader:Test Reader 0\r\nreader opened OK");
  EXPECT_EQ(hEmvKernel, TESTKER_DEFAULT_HANDLE);

  // Only the second result counts: it can fail after a first success.
  Bench_SetReaderFile(nullptr);
  // Without reader.txt this start-up returns 0 while the kernel library stays loaded, as in
  // ReaderFileMissing.
  EXPECT_EQ(RunInit().result, 0);
  EXPECT_NE(hEmvKerDll, nullptr);

  // And the one after a failure still starts cleanly.
  Bench_SetReaderFile("");
  TestLib_ClearEvents();
  EXPECT_EQ(RunInit().result, 1);
  // The next start-up begins by stopping the kernel that the failed one left running.
  EXPECT_EQ(TestLib_Events().front(), "emv_kernelUnInit(ABCD)");
}

}  // namespace
