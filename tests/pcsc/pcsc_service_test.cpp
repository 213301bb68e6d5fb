// The PC/SC backend against the real service, with emv-vcard in the vpcd
// slot. Exits 77 (skipped) when no service lists the vpcd reader.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "libs/card/virtual_card.h"
#include "libs/pcsc/pcsc_reader.h"
#include "tests/pcsc/reading_commands.h"
#include "tests/pcsc/vcard_process.h"

namespace {

using emv::Bytes;
using pcsc_test::VcardProcess;
using namespace std::chrono_literals;

constexpr const char *slot = "Virtual PCD 00 00";
constexpr int skip = 77;

// Polls the way the console does, only faster, until presence is as wanted.
bool presence_becomes(emv::pcsc::PcscReader &reader, bool present, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (reader.card_present() == present) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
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
      empty_polls = reader.card_present() || emv::pcsc::find_reader_with_card() ? 0 : empty_polls + 1;
      if (empty_polls == 20) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  emv::pcsc::PcscReader reader;
};

TEST_F(PcscService, CardComesAndGoesWithEmvVcard) {
  EXPECT_FALSE(reader.card_present());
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
