// Offline PIN verification: plaintext and enciphered, try counter, blocking.
#include <gtest/gtest.h>

#include "tests/card/card_test_support.h"

namespace {

using namespace card_test;
using emv::card::VirtualCard;

// VERIFY P2 qualifiers for an offline PIN in plaintext and in enciphered form.
constexpr uint8_t plaintext = 0x80, enciphered = 0x88;
// ISO format 2 PIN blocks: control 2, length 4, the digits, then F padding; the wrong block
// differs only in its last digit.
const Bytes good_block = hex("241234FFFFFFFFFF");
const Bytes wrong_block = hex("241235FFFFFFFFFF");

// 63Cx reports the tries left in the low nibble, e.g. 2 gives 0x63C2.
uint16_t tries_word(uint8_t n) { return static_cast<uint16_t>(0x63C0 | n); }

class PinCard : public testing::Test {
 protected:
  // Selects, runs GPO and reads every AFL record before each test, so VERIFY meets an initiated
  // application; the parameter lets BlockedPinCard swap the profile.
  explicit PinCard(emv::card::Profile p = emv::card::default_profile()) : card_(std::move(p)) {
    read_ = read_application(card_, hex("F0000000011010"));
  }
  uint16_t verify(uint8_t qualifier, const Bytes &data) { return send(card_, emv::verify(qualifier, data)).sw; }
  Bytes pin_try_counter() { return find(send(card_, emv::get_data(0x9F17)).data, 0x9F17); }
  Bytes challenge() { return send(card_, emv::get_challenge()).data; }
  // 7F ‖ PIN block ‖ challenge ‖ padding, enciphered with the ICC public key
  // (the card's own key pair stands in for the one a terminal recovers).
  Bytes encipher(const Bytes &block, const Bytes &unpredictable, uint8_t header = 0x7F) {
    // The profile's first application must carry an ICC key pair.
    const auto &key = *card_.profile().applications[0].icc_key;
    Bytes plain = concat({Bytes{header}, block, unpredictable});
    // Padding with 55 bytes up to the modulus length gives the length the card requires, as the
    // 6700 test below shows.
    plain.resize(key.modulus.size(), 0x55);
    return emv::rsa_public(key.modulus, key.public_exponent, plain);
  }

  VirtualCard card_;
  ReadApplication read_;
};

TEST_F(PinCard, PlaintextPinCountsWrongTriesAndResetsOnSuccess) {
  // The default profile starts with three tries, so one wrong block leaves 2.
  EXPECT_EQ(verify(plaintext, wrong_block), tries_word(2));
  EXPECT_EQ(pin_try_counter(), hex("02"));
  EXPECT_EQ(verify(plaintext, {}), tries_word(2)) << "VERIFY without data only reports";
  EXPECT_EQ(verify(plaintext, good_block), 0x9000);
  // A correct PIN restores the counter to 3.
  EXPECT_EQ(pin_try_counter(), hex("03"));
}

TEST_F(PinCard, ThirdWrongPinBlocksAndTheRightOneNoLongerHelps) {
  EXPECT_EQ(verify(plaintext, wrong_block), tries_word(2));
  EXPECT_EQ(verify(plaintext, wrong_block), tries_word(1));
  EXPECT_EQ(verify(plaintext, wrong_block), tries_word(0));
  // Once the counter is zero, even the right block gets 6983 and the counter stays 00.
  EXPECT_EQ(verify(plaintext, good_block), 0x6983);
  EXPECT_EQ(pin_try_counter(), hex("00"));
}

TEST_F(PinCard, PinOfOtherLengthIsWrong) {
  // Control 25 declares five digits, 12345, which do not match and cost a try like any wrong PIN.
  EXPECT_EQ(verify(plaintext, hex("2512345FFFFFFFFF")), tries_word(2));
}

TEST_F(PinCard, EncipheredPinDecipheredWithTheIccKey) {
  EXPECT_EQ(verify(enciphered, encipher(wrong_block, challenge())), tries_word(2));
  EXPECT_EQ(verify(enciphered, encipher(good_block, challenge())), 0x9000);
  EXPECT_EQ(pin_try_counter(), hex("03"));
}

TEST_F(PinCard, EncipheredPinNeedsItsOwnFreshChallenge) {
  EXPECT_EQ(verify(enciphered, encipher(good_block, hex("0102030405060708"))), 0x6985) << "no challenge asked";
  const Bytes unpredictable = challenge();
  EXPECT_EQ(verify(enciphered, encipher(good_block, hex("0102030405060708"))), 0x6A80) << "other challenge";
  const Bytes recorded = encipher(good_block, challenge());
  EXPECT_EQ(verify(enciphered, recorded), 0x9000);
  // The successful VERIFY used the challenge up, so a replay meets the same 6985 as no challenge
  // at all.
  EXPECT_EQ(verify(enciphered, recorded), 0x6985) << "replayed block";
}

TEST_F(PinCard, EncipheredBlockMustHaveHeaderAndModulusLength) {
  EXPECT_EQ(verify(enciphered, encipher(good_block, challenge(), 0x7E)), 0x6A80);
  // A fresh challenge makes the 6700 below come from the 8-byte length, not from a missing
  // challenge.
  challenge();
  EXPECT_EQ(verify(enciphered, hex("0102030405060708")), 0x6700);
  EXPECT_EQ(pin_try_counter(), hex("03")) << "malformed blocks cost no try";
}

class BlockedPinCard : public PinCard {
 protected:
  BlockedPinCard() : PinCard(profile("pin_blocked")) {}
};

TEST_F(BlockedPinCard, RefusesEveryVerifyAndReportsZeroTries) {
  EXPECT_EQ(pin_try_counter(), hex("00"));
  EXPECT_EQ(verify(plaintext, good_block), 0x6983);
  // Unlike on an unblocked card, a VERIFY without data is refused too.
  EXPECT_EQ(verify(plaintext, {}), 0x6983);
  EXPECT_EQ(verify(enciphered, encipher(good_block, challenge())), 0x6983);
}

}  // namespace
