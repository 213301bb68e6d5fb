// The reader library as its users see it: loaded with dlopen, driven only
// through the exports of binding/smartcard_api.h.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "binding/smartcard_api.h"

namespace {

using Bytes = std::vector<uint8_t>;

// All fifteen names must resolve. Library binds fourteen of them; StopTakingCard is only checked
// for presence.
const char *const export_names[] = {"SelectReader",   "OpenReader", "CheckConnect", "WaitConnect", "Atr",
                                    "SendApduIn",     "SendApduOut", "CloseReader", "TakeCard",    "StopTakingCard",
                                    "GetCardOut",     "GetMagData", "GetTrack1",    "GetTrack2",   "EjectCard"};

// The tests expect select_credit's answer to start with 0x6F and end with 0x9000. get_pin_tries'
// answer differs between the default card and pin_blocked.json.
const Bytes select_credit{0x00, 0xA4, 0x04, 0x00, 0x07, 0xF0, 0x00, 0x00, 0x00, 0x01, 0x10, 0x10, 0x00};
const Bytes get_pin_tries{0x80, 0xCA, 0x9F, 0x17, 0x00};
// The COM-port reader's stripe. GetMagData is expected to return track1 + "\r" + track2, and
// GetTrack1 and GetTrack2 return each track alone.
const std::string track1 = "%B9990010000000010^TEST/CARDHOLDER^30122010000000000?";
const std::string track2 = ";9990010000000010=30122010000000000?";

// One instance, the static lib, is shared by every test in the suite and bound once.
struct Library {
  void *handle = nullptr;
  SelectReader_t SelectReader;
  OpenReader_t OpenReader;
  CheckConnect_t CheckConnect;
  WaitConnect_t WaitConnect;
  Atr_t Atr;
  SendApduIn_t SendApduIn;
  SendApduOut_t SendApduOut;
  CloseReader_t CloseReader;
  TakeCard_t TakeCard;
  GetCardOut_t GetCardOut;
  GetMagData_t GetMagData;
  GetTrack1_t GetTrack1;
  GetTrack2_t GetTrack2;
  EjectCard_t EjectCard;

  template <typename T>
  void bind(T &slot, const char *name) {
    // A failed ASSERT returns from bind only, so SetUpTestSuite goes on to bind the remaining
    // names.
    slot = reinterpret_cast<T>(dlsym(handle, name));
    ASSERT_NE(slot, nullptr) << name;
  }
};

class SmartCardLibrary : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // RTLD_NOW makes unresolved symbols fail here rather than at first call. RTLD_LOCAL keeps the
    // library's symbols out of global lookup.
    lib.handle = dlopen(SMARTCARD_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib.handle, nullptr) << dlerror();
    lib.bind(lib.SelectReader, "SelectReader");
    lib.bind(lib.OpenReader, "OpenReader");
    lib.bind(lib.CheckConnect, "CheckConnect");
    lib.bind(lib.WaitConnect, "WaitConnect");
    lib.bind(lib.Atr, "Atr");
    lib.bind(lib.SendApduIn, "SendApduIn");
    lib.bind(lib.SendApduOut, "SendApduOut");
    lib.bind(lib.CloseReader, "CloseReader");
    lib.bind(lib.TakeCard, "TakeCard");
    lib.bind(lib.GetCardOut, "GetCardOut");
    lib.bind(lib.GetMagData, "GetMagData");
    lib.bind(lib.GetTrack1, "GetTrack1");
    lib.bind(lib.GetTrack2, "GetTrack2");
    lib.bind(lib.EjectCard, "EjectCard");
  }
  static void TearDownTestSuite() { dlclose(lib.handle); }

  void SetUp() override {
    // Without this, a variable set by one test would still be set in the next, since setenv
    // changes the process environment.
    for (const char *name : {"SMARTCARD_CARD", "SMARTCARD_INSERT_POLLS", "SMARTCARD_REMOVE_POLLS"}) unsetenv(name);
  }
  // Every test ends with the reader closed, so the next OpenReader starts from a closed reader.
  void TearDown() override { lib.CloseReader(); }

  static std::string selected_name() {
    // The zero-filled buffer ensures the returned string ends inside it.
    char name[SMARTCARD_NAME_SIZE] = {};
    EXPECT_EQ(lib.SelectReader(name, sizeof name), 1u);
    return name;
  }
  static void open_smart_card_reader() { ASSERT_EQ(lib.OpenReader(selected_name().c_str(), ""), 0u); }
  // The answers of successive CheckConnect calls.
  static std::vector<uint32_t> polls(int n) {
    std::vector<uint32_t> seen;
    for (int i = 0; i < n; ++i) seen.push_back(lib.CheckConnect());
    return seen;
  }
  static Bytes exchange(const Bytes &command, uint32_t *status = nullptr) {
    uint8_t response[SMARTCARD_BUFFER_SIZE];
    // length goes in as the buffer's capacity and comes back as the response length.
    uint32_t length = sizeof response;
    const uint32_t s = lib.SendApduOut(command.data(), static_cast<uint32_t>(command.size()), response, &length);
    if (status) *status = s;
    // A failed exchange yields an empty vector, for which status_word gives 0.
    return s == 0 ? Bytes(response, response + length) : Bytes{};
  }
  static uint16_t status_word(const Bytes &response) {
    // The last two bytes, high byte first. For example, {0x9F, 0x17, 0x01, 0x03, 0x90, 0x00} gives
    // 0x9000.
    return response.size() < 2 ? 0 : static_cast<uint16_t>(response[response.size() - 2] << 8 | response.back());
  }

  static Library lib;
};

Library SmartCardLibrary::lib;

TEST_F(SmartCardLibrary, ExportsTheFifteenEntryPointsAndNothingOfItsInsides) {
  for (const char *name : export_names) EXPECT_NE(dlsym(lib.handle, name), nullptr) << name;
  // An internal C++ symbol of the library must not be visible through dlsym.
  EXPECT_EQ(dlsym(lib.handle, "_ZN3emv4card15default_profileEv"), nullptr);
}

TEST_F(SmartCardLibrary, SelectReaderNamesTheVirtualReaderWhenItFits) {
  EXPECT_EQ(selected_name(), "Virtual EMV Reader 0");
  char small[8] = {};
  // Eight bytes are too few for the 20-character name plus its terminator.
  EXPECT_NE(lib.SelectReader(small, sizeof small), 1u);
  EXPECT_EQ(lib.OpenReader("Another Reader", ""), 2u) << "unknown smart-card reader";
}

TEST_F(SmartCardLibrary, CardArrivesAfterTwoPollsAndLeavesAfterOneRemovalPoll) {
  open_smart_card_reader();
  // GetCardOut answers 1 while no card is in and 0 once one has arrived.
  EXPECT_EQ(lib.GetCardOut(), 1u);
  EXPECT_EQ(polls(3), (std::vector<uint32_t>{0, 0, 1}));
  EXPECT_EQ(lib.GetCardOut(), 0u);
  uint8_t atr[64];
  uint32_t atr_length = 0;
  ASSERT_EQ(lib.Atr(atr, &atr_length, sizeof atr), 0u);
  EXPECT_EQ(Bytes(atr, atr + atr_length), (Bytes{0x3B, 0x68, 0x00, 0x00, 0x45, 0x4D, 0x56, 0x20, 0x54, 0x45, 0x53, 0x54}));
  const Bytes fci = exchange(select_credit);
  EXPECT_EQ(status_word(fci), 0x9000);
  EXPECT_EQ(fci.at(0), 0x6F);
  // Removal prompt: present once more, then gone; the next card comes the same way.
  EXPECT_EQ(polls(2), (std::vector<uint32_t>{1, 0}));
  uint32_t status = 0;
  exchange(select_credit, &status);
  // After removal there is no card, so the exchange must fail.
  EXPECT_NE(status, 0u) << "no card, no exchange";
  EXPECT_EQ(polls(3), (std::vector<uint32_t>{0, 0, 1}));
}

struct PollCase {
  const char *insert;
  const char *remove;
  std::vector<uint32_t> seen;
};

class PollCounts : public SmartCardLibrary, public testing::WithParamInterface<PollCase> {};

TEST_P(PollCounts, FollowTheEnvironment) {
  setenv("SMARTCARD_INSERT_POLLS", GetParam().insert, 1);
  setenv("SMARTCARD_REMOVE_POLLS", GetParam().remove, 1);
  open_smart_card_reader();
  EXPECT_EQ(polls(static_cast<int>(GetParam().seen.size())), GetParam().seen);
}

INSTANTIATE_TEST_SUITE_P(Reader, PollCounts,
                         testing::Values(PollCase{"0", "0", {1, 0, 1, 0}}, PollCase{"1", "3", {0, 1, 1, 1, 1, 0, 0, 1}},
                                         PollCase{"junk", "", {0, 0, 1, 1, 0}}));

TEST_F(SmartCardLibrary, ApduExchangesReachTheCardAndRefuseSmallBuffers) {
  setenv("SMARTCARD_INSERT_POLLS", "0", 1);
  open_smart_card_reader();
  ASSERT_EQ(lib.CheckConnect(), 1u);
  // Four bytes are too few for the FCI, so SendApduOut must fail. SendApduIn returns only the
  // status word.
  uint8_t response[4];
  uint32_t length = sizeof response;
  EXPECT_NE(lib.SendApduOut(select_credit.data(), static_cast<uint32_t>(select_credit.size()), response, &length), 0u);
  uint16_t sw = 0;
  ASSERT_EQ(lib.SendApduIn(select_credit.data(), static_cast<uint32_t>(select_credit.size()), &sw), 0u);
  EXPECT_EQ(sw, 0x9000);
  EXPECT_EQ(exchange(get_pin_tries), (Bytes{0x9F, 0x17, 0x01, 0x03, 0x90, 0x00}));
  uint8_t atr[4];
  uint32_t atr_length = 0;
  EXPECT_NE(lib.Atr(atr, &atr_length, sizeof atr), 0u) << "ATR longer than the buffer";
}

TEST_F(SmartCardLibrary, CardProfileComesFromTheEnvironment) {
  setenv("SMARTCARD_INSERT_POLLS", "0", 1);
  // CARD_PROFILES_DIR supplies the profile folder. This profile answers get_pin_tries with 0x00
  // where the default card gives 0x03.
  setenv("SMARTCARD_CARD", CARD_PROFILES_DIR "/pin_blocked.json", 1);
  open_smart_card_reader();
  lib.CheckConnect();
  exchange(select_credit);
  EXPECT_EQ(exchange(get_pin_tries), (Bytes{0x9F, 0x17, 0x01, 0x00, 0x90, 0x00}));
  lib.CloseReader();
  setenv("SMARTCARD_CARD", "/nonexistent/card.json", 1);
  // A profile file that cannot be read makes OpenReader fail, and no card ever appears.
  EXPECT_NE(lib.OpenReader("Virtual EMV Reader 0", ""), 0u);
  EXPECT_EQ(lib.CheckConnect(), 0u);
}

TEST_F(SmartCardLibrary, ComPortReaderReadsTheStripeAndEjects) {
  ASSERT_EQ(lib.OpenReader("Reader 1", "COM3"), 0u);
  EXPECT_EQ(lib.TakeCard(0), 0u);
  EXPECT_EQ(polls(3), (std::vector<uint32_t>{0, 0, 1}));
  uint8_t buffer[SMARTCARD_BUFFER_SIZE] = {};
  uint32_t count = sizeof buffer;
  ASSERT_EQ(lib.GetMagData(buffer, &count), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), count), track1 + "\r" + track2);
  char text[SMARTCARD_BUFFER_SIZE] = {};
  // The track calls return nonzero on success, unlike GetMagData, which returns 0.
  ASSERT_NE(lib.GetTrack1(text, sizeof text), 0u);
  EXPECT_EQ(std::string(text), track1);
  ASSERT_NE(lib.GetTrack2(text, sizeof text), 0u);
  EXPECT_EQ(std::string(text), track2);
  lib.EjectCard();
  // After EjectCard no card is in, and the next one comes after the usual two empty polls.
  EXPECT_EQ(lib.GetCardOut(), 1u);
  EXPECT_EQ(polls(3), (std::vector<uint32_t>{0, 0, 1}));
}

TEST_F(SmartCardLibrary, StripeAndTracksNeverOverrunTheCallersBuffer) {
  setenv("SMARTCARD_INSERT_POLLS", "0", 1);
  ASSERT_EQ(lib.OpenReader("Reader 1", "COM3"), 0u);
  lib.CheckConnect();
  uint8_t buffer[16];
  // 0xEE marks bytes the library must leave untouched; buffer[10] checks the first byte past
  // count.
  std::memset(buffer, 0xEE, sizeof buffer);
  uint32_t count = 10;
  EXPECT_EQ(lib.GetMagData(buffer, &count), uint32_t{SMARTCARD_MAG_OK_PARTIAL});
  EXPECT_EQ(count, 10u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), 10), track1.substr(0, 10));
  EXPECT_EQ(buffer[10], 0xEE);
  char text[8];
  std::memset(text, 'x', sizeof text);
  // Eight bytes hold seven characters plus the terminator.
  EXPECT_NE(lib.GetTrack1(text, sizeof text), 0u);
  EXPECT_EQ(std::string(text), track1.substr(0, 7));
  EXPECT_EQ(lib.GetTrack2(text, 0), 0u);
}

TEST_F(SmartCardLibrary, StripeNeedsTheComPortReaderAndACard) {
  ASSERT_EQ(lib.OpenReader("Reader 1", "COM3"), 0u);
  uint8_t buffer[SMARTCARD_BUFFER_SIZE];
  uint32_t count = sizeof buffer;
  char text[SMARTCARD_BUFFER_SIZE];
  // Before a card has arrived, the low byte of the status is nonzero.
  EXPECT_NE(lib.GetMagData(buffer, &count) & 0xFF, 0u) << "no card yet";
  EXPECT_EQ(lib.GetTrack1(text, sizeof text), 0u);
  lib.CloseReader();
  setenv("SMARTCARD_INSERT_POLLS", "0", 1);
  open_smart_card_reader();
  lib.CheckConnect();
  count = sizeof buffer;
  const uint32_t status = lib.GetMagData(buffer, &count) & 0xFF;
  // A smart-card reader never gives either stripe success status.
  EXPECT_TRUE(status != SMARTCARD_MAG_OK && status != SMARTCARD_MAG_OK_PARTIAL);
  EXPECT_EQ(lib.GetTrack2(text, sizeof text), 0u);
}

TEST_F(SmartCardLibrary, SurvivesRepeatedOpenAndCloseCycles) {
  setenv("SMARTCARD_INSERT_POLLS", "0", 1);
  for (int cycle = 0; cycle < 3; ++cycle) {
    open_smart_card_reader();
    EXPECT_EQ(lib.CheckConnect(), 1u);
    EXPECT_EQ(status_word(exchange(select_credit)), 0x9000);
    lib.CloseReader();
    // Once closed, the reader reports no card, and exchanges fail.
    EXPECT_EQ(lib.CheckConnect(), 0u);
    uint32_t status = 0;
    exchange(select_credit, &status);
    EXPECT_NE(status, 0u);
  }
}

TEST_F(SmartCardLibrary, WaitConnectWaitsForTheInsertion) {
  open_smart_card_reader();
  // A zero wait answers 0 before the card's two empty polls have passed, while a 2000 wait sees
  // the insertion.
  EXPECT_EQ(lib.WaitConnect(0), 0u);
  EXPECT_EQ(lib.WaitConnect(2000), 1u);
}

// The console's pattern: open and close on one thread while another polls
// and exchanges APDUs.
TEST_F(SmartCardLibrary, ConcurrentPollingAndExchangesDuringOpenAndClose) {
  // INSERT_POLLS 0 makes a card appear at the worker's first poll after each open. REMOVE_POLLS 5
  // keeps it present for several more polls, so exchanges overlap the 200 open and close cycles.
  // The test checks only that this ends without crashing or hanging.
  setenv("SMARTCARD_INSERT_POLLS", "0", 1);
  setenv("SMARTCARD_REMOVE_POLLS", "5", 1);
  std::atomic<bool> stop{false};
  std::thread worker([&] {
    while (!stop) {
      if (lib.CheckConnect()) exchange(select_credit);
    }
  });
  for (int cycle = 0; cycle < 200; ++cycle) {
    open_smart_card_reader();
    lib.CloseReader();
  }
  // stop is atomic so the worker sees it. The join comes before TearDown closes the reader.
  stop = true;
  worker.join();
}

}  // namespace
