// The reader session against the controllable reader library, bound by the
// console's own start-up.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "binding/binding.h"
#include "common/run_control.h"
#include "reader/reader_config.h"
#include "reader/reader_session.h"
#include "tests/testlibs/bench_fixture.h"
#include "tests/testlibs/testlib_client.h"
#include "tests/testlibs/testlib_recorder.h"

namespace {

using Events = std::vector<std::string>;

// Selects which of the two reader set-ups UseReader writes into ReaderConfig. The expected logs
// show the session opening a smart-card reader when no name is set, and opening the named reader
// on its port when a name and port are set.
enum class Kind { SmartCard, ComPort };

// Zeroes ReaderConfig first so nothing from an earlier case carries over. For SmartCard that
// zeroed record is the whole setting. Name and port are copied without a terminator, so they end
// at the zeros left by the memset. readerNameLen holds the length in one byte, so 255 characters
// is the longest name it can record.
void UseReader(Kind kind, const std::string &name = "Reader 1", const std::string &port = "COM3") {
  memset(&ReaderConfig, 0, sizeof ReaderConfig);
  if (kind == Kind::SmartCard) return;
  ReaderConfig.readerNameLen = static_cast<uint8_t>(name.size());
  memcpy(ReaderConfig.readerName, name.data(), name.size());
  memcpy(ReaderConfig.comPortName, port.data(), port.size());
}

// Binds the variant through start-up with a smart-card reader, then leaves a
// clean log and event record for the step under test.
void BenchUp(const char *variant) {
  // Each case starts from a fully reset bench. ASSERT_ macros return from BenchUp only, so a
  // failed bind is recorded but the caller's case loop keeps going.
  Bench_Reset();
  ASSERT_TRUE(TestLibs_Use(variant));
  // Writes an empty reader.txt rather than removing it, which a null argument would do.
  Bench_SetReaderFile("");
  // Start-up's message boxes go to stderr without a dialog backend. They are captured here and
  // thrown away so they do not reach the test output.
  FdCapture boxes(2);
  ASSERT_EQ(Init_EMVKernel(), 1);
  boxes.Finish();
  // Clears the events and log lines written during start-up, so each case's expectations list only
  // what the step under test does.
  TestLib_ClearEvents();
  Bench_ClearLog();
}

// Successive CheckConnect calls answer with these values in order. For example, {0, 0, 0, 1} gives
// three empty polls and a fourth with a card. The vector is taken by value so a braced list can be
// passed.
void SetCheckConnect(std::vector<uint32_t> statuses) {
  TESTRDR(SetCheckConnect)(statuses.data(), static_cast<uint32_t>(statuses.size()));
}

class ReaderSession : public ::testing::Test {
 protected:
  // BenchUp already resets before each case; this reset leaves the bench clean after the last one.
  void TearDown() override { Bench_Reset(); }
};

// ---- Open_CardReader --------------------------------------------------------

struct OpenCase {
  const char *name;
  const char *variant;
  std::function<void()> configure;  // reader kind and library answers
  int result;
  std::string log;
  Events events;
};

std::vector<OpenCase> OpenCases() {
  // The 255-character name is the longest that the one-byte readerNameLen can carry.
  const std::string long_name(255, 'R');
  const std::string long_port(99, 'P');
  return {
      {"SmartCardFound", "full", [] { UseReader(Kind::SmartCard); }, 1,
       "\r\nOpening of reader:Test Reader 0\r\nreader opened OK",
       {"SelectReader(256)", "OpenReader(Test Reader 0, )"}},
      {"SmartCardFoundByLowByte", "full",
       [] {
         UseReader(Kind::SmartCard);
         // Only the low byte of SelectReader's answer decides. 0x301 ends in 01, so the reader
         // counts as found, and its name "Other" is the one opened.
         TESTRDR(SetSelectReader)(0x301, "Other");
       },
       1, "\r\nOpening of reader:Other\r\nreader opened OK",
       {"SelectReader(256)", "OpenReader(Other, )"}},
      {"SelectReaderTwoIsNoReader", "full",
       [] {
         UseReader(Kind::SmartCard);
         // An answer of 2 counts as no reader even though a name is supplied, so OpenReader is
         // never called.
         TESTRDR(SetSelectReader)(2, "Ignored");
       },
       0, "\r\nCard reader not found! Please establish smart-card reader and repeat again",
       {"SelectReader(256)"}},
      {"SmartCardOpenFailingStillSucceeds", "full",
       [] {
         UseReader(Kind::SmartCard);
         // In the smart-card path a failing OpenReader is only logged as ERROR; Open_CardReader
         // still returns 1.
         TESTRDR(SetOpenReaderStatus)(1);
       },
       1, "\r\nOpening of reader:Test Reader 0\r\nreader opened ERROR!",
       {"SelectReader(256)", "OpenReader(Test Reader 0, )"}},
      {"SmartCardWithoutOpenReader", "no_OpenReader", [] { UseReader(Kind::SmartCard); }, 1, "",
       {"SelectReader(256)"}},
      {"SmartCardLongestName", "full",
       [] {
         UseReader(Kind::SmartCard);
         // A 255-character reader name reaches both the log and OpenReader unshortened.
         TESTRDR(SetSelectReader)(1, std::string(255, 'N').c_str());
       },
       1, "\r\nOpening of reader:" + std::string(255, 'N') + "\r\nreader opened OK",
       {"SelectReader(256)", "OpenReader(" + std::string(255, 'N') + ", )"}},
      {"ComPortOpens", "full", [] { UseReader(Kind::ComPort); }, 1,
       "\r\nOpen reader:Reader 1, port:COM3\r\nReader  Open OK:\r\nPlease insert card\r\n",
       {"OpenReader(Reader 1, COM3)", "TakeCard(0)"}},
      {"ComPortOpenStatusByLowByte", "full",
       [] {
         UseReader(Kind::ComPort);
         // 0x100 has a low byte of 0, so the COM-port open counts as successful.
         TESTRDR(SetOpenReaderStatus)(0x100);
       },
       1, "\r\nOpen reader:Reader 1, port:COM3\r\nReader  Open OK:\r\nPlease insert card\r\n",
       {"OpenReader(Reader 1, COM3)", "TakeCard(0)"}},
      {"ComPortOpenFails", "full",
       [] {
         UseReader(Kind::ComPort);
         // A failed COM-port open returns 0 before TakeCard is called or "Open OK" is logged.
         TESTRDR(SetOpenReaderStatus)(1);
       },
       0, "\r\nOpen reader:Reader 1, port:COM3", {"OpenReader(Reader 1, COM3)"}},
      {"ComPortWithoutOpenReaderFails", "no_OpenReader", [] { UseReader(Kind::ComPort); }, 0,
       "\r\nOpen reader:Reader 1, port:COM3", {}},
      {"TakeCardErrorIsLoggedAndOpenSucceeds", "full",
       [] {
         UseReader(Kind::ComPort);
         // Only the low byte 0x1A of the TakeCard status appears in the log. The "Please insert
         // card" prompt is replaced by the error line, yet the open still returns 1.
         TESTRDR(SetTakeCardStatus)(0x41A);
       },
       1, "\r\nOpen reader:Reader 1, port:COM3\r\nReader  Open OK:\r\nAddrTakeCard(0)err = 0x1A",
       {"OpenReader(Reader 1, COM3)", "TakeCard(0)"}},
      {"ComPortWithoutTakeCard", "no_TakeCard", [] { UseReader(Kind::ComPort); }, 1,
       "\r\nOpen reader:Reader 1, port:COM3\r\nReader  Open OK:",
       {"OpenReader(Reader 1, COM3)"}},
      {"ComPortLongestNames", "full",
       [long_name, long_port] { UseReader(Kind::ComPort, long_name, long_port); }, 1,
       "\r\nOpen reader:" + long_name + ", port:" + long_port +
           "\r\nReader  Open OK:\r\nPlease insert card\r\n",
       {"OpenReader(" + long_name + ", " + long_port + ")", "TakeCard(0)"}},
      {"WithoutSelectReaderNothingIsOpenedEvenForComPort", "no_SelectReader",
       [] { UseReader(Kind::ComPort); }, 1, "", {}},
  };
}

// configure runs after BenchUp because Bench_Reset inside it zeroes ReaderConfig again.
TEST_F(ReaderSession, OpenFollowsTheReaderKind) {
  for (const OpenCase &c : OpenCases()) {
    SCOPED_TRACE(c.name);
    BenchUp(c.variant);
    c.configure();

    EXPECT_EQ(Open_CardReader(), c.result);
    EXPECT_EQ(Bench_Log(), c.log);
    EXPECT_EQ(TestLib_Events(), c.events);
  }
}

// ---- Wait_Card ----------------------------------------------------------------

struct WaitCase {
  const char *name;
  const char *variant;
  Kind kind;
  // These answers are consumed one per poll; check_connect_calls is how many polls the case
  // expects Wait_Card to make.
  std::vector<uint32_t> check_connect;
  std::function<void()> configure;  // stripe and track answers
  int result;
  std::string printed;
  uint32_t check_connect_calls;
};

// Result 0 makes the session print "TrackN err...". The nonzero results 1 and 7 both lead to "Get
// TrakN =" followed by the text.
void Tracks(uint32_t result1, const std::string &text1, uint32_t result2, const std::string &text2) {
  TESTRDR(SetTrack)(1, result1, text1.data(), static_cast<uint32_t>(text1.size()));
  TESTRDR(SetTrack)(2, result2, text2.data(), static_cast<uint32_t>(text2.size()));
}

// count is the length the library reports and can exceed the bytes supplied. In
// CountAboveTheBufferStopsAtItsEnd, 5000 is reported against 1024 bytes and printing stops at
// 1024.
void Stripe(uint32_t status, uint32_t count, const std::vector<uint8_t> &bytes) {
  TESTRDR(SetMagData)(status, count, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

std::vector<WaitCase> WaitCases() {
  const std::vector<uint8_t> full_stripe(1024, 'A');
  const std::string full_track(1024, 'T');
  // Only the low byte of each CheckConnect answer counts. 1 and 2 mean a card is present. 0x100
  // reads as 0, which prints one dot and polls again. Without a CheckConnect export Wait_Card
  // returns -1 without polling.
  return {
      {"CardAlreadyPresentPrintsNoDot", "full", Kind::SmartCard, {1}, nullptr, 0, "", 1},
      {"DotForEachPollWithoutCard", "full", Kind::SmartCard, {0, 0, 0, 1}, nullptr, 0, "...", 4},
      {"StatusTwoCountsAsPresent", "full", Kind::SmartCard, {2}, nullptr, 0, "", 1},
      {"OnlyTheLowByteCounts", "full", Kind::SmartCard, {0x100, 1}, nullptr, 0, ".", 2},
      {"NoCheckConnectGivesUpAtOnce", "no_CheckConnect", Kind::SmartCard, {1}, nullptr, -1, "", 0},
      {"StripeAndTracksOfComPortReader", "full", Kind::ComPort, {1},
       [] {
         Stripe(10, 3, {0x25, 0x42, 0x0D});
         Tracks(1, "B4111111111111111^TEST/CARD", 7, "4111111111111111=2512");
       },
       0,
       "\r\nMagnit Data = %B 0D \r\n"
       "\r\nGet Trak1 = B4111111111111111^TEST/CARD"
       "\r\nGet Trak2 = 4111111111111111=2512",
       1},
      {"ControlBytesAsHexOthersAsCharacters", "full", Kind::ComPort, {1},
       [] {
         // 0x00 and 0x1F print as hex, 0x20 prints as a space character, and 0xE9 is written as
         // the raw byte.
         Stripe(0, 4, {0x00, 0x1F, 0x20, 0xE9});
         Tracks(0, "", 0, "");
       },
       0, "\r\nMagnit Data =  00  1F  \xE9\r\n\r\nTrack1 err...\r\nTrack2 err...", 1},
      {"StripeStatusByLowByte", "full", Kind::ComPort, {1},
       [] {
         Stripe(0x30A, 1, {'x'});
         Tracks(0, "", 0, "");
       },
       0, "\r\nMagnit Data = x\r\n\r\nTrack1 err...\r\nTrack2 err...", 1},
      {"StripeErrorAndTrackErrors", "full", Kind::ComPort, {1},
       [] {
         Stripe(1, 3, {'a', 'b', 'c'});
         Tracks(0, "", 0, "");
       },
       0, "\r\nGetMagData() err...\r\n\r\nTrack1 err...\r\nTrack2 err...", 1},
      {"CountAboveTheBufferStopsAtItsEnd", "full", Kind::ComPort, {1},
       [full_stripe] {
         Stripe(0, 5000, full_stripe);
         Tracks(0, "", 0, "");
       },
       0,
       "\r\nMagnit Data = " + std::string(1024, 'A') +
           "\r\n\r\nTrack1 err...\r\nTrack2 err...",
       1},
      {"TrackFillingTheBufferWithoutTerminator", "full", Kind::ComPort, {1},
       [full_track] {
         // Tracks that fill the whole 1024-byte buffer with no terminator still print in full and
         // stop at the buffer's end.
         Stripe(0, 0, {});
         Tracks(1, full_track, 1, full_track);
       },
       0,
       "\r\nMagnit Data = \r\n\r\nGet Trak1 = " + full_track + "\r\nGet Trak2 = " + full_track,
       1},
      {"WithoutGetMagDataOnlyTheLineEnd", "no_GetMagData", Kind::ComPort, {1},
       [] { Tracks(1, "t1", 1, "t2"); }, 0, "\r\n\r\nGet Trak1 = t1\r\nGet Trak2 = t2", 1},
      {"WithoutGetTrack1OnlyTrack2", "no_GetTrack1", Kind::ComPort, {1},
       [] {
         // Without a GetTrack1 export the track 1 line is missing altogether, not replaced by an
         // error line.
         Stripe(0, 0, {});
         Tracks(1, "t1", 1, "t2");
       },
       0, "\r\nMagnit Data = \r\n\r\nGet Trak2 = t2", 1},
      {"SmartCardReaderReadsNoStripe", "full", Kind::SmartCard, {0, 1},
       [] { Stripe(0, 3, {'a', 'b', 'c'}); }, 0, ".", 2},
  };
}

// Only stdout is captured around Wait_Card, where the dots and stripe text go. The Print_Log
// record must stay empty for every case.
TEST_F(ReaderSession, WaitPollsForTheCardThenPrintsTheStripeOfAComPortReader) {
  for (const WaitCase &c : WaitCases()) {
    SCOPED_TRACE(c.name);
    BenchUp(c.variant);
    UseReader(c.kind);
    SetCheckConnect(c.check_connect);
    // configure is null in the cases that only need polls.
    if (c.configure) c.configure();

    FdCapture out(1);
    int result = Wait_Card();
    std::string printed = out.Finish();

    EXPECT_EQ(result, c.result);
    EXPECT_EQ(printed, c.printed);
    EXPECT_EQ(TESTRDR(CheckConnectCalls)(), c.check_connect_calls);
    EXPECT_EQ(Bench_Log(), "");
  }
}

// With the library's default answers, the first poll finds a card. Reads then come in a fixed
// order: stripe, track 1, track 2, each offered a 1024-byte buffer.
TEST_F(ReaderSession, WaitReadsStripeThenTrackOneThenTrackTwo) {
  BenchUp("full");
  UseReader(Kind::ComPort);
  FdCapture out(1);
  EXPECT_EQ(Wait_Card(), 0);
  out.Finish();
  EXPECT_EQ(TestLib_Events(),
            (Events{"CheckConnect() -> 1", "GetMagData(1024)", "GetTrack1(1024)", "GetTrack2(1024)"}));
}

// ---- Release_Card -------------------------------------------------------------

struct ReleaseCase {
  const char *name;
  const char *variant;
  Kind kind;
  std::vector<uint32_t> check_connect;
  std::string log;
  Events events;
};

TEST_F(ReaderSession, ReleaseEjectsOrWaitsUntilTheCardIsGone) {
  // A COM-port reader is only ejected. A smart-card reader is waited on while the low byte of
  // CheckConnect is 1, so 0x101 keeps waiting, and 2 ends the wait just as 0 does. Without
  // CheckConnect only the prompt is logged. No case writes to stdout.
  const ReleaseCase cases[] = {
      {"ComPortEjects", "full", Kind::ComPort, {1}, "\r\nEjectCard()...", {"EjectCard()"}},
      {"ComPortWithoutEjectCardDoesNothing", "no_EjectCard", Kind::ComPort, {1}, "", {}},
      {"SmartCardWaitsWhileStatusIsOne", "full", Kind::SmartCard, {1, 0x101, 0},
       "\r\nPlease remove card\r\n",
       {"CheckConnect() -> 1", "CheckConnect() -> 101", "CheckConnect() -> 0"}},
      {"SmartCardStatusTwoEndsTheWait", "full", Kind::SmartCard, {2}, "\r\nPlease remove card\r\n",
       {"CheckConnect() -> 2"}},
      {"SmartCardWithoutCheckConnectOnlyAsks", "no_CheckConnect", Kind::SmartCard, {1},
       "\r\nPlease remove card\r\n", {}},
  };
  for (const ReleaseCase &c : cases) {
    SCOPED_TRACE(c.name);
    BenchUp(c.variant);
    UseReader(c.kind);
    SetCheckConnect(c.check_connect);

    FdCapture out(1);
    Release_Card();

    EXPECT_EQ(out.Finish(), "");
    EXPECT_EQ(Bench_Log(), c.log);
    EXPECT_EQ(TestLib_Events(), c.events);
  }
}

// ---- Shut-down during a wait ----------------------------------------------------

// Runs wait while another thread asks for a stop; the time it took.
std::chrono::milliseconds StopDuring(const std::function<void()> &wait) {
  // Clears any stop left from earlier, so the wait starts unstopped.
  RunControl_Init();
  RunControl_Reset();
  std::thread stopper([] {
    // The 150 ms delay lets the wait start polling before the stop arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    RunControl_RequestStop();
  });
  auto start = std::chrono::steady_clock::now();
  wait();
  auto took = std::chrono::steady_clock::now() - start;
  // Joined before the reset, so the stop cannot land after the reset and leak into later tests.
  stopper.join();
  RunControl_Reset();
  return std::chrono::duration_cast<std::chrono::milliseconds>(took);
}

TEST_F(ReaderSession, StopRequestCutsTheWaitForACard) {
  BenchUp("full");
  UseReader(Kind::ComPort);
  SetCheckConnect({0});
  int result = 1;
  FdCapture out(1);
  auto took = StopDuring([&result] { result = Wait_Card(); });
  std::string printed = out.Finish();

  EXPECT_EQ(result, -1);
  // The stop comes after 150 ms, so staying under 900 ms shows the wait ended on the stop rather
  // than running on.
  EXPECT_LT(took.count(), 900);
  // One dot means one poll without a card before the stop. The result is -1, the same value as
  // with no CheckConnect export.
  EXPECT_EQ(printed, ".");
  EXPECT_EQ(Bench_Log(), "\r\nWaiting for card cancelled.");
  // Nothing is read from a card that never came.
  EXPECT_EQ(TestLib_EventsStartingWith("GetMagData").size(), 0u);
}

TEST_F(ReaderSession, StopRequestCutsTheWaitForRemoval) {
  BenchUp("full");
  UseReader(Kind::SmartCard);
  SetCheckConnect({1});
  auto took = StopDuring([] { Release_Card(); });

  EXPECT_LT(took.count(), 900);
  EXPECT_EQ(Bench_Log(), "\r\nPlease remove card\r\n\r\nWaiting for card removal cancelled.");
  // A single CheckConnect call shows the removal wait was cut during its pause rather than polling
  // again.
  EXPECT_EQ(TESTRDR(CheckConnectCalls)(), 1u);
}

}  // namespace
