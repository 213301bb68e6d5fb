// The virtual card as emv-vcard puts it into a vpcd slot: control messages,
// and the T=0 transfer checked against the reader side's T=0 rules.
#include <gtest/gtest.h>

#include <vector>

#include "libs/pcsc/t0_exchange.h"
#include "libs/vcard/card_front.h"
#include "tests/pcsc/reading_commands.h"

namespace {

using emv::Bytes;
using emv::vcard::CardFront;

Bytes message(emv::vcard::Control control) { return {static_cast<uint8_t>(control)}; }

CardFront front(bool t0_transfer) {
  return CardFront(emv::card::VirtualCard(emv::card::default_profile()), t0_transfer);
}

TEST(VcardControl, AtrIsTheProfilesAndPowerMessagesTakeNoAnswer) {
  auto card = front(false);
  EXPECT_EQ(card.answer(message(emv::vcard::Control::GetAtr)), emv::card::default_profile().atr);
  for (auto control : {emv::vcard::Control::PowerOff, emv::vcard::Control::PowerOn, emv::vcard::Control::Reset})
    EXPECT_FALSE(card.answer(message(control))) << static_cast<int>(control);
}

// The driver waits for an answer to every message that is not a control:
// each of these must get a status word, or the reader's transmit hangs.
TEST(VcardControl, MalformedCommandsAreAnsweredWrongLength) {
  const std::vector<std::pair<const char *, Bytes>> frames = {
      {"empty", {}},
      {"one byte, no control code", {0x03}},
      {"one byte, high", {0xFF}},
      {"two bytes", {0x00, 0xA4}},
      {"three bytes", {0x00, 0xA4, 0x04}},
      {"Lc beyond the data", {0x00, 0xA4, 0x04, 0x00, 0x07, 0xA0, 0x00}},
      {"data beyond Lc and Le", {0x00, 0xA4, 0x04, 0x00, 0x01, 0xA0, 0x00, 0x00, 0x00}},
      {"Lc zero", {0x00, 0xA4, 0x04, 0x00, 0x00, 0x00}},
  };
  for (bool t0_transfer : {false, true}) {
    auto card = front(t0_transfer);
    for (const auto &[name, frame] : frames)
      EXPECT_EQ(card.answer(frame), (Bytes{0x67, 0x00})) << name << (t0_transfer ? " (T=0)" : "");
    // and the card still works
    EXPECT_EQ(card.answer(message(emv::vcard::Control::GetAtr)), emv::card::default_profile().atr);
  }
}

TEST(VcardControl, ResetForgetsTheSelectedApplication) {
  auto card = front(false);
  const auto profile = emv::card::default_profile();
  const auto &aid = profile.applications.at(0).aid;
  const Bytes gpo = emv::get_processing_options(Bytes{0x83, 0x00}).encode();
  ASSERT_EQ(card.answer(emv::select_by_name(aid).encode())->back(), 0x00);
  card.answer(message(emv::vcard::Control::Reset));
  const Bytes after_reset = *card.answer(gpo);
  EXPECT_NE(emv::to_hex(after_reset).substr(emv::to_hex(after_reset).size() - 4), "9000");
}

TEST(VcardT0Transfer, ResetDropsDataWaitingForGetResponse) {
  auto card = front(true);
  const Bytes announced = *card.answer(emv::select_by_name(emv::card::default_profile().applications.at(0).aid).encode());
  ASSERT_EQ(announced.size(), 2u);
  ASSERT_EQ(announced[0], 0x61);
  card.answer(message(emv::vcard::Control::PowerOff));
  const Bytes fetched = *card.answer(Bytes{0x00, 0xC0, 0x00, 0x00, announced[1]});
  EXPECT_EQ(fetched.size(), 2u) << emv::to_hex(fetched);
}

// Through 61xx, GET RESPONSE and 6Cxx the reader side must end up with what
// the card answers in one piece: the same bytes, command for command.
TEST(VcardT0Transfer, ReaderRulesRebuildTheWholeResponses) {
  auto whole = front(false);
  auto t0 = front(true);
  int get_responses = 0, wrong_le = 0;
  auto raw = [&](std::span<const uint8_t> sent) -> std::optional<Bytes> {
    auto answer = t0.answer(sent);
    if (sent.size() > 1 && sent[1] == 0xC0) ++get_responses;
    if (answer && answer->size() == 2 && (*answer)[0] == 0x6C) ++wrong_le;
    return answer;
  };
  for (const auto &command : pcsc_test::reading_commands()) {
    const Bytes encoded = command.encode();
    const Bytes expected = *whole.answer(encoded);
    auto got = emv::pcsc::exchange_apdu(encoded, emv::pcsc::Protocol::T0, raw);
    ASSERT_TRUE(got) << emv::to_hex(encoded);
    EXPECT_EQ(emv::to_hex(*got), emv::to_hex(expected)) << emv::to_hex(encoded);
  }
  EXPECT_GT(get_responses, 0);
  EXPECT_GT(wrong_le, 0);
}

}  // namespace
