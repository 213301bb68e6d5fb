// What a profile can make the card do wrong on purpose: canned answers to
// commands, raw bytes in records, cryptogram types it was not asked for.
#include <gtest/gtest.h>

#include "tests/card/card_test_support.h"

namespace {

using namespace card_test;
using emv::card::VirtualCard;

// SELECT by name (CLA 00, INS A4, P1 04) of the 7-byte AID F0000000011010, ending in Le 00.
const std::string select_credit = "00A4040007F000000001101000";
// GET PROCESSING OPTIONS whose template 83 carries 6 bytes of PDOL data, which the record test
// decodes as 9F1A 0840 and 9F37 A1B2C3D4.
const std::string gpo = "80A80000088306" "0840A1B2C3D4" "00";
// CDOL1 values in the order of terminal_data: 6+6+2+5+2+3+1+4 = 29 bytes, which is the 1D Lc of
// the GENERATE AC sent below.
const std::string cdol1_data = "000000001000" "000000000000" "0840" "0000000000" "0840" "261212" "00" "A1B2C3D4";

// The card sends `response` instead of its own answer to a command that starts with `command`, and
// `occurrence` picks which matching command since power-on, as the test below shows with 2.
emv::card::CannedAnswer canned(const char *command, const char *response, unsigned occurrence = 0) {
  return {hex(command), hex(response), occurrence};
}

TEST(HostileCard, CannedAnswersReplaceTheCardsOwnWhileItsStateMovesOn) {
  auto p = emv::card::default_profile();
  // "80A8" catches the GPO by its header alone, and "00B2010C" catches only the second READ RECORD
  // of record 1 in SFI 1 (P2 0C = 1 << 3 | 4).
  p.answers = {canned("80A8", "6985"), canned("00B2010C", "6A83", 2)};
  VirtualCard card(p);
  send_hex(card, select_credit);
  EXPECT_EQ(send_hex(card, gpo).sw, 0x6985);
  // The card did process the GET PROCESSING OPTIONS it refused to show.
  EXPECT_EQ(send_hex(card, "00B2010C00").sw, 0x9000);
  // The first read was the card's own answer, so this is occurrence 2 being replaced.
  EXPECT_EQ(send_hex(card, "00B2010C00").sw, 0x6A83);  // only the second such command
  EXPECT_EQ(send_hex(card, "00B2010C00").sw, 0x9000);
  // P1 80 asks for an ARQC, and its success after the canned 6985 shows that the refused GPO still
  // moved the card on.
  EXPECT_EQ(send_hex(card, "80AE80001D" + cdol1_data + "00").sw, 0x9000);
  // Occurrences count from power-on.
  card.reset();
  send_hex(card, select_credit);
  send_hex(card, gpo);
  EXPECT_EQ(send_hex(card, "00B2010C00").sw, 0x9000);
  EXPECT_EQ(send_hex(card, "00B2010C00").sw, 0x6A83);
}

TEST(HostileCard, AppendedBytesGoInsideTheRecordTemplate) {
  auto p = emv::card::default_profile();
  // 82 02 0000 is a whole TLV object (tag 82, length 2) added to the end of the first record's
  // template.
  p.applications[0].records[0].appended = hex("82020000");
  VirtualCard card(p);
  send_hex(card, select_credit);
  send_hex(card, gpo);
  const auto record = send_hex(card, "00B2010C00");
  std::vector<emv::Tlv> objects;
  ASSERT_TRUE(emv::tlv_decode(record.data, objects));
  ASSERT_EQ(objects.size(), 1u);
  // The appended object must be the last child of the one 70 template, not a second top-level
  // object.
  EXPECT_EQ(objects[0].children.back().tag, 0x82u);
  EXPECT_EQ(objects[0].children.back().value, hex("0000"));
}

TEST(HostileCard, TrailingBytesFollowTheRecordTemplateOutsideIt) {
  auto p = emv::card::default_profile();
  const Bytes signed_data = emv::card::static_data_to_authenticate(p.applications[0]);
  auto &layout = p.applications[0].records[0];
  layout.appended = hex("82020000");
  layout.trailing = hex("9F360200");
  VirtualCard card(p);
  send_hex(card, select_credit);
  send_hex(card, gpo);
  const Bytes answer = send_hex(card, "00B2010C00").data;
  size_t pos = 0, length = 0;
  uint32_t tag = 0;
  // Only the outer tag and length are parsed, so that the bytes after the template can be cut out
  // by position.
  ASSERT_TRUE(emv::tlv_read_tag(answer, pos, tag) && emv::tlv_read_length(answer, pos, length));
  EXPECT_EQ(tag, 0x70u);
  const Bytes value(answer.begin() + static_cast<long>(pos), answer.begin() + static_cast<long>(pos + length));
  EXPECT_EQ(Bytes(value.end() - 4, value.end()), layout.appended) << "append stays inside";
  // Everything from pos + length to the end is the trailing part, byte for byte.
  EXPECT_EQ(Bytes(answer.begin() + static_cast<long>(pos + length), answer.end()), layout.trailing);
  // Trailing bytes are no part of the record, so the signed data ignores them.
  layout.appended.clear();
  // signed_data was taken before either change, so with appended cleared but trailing still set,
  // equality shows trailing bytes leave the static data unchanged.
  EXPECT_EQ(emv::card::static_data_to_authenticate(p.applications[0]), signed_data);
}

// Each case can force the CID of the first or second GENERATE AC answer; first_request is the P1
// of the first command, and the answers are the CIDs the test expects.
struct ForcedCase {
  const char *name;
  std::optional<uint8_t> first_cid, second_cid;
  uint8_t first_request, first_answer;
  std::optional<uint8_t> second_answer;  // none: the second GENERATE AC is refused
};

// gtest prints the case name in failure messages instead of the struct's raw bytes.
void PrintTo(const ForcedCase &c, std::ostream *os) { *os << c.name; }

class ForcedCryptograms : public testing::TestWithParam<ForcedCase> {};

TEST_P(ForcedCryptograms, AnswerWhateverWasAsked) {
  const ForcedCase &c = GetParam();
  auto p = emv::card::default_profile();
  p.applications[0].first_cid = c.first_cid;
  p.applications[0].second_cid = c.second_cid;
  VirtualCard card(p);
  send_hex(card, select_credit);
  send_hex(card, gpo);
  auto cid_of = [](const emv::ResponseApdu &r) { return find(r.data, 0x9F27); };
  auto first = send(card, emv::generate_ac(c.first_request, hex(cdol1_data)));
  EXPECT_EQ(cid_of(first), Bytes{c.first_answer});
  // The second GENERATE AC always asks for a TC (40), with ARC 3030 placed before the CDOL1
  // values.
  auto second = send(card, emv::generate_ac(0x40, hex("3030" + cdol1_data)));
  if (c.second_answer)
    EXPECT_EQ(cid_of(second), Bytes{*c.second_answer});
  else
    EXPECT_EQ(second.sw, 0x6985);
}

// CIDs: 40 TC, 80 ARQC, 00 AAC, C0 the reserved type. A TC forced onto an ARQC request leaves the
// second round refused with 6985, while 88 lets it through to a TC.
INSTANTIATE_TEST_SUITE_P(
    Card, ForcedCryptograms,
    testing::Values(ForcedCase{"tc_to_an_arqc_request", 0x40, std::nullopt, 0x80, 0x40, std::nullopt},
                    ForcedCase{"advice_kept", 0x88, std::nullopt, 0x80, 0x88, 0x40},
                    ForcedCase{"arqc_to_the_second", std::nullopt, 0x80, 0x80, 0x80, 0x80},
                    ForcedCase{"reserved_type", 0xC0, std::nullopt, 0x00, 0xC0, std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
