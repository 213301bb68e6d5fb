// The card's answers to single commands: selection, records, GET DATA,
// GET CHALLENGE and the status words of refused commands.
#include <gtest/gtest.h>

#include "tests/card/card_test_support.h"

namespace {

using namespace card_test;
using emv::card::VirtualCard;

// SELECT by name (P1 04) of the 14-byte directory name, with Le 00.
const std::string select_pse = "00A404000E315041592E5359532E444446303100";
// SELECT of the 7-byte AID F0000000011010, the first application of the default and two_apps
// profiles.
const std::string select_credit = "00A4040007F000000001101000";
// PDOL 9F1A02 9F3704: country 0840, unpredictable number A1B2C3D4.
const std::string gpo = "80A80000088306" "0840A1B2C3D4" "00";
// CDOL1 data: amounts, country, TVR, currency, date, type, unpredictable number.
const std::string cdol1_data = "000000001000" "000000000000" "0840" "0000000000" "0840" "261212" "00" "A1B2C3D4";
// GENERATE AC with P1 80, asking for an ARQC; Lc 1D is the 29 bytes of cdol1_data
// (6+6+2+5+2+3+1+4).
const std::string generate_arqc = "80AE80001D" + cdol1_data + "00";

// One command and the status word it must get once the before commands have set the card's state.
struct StatusCase {
  const char *name;
  std::vector<std::string> before;  // commands sent first, whatever they answer
  std::string command;
  uint16_t sw;
};

// Prints the case name in gtest's parameter output.
void PrintTo(const StatusCase &c, std::ostream *os) { *os << c.name; }

class RefusedCommands : public testing::TestWithParam<StatusCase> {};

// Each case starts from a fresh default-profile card, so no state carries over between cases.
TEST_P(RefusedCommands, AnswerTheirStatusWord) {
  VirtualCard card(emv::card::default_profile());
  // The answers to the preparatory commands are not checked.
  for (const auto &c : GetParam().before) send_hex(card, c);
  EXPECT_EQ(send_hex(card, GetParam().command).sw, GetParam().sw);
}

// Wrong lengths or missing data give 6700, bad P1/P2 6A86, commands out of order 6985, and an
// unknown class 6E00. An unknown instruction gives 6D00, a missing application or file 6A82, a
// missing record 6A83 and an unknown GET DATA tag 6A88. Each case name becomes a test name, so
// names must be unique.
INSTANTIATE_TEST_SUITE_P(
    Card, RefusedCommands,
    testing::Values(
        StatusCase{"select_unknown_aid", {}, "00A4040007F000000009999900", 0x6A82},
        StatusCase{"select_not_by_name", {}, "00A4000007F000000001101000", 0x6A86},
        StatusCase{"select_bad_occurrence", {}, "00A4040407F000000001101000", 0x6A86},
        StatusCase{"select_name_of_17_bytes", {}, "00A4040011F000000001101000000000000000000000", 0x6700},
        StatusCase{"read_record_before_select", {}, "00B2010C00", 0x6985},
        StatusCase{"read_pse_past_last_entry", {select_pse}, "00B2020C00", 0x6A83},
        StatusCase{"read_pse_other_file", {select_pse}, "00B2011400", 0x6A82},
        StatusCase{"read_record_zero", {select_credit}, "00B2000C00", 0x6A86},
        StatusCase{"read_record_not_by_number", {select_credit}, "00B2010800", 0x6A86},
        StatusCase{"read_missing_record", {select_credit}, "00B2030C00", 0x6A83},
        StatusCase{"read_missing_file", {select_credit}, "00B2011C00", 0x6A82},
        StatusCase{"read_record_with_data", {select_credit}, "00B2010C0101", 0x6700},
        StatusCase{"gpo_before_select", {}, gpo, 0x6985},
        StatusCase{"gpo_with_pse_selected", {select_pse}, gpo, 0x6985},
        StatusCase{"gpo_twice", {select_credit, gpo}, gpo, 0x6985},
        StatusCase{"gpo_pdol_data_short", {select_credit}, "80A80000078305" "0840A1B2C3" "00", 0x6700},
        StatusCase{"gpo_pdol_data_long", {select_credit}, "80A80000098307" "0840A1B2C3D4EE" "00", 0x6700},
        StatusCase{"gpo_without_template_83", {select_credit}, "80A80000088406" "0840A1B2C3D4" "00", 0x6700},
        StatusCase{"gpo_template_length_overruns", {select_credit}, "80A80000088307" "0840A1B2C3D4" "00", 0x6700},
        StatusCase{"gpo_p1_not_zero", {select_credit}, "80A80100088306" "0840A1B2C3D4" "00", 0x6A86},
        StatusCase{"get_data_before_select", {}, "80CA9F3600", 0x6985},
        StatusCase{"get_data_unknown_tag", {select_credit}, "80CA9F4F00", 0x6A88},
        StatusCase{"get_challenge_p1", {}, "0084010000", 0x6A86},
        StatusCase{"get_challenge_with_data", {}, "008400000101", 0x6700},
        StatusCase{"verify_bad_qualifier", {select_credit}, "0020008108241234FFFFFFFFFF", 0x6A86},
        StatusCase{"verify_block_of_7_bytes", {select_credit}, "0020008007241234FFFFFFFF", 0x6700},
        StatusCase{"verify_malformed_block", {select_credit}, "0020008008341234FFFFFFFFFF", 0x6A80},
        StatusCase{"verify_before_select", {}, "0020008008241234FFFFFFFFFF", 0x6985},
        StatusCase{"internal_authenticate_before_gpo", {select_credit}, "0088000004A1B2C3D400", 0x6985},
        StatusCase{"internal_authenticate_without_data", {select_credit, gpo}, "0088000000", 0x6700},
        StatusCase{"generate_ac_before_gpo", {select_credit}, generate_arqc, 0x6985},
        StatusCase{"generate_ac_rfu_type", {select_credit, gpo}, "80AEC0001D" + cdol1_data + "00", 0x6A86},
        StatusCase{"generate_ac_rfu_bits", {select_credit, gpo}, "80AE84001D" + cdol1_data + "00", 0x6A86},
        StatusCase{"generate_ac_cdol_data_short", {select_credit, gpo},
                   "80AE80001C" + cdol1_data.substr(2) + "00", 0x6700},
        StatusCase{"external_authenticate_before_generate_ac", {select_credit, gpo},
                   "008200000A993680ED37FC095330 30", 0x6985},
        StatusCase{"external_authenticate_short", {select_credit, gpo, generate_arqc},
                   "0082000008993680ED37FC0953", 0x6700},
        StatusCase{"class_unknown", {}, "10A4040007F000000001101000", 0x6E00},
        StatusCase{"proprietary_command_in_iso_class", {select_credit, gpo}, "00AE80001D" + cdol1_data + "00",
                   0x6E00},
        StatusCase{"iso_command_in_proprietary_class", {}, "80A4040007F000000001101000", 0x6E00},
        StatusCase{"instruction_unknown", {}, "00FF000000", 0x6D00},
        StatusCase{"header_truncated", {}, "00A404", 0x6700},
        StatusCase{"lc_beyond_data", {}, "00A4040007F0000000", 0x6700}),
    [](const auto &info) { return std::string(info.param.name); });

// In the PSE of two_apps, record n of SFI 1 lists the nth application with its AID (4F) and
// priority (87); record 3 lies beyond the last entry.
TEST(CardSelection, PseAnswersItsFciAndOneDirectoryEntryPerApplication) {
  VirtualCard card(profile("two_apps"));
  auto fci = send_hex(card, select_pse);
  ASSERT_EQ(fci.sw, 0x9000);
  EXPECT_EQ(find(fci.data, 0x84), hex("315041592E5359532E4444463031"));
  EXPECT_EQ(find(fci.data, 0x88), hex("01"));
  const std::pair<const char *, const char *> entries[] = {{"F0000000011010", "01"}, {"F0000000012010", "02"}};
  for (size_t i = 0; i < std::size(entries); ++i) {
    auto record = send(card, emv::read_record(1, static_cast<uint8_t>(i + 1)));
    ASSERT_EQ(record.sw, 0x9000);
    EXPECT_EQ(record.data[0], 0x70);
    EXPECT_EQ(find(record.data, 0x4F), hex(entries[i].first));
    EXPECT_EQ(find(record.data, 0x87), hex(entries[i].second));
  }
  EXPECT_EQ(send(card, emv::read_record(1, 3)).sw, 0x6A83);
}

TEST(CardSelection, ApplicationFciCarriesLabelPriorityPdolLanguageAndIssuerData) {
  VirtualCard card(emv::card::default_profile());
  auto fci = send_hex(card, select_credit);
  ASSERT_EQ(fci.sw, 0x9000);
  EXPECT_EQ(fci.data[0], 0x6F);
  EXPECT_EQ(find(fci.data, 0x84), hex("F0000000011010"));
  EXPECT_EQ(find(fci.data, 0x50), Bytes({'T', 'E', 'S', 'T', ' ', 'C', 'R', 'E', 'D', 'I', 'T'}));
  EXPECT_EQ(find(fci.data, 0x87), hex("01"));
  // The PDOL asks for 9F1A (2 bytes) and 9F37 (4 bytes), which is why the GPO data is six bytes
  // long.
  EXPECT_EQ(find(fci.data, 0x9F38), hex("9F1A029F3704"));
  EXPECT_EQ(find(fci.data, 0x5F2D), Bytes({'e', 'n'}));
  EXPECT_FALSE(find(fci.data, 0xBF0C).empty());
}

// The 5-byte RID matches both applications. Passing true asks for the next occurrence, and once
// past the last match the card answers 6A82.
TEST(CardSelection, PartialNameSelectsEachMatchingApplicationInTurn) {
  VirtualCard card(profile("two_apps"));
  const Bytes rid = hex("F000000001");
  EXPECT_EQ(find(send(card, emv::select_by_name(rid)).data, 0x84), hex("F0000000011010"));
  EXPECT_EQ(find(send(card, emv::select_by_name(rid, true)).data, 0x84), hex("F0000000012010"));
  EXPECT_EQ(send(card, emv::select_by_name(rid, true)).sw, 0x6A82);
}

TEST(CardSelection, CardWithoutPseRefusesItButSelectsByAid) {
  VirtualCard card(profile("sda"));
  EXPECT_EQ(send_hex(card, select_pse).sw, 0x6A82);
  EXPECT_EQ(send_hex(card, select_credit).sw, 0x9000);
}

// AFL 08010202 10010200 covers SFI 1 records 1 to 2, both used for offline authentication, and SFI
// 2 records 1 to 2, none used for it. SFI 1 record 2 holds the PAN and CDOL1.
TEST(CardProcessing, GpoAnswersFormat2WithAipAndAflAndRecordsFollowTheAfl) {
  VirtualCard card(emv::card::default_profile());
  send_hex(card, select_credit);
  auto answer = send_hex(card, gpo);
  ASSERT_EQ(answer.sw, 0x9000);
  EXPECT_EQ(answer.data[0], 0x77);
  EXPECT_EQ(find(answer.data, 0x82), hex("3D00"));
  EXPECT_EQ(find(answer.data, 0x94), hex("08010202 10010200"));
  auto record = send(card, emv::read_record(1, 2));
  ASSERT_EQ(record.sw, 0x9000);
  EXPECT_EQ(find(record.data, 0x5A), hex("9990010000000010"));
  // The CDOL1 tags and lengths are the fields cdol1_data is built from, in the same order.
  EXPECT_EQ(find(record.data, 0x8C), hex("9F02069F03069F1A0295055F2A029A039C019F3704"));
}

// The ATC (9F36) is read before and after each GENERATE AC: 0 then 1 in the first session, 1 then
// 2 in the second, so it rises by one per cryptogram.
TEST(CardProcessing, GetDataReportsCountersAndTheAtcRisesPerSession) {
  VirtualCard card(emv::card::default_profile());
  for (uint8_t session = 0; session < 2; ++session) {
    send_hex(card, select_credit);
    EXPECT_EQ(send_hex(card, "80CA9F3600").data, (Bytes{0x9F, 0x36, 0x02, 0x00, session}));
    send_hex(card, gpo);
    send_hex(card, generate_arqc);
    EXPECT_EQ(send_hex(card, "80CA9F3600").data, (Bytes{0x9F, 0x36, 0x02, 0x00, uint8_t(session + 1)}));
  }
  // GET DATA of 9F13 answers 0000 and of 9F17 answers 03, both unchanged by the two sessions.
  EXPECT_EQ(send_hex(card, "80CA9F1300").data, hex("9F13020000"));
  EXPECT_EQ(send_hex(card, "80CA9F1700").data, hex("9F170103"));
}

// reset drops both selection and GPO, so GPO needs a new SELECT, but the ATC of 1 survives.
TEST(CardProcessing, ResetForgetsSelectionButKeepsCounters) {
  VirtualCard card(emv::card::default_profile());
  send_hex(card, select_credit);
  send_hex(card, gpo);
  send_hex(card, generate_arqc);
  card.reset();
  EXPECT_EQ(send_hex(card, gpo).sw, 0x6985);
  send_hex(card, select_credit);
  EXPECT_EQ(send_hex(card, "80CA9F3600").data, hex("9F36020001"));
}

// Two GET CHALLENGE answers are each eight bytes long and differ from each other.
TEST(CardProcessing, GetChallengeGivesEightFreshBytes) {
  VirtualCard card(emv::card::default_profile());
  auto first = send_hex(card, "0084000000");
  auto second = send_hex(card, "0084000000");
  EXPECT_EQ(first.sw, 0x9000);
  EXPECT_EQ(first.data.size(), 8u);
  EXPECT_NE(first.data, second.data);
}

}  // namespace
