// The PC/SC backend against the real service, with emv-vcard in the vpcd
// slot. Exits 77 (skipped) when no service lists the vpcd reader.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "libs/card/virtual_card.h"
#include "libs/pcsc/pcsc_reader.h"
#include "tests/pcsc/reading_commands.h"
#include "tests/pcsc/vcard_process.h"

namespace {

using emv::Bytes;
using emv::pcsc::Presence;
using pcsc_test::VcardProcess;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What "at once" means in these tests: far below the bounds of the calls,
// with room for a loaded machine and the sanitizers.
constexpr auto at_once = std::chrono::milliseconds(300);

constexpr const char *slot = "Virtual PCD 00 00";
constexpr int skip = 77;

// Polls the way the console does, only faster, until a card is in or out.
bool presence_becomes(emv::pcsc::PcscReader &reader, bool present, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    if ((reader.card_present() != Presence::absent) == present) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// Until the service itself (not the reader under test) sees the slot so.
bool service_sees_card(bool present, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    if (emv::pcsc::find_reader_with_card().has_value() == present) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// A call given up on may still be on its way back when the service wakes.
bool opens_within(emv::pcsc::PcscReader &reader, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!reader.open(slot)) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

template <typename Call>
Clock::duration time_of(Call call) {
  const auto start = Clock::now();
  call();
  return Clock::now() - start;
}

std::string status_word(const Bytes &response) {
  return response.size() < 2 ? "" : emv::to_hex(std::span(response).last(2));
}

class PcscService : public testing::Test {
 protected:
  // Each test inserts its own card into an empty slot: one inserted before
  // the service has settled on the last one gone would go unseen.
  void SetUp() override {
    ASSERT_TRUE(reader.open(slot));
    ASSERT_TRUE(slot_stays_empty(10s)) << "a card stays in " << slot;
  }

  // After a card vanished the service may report it a few times more.
  bool slot_stays_empty(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int empty_polls = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      empty_polls = reader.card_present() != Presence::absent || emv::pcsc::find_reader_with_card() ? 0 : empty_polls + 1;
      if (empty_polls == 20) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  emv::pcsc::PcscReader reader;
};

// A card taken out and another put in between two polls: the reader must not
// take the second for the first, or the console's removal wait never ends.
TEST_F(PcscService, CardSwappedBetweenPollsIsAnotherCard) {
  {
    VcardProcess first({});
    ASSERT_TRUE(presence_becomes(reader, true, 5s));
    EXPECT_EQ(reader.card_present(), Presence::present);
    first.signal(SIGTERM);
    ASSERT_EQ(first.exit_code(3s), 0);
  }
  ASSERT_TRUE(service_sees_card(false, 5s));
  VcardProcess second({});
  ASSERT_TRUE(service_sees_card(true, 5s));
  EXPECT_EQ(reader.card_present(), Presence::another_card);
  EXPECT_EQ(reader.card_present(), Presence::present);
  auto response = reader.transmit(pcsc_test::reading_commands().front().encode());
  ASSERT_TRUE(response);
  EXPECT_EQ(status_word(*response), "9000");
}

TEST_F(PcscService, CardComesAndGoesWithEmvVcard) {
  EXPECT_EQ(reader.card_present(), Presence::absent);
  EXPECT_FALSE(emv::pcsc::find_reader_with_card());
  {
    VcardProcess vcard({});
    ASSERT_TRUE(presence_becomes(reader, true, 5s));
    EXPECT_EQ(emv::pcsc::find_reader_with_card(), slot);
    EXPECT_EQ(reader.atr(), emv::card::default_profile().atr);
    auto response = reader.transmit(pcsc_test::reading_commands().front().encode());
    ASSERT_TRUE(response);
    EXPECT_EQ(status_word(*response), "9000");

    vcard.signal(SIGTERM);
    EXPECT_EQ(vcard.exit_code(3s), 0);
    EXPECT_TRUE(presence_becomes(reader, false, 5s));
  }
  EXPECT_FALSE(reader.transmit(pcsc_test::reading_commands().front().encode()));
  EXPECT_FALSE(reader.atr());
}

// Through the real service on T=0 (the default card's ATR offers nothing
// else), with the card splitting its answers as T=0 cards do.
TEST_F(PcscService, T0TransferGivesTheWholeResponses) {
  for (bool t0_transfer : {false, true}) {
    VcardProcess vcard(t0_transfer ? std::vector<std::string>{"--t0-transfer"} : std::vector<std::string>{});
    ASSERT_TRUE(presence_becomes(reader, true, 5s)) << t0_transfer;
    emv::card::VirtualCard whole(emv::card::default_profile());
    for (const auto &command : pcsc_test::reading_commands()) {
      const Bytes encoded = command.encode();
      auto response = reader.transmit(encoded);
      ASSERT_TRUE(response) << emv::to_hex(encoded);
      EXPECT_EQ(emv::to_hex(*response), emv::to_hex(whole.transmit(encoded))) << emv::to_hex(encoded);
    }
    vcard.signal(SIGTERM);
    EXPECT_EQ(vcard.exit_code(3s), 0);
    ASSERT_TRUE(presence_becomes(reader, false, 5s));
  }
}

TEST_F(PcscService, CardPulledOutMidTransactionFailsCleanlyAndTheNextOneWorks) {
  const auto commands = pcsc_test::reading_commands();
  {
    VcardProcess vcard({});
    ASSERT_TRUE(presence_becomes(reader, true, 5s));
    ASSERT_TRUE(reader.transmit(commands[0].encode()));
    vcard.signal(SIGKILL);  // no orderly goodbye
    vcard.exit_code(3s);
    // Whatever the service noticed by now, no command may pass as answered.
    bool failed = false;
    for (int i = 0; i < 100 && !failed; ++i) {
      failed = !reader.transmit(commands[2].encode());
      if (!failed) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(failed);
    EXPECT_TRUE(presence_becomes(reader, false, 5s));
  }
  VcardProcess again({});
  ASSERT_TRUE(presence_becomes(reader, true, 5s));
  auto response = reader.transmit(commands[2].encode());
  ASSERT_TRUE(response);
  EXPECT_EQ(status_word(*response), "9000");
}

// Runs scripts/pcscd.sh with args; true when it succeeded.
bool pcscd(const std::string &args) { return std::system((std::string(PCSCD_SCRIPT) + " " + args).c_str()) == 0; }

// The service failing under the reader: restarted, hung, killed. Only on a
// service that scripts/pcscd.sh started, never on one the machine runs.
class PcscServiceFaults : public PcscService {
 protected:
  void SetUp() override {
    if (!pcscd("pid >/dev/null")) GTEST_SKIP() << "the PC/SC service was not started by scripts/pcscd.sh";
    PcscService::SetUp();
  }
  void TearDown() override { pcscd("resume"); }
};

// The reader keeps polling while the service goes and comes back, and finds
// the next card without being opened again.
TEST_F(PcscServiceFaults, RestartedServiceIsFoundAgain) {
  {
    VcardProcess vcard({});
    ASSERT_TRUE(presence_becomes(reader, true, 5s));
    ASSERT_TRUE(pcscd("restart"));
    EXPECT_TRUE(presence_becomes(reader, false, 5s));
  }
  VcardProcess again({});
  ASSERT_TRUE(presence_becomes(reader, true, 10s));
  auto response = reader.transmit(pcsc_test::reading_commands().front().encode());
  ASSERT_TRUE(response);
  EXPECT_EQ(status_word(*response), "9000");
}

// The client library waits for a hung service without end, even for a poll
// that asks for no wait. Each call must still come back within its bound,
// and the reader must come back to life when the service does, or when a
// new one replaces it.
TEST_F(PcscServiceFaults, HungServiceHoldsNoCallPastItsBound) {
  const Bytes select = pcsc_test::reading_commands().front().encode();
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "hung, then killed and started anew" : "hung, then resumed");
    {
      VcardProcess vcard({});
      ASSERT_TRUE(presence_becomes(reader, true, 5s));
      ASSERT_TRUE(pcscd("pause 10"));
      Presence seen = Presence::present;
      // The first call waits out its bound; the rest are refused at once.
      EXPECT_LT(time_of([&] { seen = reader.card_present(); }), 1200ms);
      EXPECT_EQ(seen, Presence::absent);
      EXPECT_LT(time_of([&] { seen = reader.card_present(); }), at_once);
      EXPECT_LT(time_of([&] { EXPECT_FALSE(reader.transmit(select)); }), at_once);
      EXPECT_LT(time_of([&] { EXPECT_FALSE(emv::pcsc::find_reader_with_card()); }), 1200ms);
      if (killed) {
        ASSERT_TRUE(pcscd("crash"));
        ASSERT_TRUE(pcscd("start"));
      } else {
        ASSERT_TRUE(pcscd("resume"));
        ASSERT_TRUE(presence_becomes(reader, true, 5s));
        auto response = reader.transmit(select);
        ASSERT_TRUE(response);
        EXPECT_EQ(status_word(*response), "9000");
      }
    }
    ASSERT_TRUE(presence_becomes(reader, false, 10s));
  }
  VcardProcess after({});
  ASSERT_TRUE(presence_becomes(reader, true, 10s));
}

// The console closes the reader on its own thread while the worker may be in
// a call to a hung service: that call must end at once, and closing must
// not wait for the service either.
TEST_F(PcscServiceFaults, ClosingEndsACallToAHungServiceAtOnce) {
  const Bytes select = pcsc_test::reading_commands().front().encode();
  const std::vector<std::pair<const char *, std::function<void()>>> calls = {
      {"poll", [&] { EXPECT_EQ(reader.card_present(), Presence::absent); }},
      {"exchange", [&] { EXPECT_FALSE(reader.transmit(select)); }},
  };
  VcardProcess vcard({});
  for (const auto &[name, call] : calls) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(opens_within(reader, 3s));
    ASSERT_TRUE(presence_becomes(reader, true, 5s));
    ASSERT_TRUE(pcscd("pause 10"));
    Clock::time_point returned;
    std::thread worker([&] {
      call();
      returned = Clock::now();
    });
    std::this_thread::sleep_for(300ms);
    Clock::time_point closed;
    EXPECT_LT(time_of([&] { reader.close(); }), at_once);
    closed = Clock::now();
    worker.join();
    EXPECT_LT(returned - closed, at_once);
    EXPECT_FALSE(reader.is_open());
    ASSERT_TRUE(pcscd("resume"));
  }
  // Once the service answers again, the reader opens as before.
  ASSERT_TRUE(opens_within(reader, 3s));
  EXPECT_TRUE(presence_becomes(reader, true, 5s));
}

TEST(PcscReaders, UnknownReaderIsNotOpened) {
  emv::pcsc::PcscReader reader;
  EXPECT_FALSE(reader.open("No Such Reader 00 00"));
  EXPECT_FALSE(reader.is_open());
  EXPECT_FALSE(emv::pcsc::find_reader("No Such Reader"));
  EXPECT_EQ(emv::pcsc::find_reader("Virtual PCD"), slot);
  EXPECT_EQ(emv::pcsc::find_reader(""), slot);
}

}  // namespace

int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  if (!emv::pcsc::find_reader(slot)) {
    std::fprintf(stderr, "no PC/SC service listing \"%s\": skipped (scripts/pcscd.sh start)\n", slot);
    return skip;
  }
  return RUN_ALL_TESTS();
}
