// The card channel and application selection against scripted cards.
#include "kernel_test_support.h"
#include "libs/emv_ker/app_selection.h"
#include "libs/emv_ker/card_commands.h"
#include "libs/emv_ker/result_codes.h"
#include "libs/emv_ker/transaction.h"

namespace emv::kernel::test {
namespace {

// Select answers 6110, so the channel fetches 0x10 bytes with GET RESPONSE. That answer ends in
// 6104, so it fetches 4 more, and the reply joins both data parts under the final 9000.
TEST(CardChannel, CollectsChainedAnswersAndRepeatsWithTheRightLe) {
  StepHarness h({{"00A4", "6110"},
                 {"00C0000010", "00112233445566778899AABBCCDDEEFF6104"},
                 {"00C0000004", "CAFEBABE9000"}});
  CardReply reply;
  ASSERT_TRUE(command::select(h.card, hex("A0000000031010"), false, reply));
  EXPECT_EQ(reply.sw, 0x9000);
  EXPECT_EQ(to_hex(reply.data), "00112233445566778899AABBCCDDEEFFCAFEBABE");

  // 6C05 makes the channel repeat the same READ RECORD with Le set to 05 instead of failing, and
  // the reply keeps only the data, without the 9000.
  StepHarness wrong_le({{"00B2010C00", "6C05"}, {"00B2010C05", "70035A01119000"}});
  ASSERT_TRUE(command::read_record(wrong_le.card, 1, 1, reply));
  EXPECT_EQ(to_hex(reply.data), "70035A0111");
}

TEST(CardChannel, RefusesAnswersThatAreNoResponse) {
  // One byte cannot hold both SW1 and SW2, so the answer is refused.
  StepHarness one_byte({{"00A4", "90"}});
  CardReply reply;
  EXPECT_FALSE(command::select(one_byte.card, hex("A0000000031010"), false, reply));

  // An empty answer counts as no response, so select fails.
  StepHarness gone({{"00A4", ""}});
  EXPECT_FALSE(command::select(gone.card, hex("A0000000031010"), false, reply));

  // A card that chains for ever is cut off instead of holding the kernel.
  std::vector<Exchange> endless{{"00A4", "6101"}};
  // Sixteen GET RESPONSE steps follow the first 6101, and each of them asks for more again.
  for (int i = 0; i < 16; ++i) endless.push_back({"00C0000001", "006101"});
  StepHarness chaining(endless);
  EXPECT_FALSE(command::select(chaining.card, hex("A0000000031010"), false, reply));
  // All seventeen scripted exchanges were used before select gave up.
  EXPECT_EQ(chaining.transport.remaining(), 0u);
}

// Builds an FCI template 6F holding the DF name 84 and the proprietary template A5. Both arguments
// and the result are hex text.
std::string fci(std::string_view df_name, std::string_view proprietary = "") {
  return tlv(0x6F, tlv(0x84, df_name) + tlv(0xA5, proprietary));
}

// Its A5 carries 88 = 01, so the directory is read from SFI 1, whose READ RECORD P2 is (1 << 3) |
// 4 = 0C.
const std::string kPseFci = fci(ascii("1PAY.SYS.DDF01"), tlv(0x88, "01")) + "9000";
// 0E is 14, the length of the ASCII directory name.
const std::string kPseSelect = "00A404000E" + ascii("1PAY.SYS.DDF01");

// One directory entry 61, holding AID 4F, label 50 and priority indicator 87.
std::string directory_entry(std::string_view aid, std::string_view priority) {
  return tlv(0x61, tlv(0x4F, aid) + tlv(0x50, ascii("APP")) + tlv(0x87, priority));
}

uint32_t g_sel_app_count = 0;
uint8_t g_sel_app_answer = 0;
// SEL_APP callback: records how many candidates the kernel offered and answers with the index the
// test put in g_sel_app_answer.
uint8_t record_sel_app(uint32_t count, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
  g_sel_app_count = count;
  return g_sel_app_answer;
}

TEST(ApplicationSelection, DirectoryCandidatesAreOrderedAndTheCardholderChooses) {
  // Priorities are 02, 01 and 03. The last AID is not in the terminal's list, so only two
  // candidates remain.
  std::string record = tlv(0x70, directory_entry("A0000000031010", "02") + directory_entry("F0000000011010", "01") +
                                     directory_entry("A0000000999999", "03"));
  // Record 2 answers 6A83, which ends the directory read, and the only final SELECT goes to the
  // candidate the cardholder picks.
  StepHarness h({{kPseSelect, kPseFci},
                 {"00B2010C", record + "9000"},
                 {"00B2020C", "6A83"},
                 {"00A4040007A0000000031010", fci("A0000000031010", tlv(0x50, ascii("APP"))) + "9000"}});
  h.callbacks.slots[EMV_CB_SEL_APP] = reinterpret_cast<void *>(record_sel_app);
  g_sel_app_count = 0;
  g_sel_app_answer = 1;
  std::vector<Candidate> candidates;
  ASSERT_EQ(build_candidate_list(h.ctx, candidates), Flow::Continue);
  ASSERT_EQ(candidates.size(), 2u);  // the third is not supported by the terminal
  // Priority 01 sorts ahead of 02, so F0000000011010 comes first.
  EXPECT_EQ(to_hex(candidates[0].adf_name), "F0000000011010");
  // Starts at 9 so that the test shows final_selection writes the index.
  size_t chosen = 9;
  ASSERT_EQ(final_selection(h.ctx, candidates, chosen), Flow::Continue);
  // Two candidates were offered, and answer 1 picks candidates[1], A0000000031010, whose FCI then
  // fills 4F and 50.
  EXPECT_EQ(g_sel_app_count, 2u);
  EXPECT_EQ(chosen, 1u);
  EXPECT_EQ(h.get(0x4F), "A0000000031010");
  // The card's FCI holds no 9F09, so this value comes from the terminal side.
  EXPECT_EQ(h.get(0x9F09), "008C");
  EXPECT_EQ(h.get(0x50), ascii("APP"));
}

TEST(ApplicationSelection, WithoutDirectoryTheAidListIsTriedWithPartialSelection) {
  // With no directory (6A82), each terminal AID is selected in turn. A0000000031010 is absent, and
  // F0000000011010 answers a longer DF name, so the next occurrence is asked with P2 02. That one
  // answers 6283 and is left out, and 6A82 ends the search.
  StepHarness h({{kPseSelect, "6A82"},
                 {"00A4040007A0000000031010", "6A82"},
                 {"00A4040007F0000000011010", fci("F000000001101001") + "9000"},
                 {"00A4040207F0000000011010", fci("F000000001101002") + "6283"},
                 {"00A4040207F0000000011010", "6A82"},
                 {"00A4040008F000000001101001", fci("F000000001101001") + "9000"}});
  h.callbacks.slots[EMV_CB_SEL_APP] = reinterpret_cast<void *>(record_sel_app);
  g_sel_app_count = 0;
  std::vector<Candidate> candidates;
  ASSERT_EQ(build_candidate_list(h.ctx, candidates), Flow::Continue);
  ASSERT_EQ(candidates.size(), 1u);  // the blocked one (6283) is left out
  size_t chosen = 0;
  ASSERT_EQ(final_selection(h.ctx, candidates, chosen), Flow::Continue);
  EXPECT_EQ(g_sel_app_count, 0u) << "one candidate without confirmation needs no cardholder";
  // Final selection used the card's full DF name (length 08), while 9F06 keeps the terminal's
  // shorter AID.
  EXPECT_EQ(h.get(0x4F), "F000000001101001");
  EXPECT_EQ(h.get(0x9F06), "F0000000011010");
}

TEST(ApplicationSelection, ARefusedFinalSelectMovesToTheNextCandidate) {
  StepHarness h({{"00A4040007F0000000011010", "6A82"},
                 {"00A4040007A0000000031010", fci("A0000000031010") + "9000"}});
  // The list is built by hand, each candidate with a priority and a pointer into the terminal's
  // AID table.
  std::vector<Candidate> candidates{{hex("F0000000011010"), 1, &h.setup.aids[1]},
                                    {hex("A0000000031010"), 2, &h.setup.aids[0]}};
  size_t chosen = 0;
  // 6A82 on the first candidate drops it from the list and the next one is selected, leaving one
  // candidate.
  ASSERT_EQ(final_selection(h.ctx, candidates, chosen), Flow::Continue);
  EXPECT_EQ(h.get(0x4F), "A0000000031010");
  EXPECT_EQ(candidates.size(), 1u);
}

// One table row: the card script, and the result code the kernel must end with.
struct SelectionEnd {
  const char *name;
  std::vector<Exchange> script;
  uint8_t result;
};

class ApplicationSelectionEnds : public ::testing::TestWithParam<SelectionEnd> {};

TEST_P(ApplicationSelectionEnds, WithTheRightCode) {
  StepHarness h(GetParam().script);
  std::vector<Candidate> candidates;
  size_t chosen = 0;
  // final_selection runs only when building the list did not already end the flow, since || stops
  // at the first true operand.
  bool ended = build_candidate_list(h.ctx, candidates) == Flow::End ||
               final_selection(h.ctx, candidates, chosen) == Flow::End;
  EXPECT_TRUE(ended);
  EXPECT_EQ(h.ctx.result, GetParam().result) << h.ctx.error;
  EXPECT_FALSE(h.ctx.error.empty());
  // Every scripted answer was asked for, so the kernel did not stop earlier than the script
  // expects.
  EXPECT_EQ(h.transport.remaining(), 0u);
}

// The rows cover a blocked or absent card, no supported AID, a directory naming only foreign AIDs,
// a lone candidate that refuses final SELECT, and a directory record 70FF that cannot be a
// complete template, after which the AID list is tried.
INSTANTIATE_TEST_SUITE_P(
    Table, ApplicationSelectionEnds,
    ::testing::Values(
        SelectionEnd{"CardBlocked", {{kPseSelect, "6A81"}}, result::kCardError},
        SelectionEnd{"CardGone", {{kPseSelect, ""}}, result::kCardError},
        SelectionEnd{"NothingSupported",
                     {{kPseSelect, "6A82"}, {"00A4040007A0", "6A82"}, {"00A4040007F0", "6A82"}},
                     result::kNotAccepted},
        SelectionEnd{"DirectoryWithForeignAppsOnly",
                     {{kPseSelect, kPseFci},
                      {"00B2010C", tlv(0x70, directory_entry("A0000000999999", "01")) + "9000"},
                      {"00B2020C", "6A83"},
                      {"00A4040007A0", "6A82"},
                      {"00A4040007F0", "6A82"}},
                     result::kNotAccepted},
        SelectionEnd{"OnlyCandidateRefusesFinalSelect",
                     {{kPseSelect, kPseFci},
                      {"00B2010C", tlv(0x70, directory_entry("A0000000031010", "01")) + "9000"},
                      {"00B2020C", "6A83"},
                      {"00A4040007A0000000031010", "6A82"}},
                     result::kNotAccepted},
        SelectionEnd{"MalformedDirectoryFallsBackToAids",
                     {{kPseSelect, kPseFci},
                      {"00B2010C", "70FF9000"},
                      {"00A4040007A0", "6A82"},
                      {"00A4040007F0", "6A82"}},
                     result::kNotAccepted}),
    [](const auto &info) { return info.param.name; });

int g_amount_asked = 0;
// GET_TR_DATA callback: counts its calls and copies all 17 bytes into out, whatever it is asked
// for.
uint8_t give_amount(uint32_t, uint8_t *out) {
  ++g_amount_asked;
  Bytes data = hex("0000084000000001000000000000000000");  // 100.00 USD
  std::copy(data.begin(), data.end(), out);
  return 0;
}

// One row: the exchanges after the first application's refused GPO, and the 4F, 50 and 9F38
// expected afterwards, with "" for an absent PDOL.
struct DroppedCase {
  const char *name;
  std::vector<Exchange> next;  // after the first application is dropped
  const char *aid, *label, *pdol;  // of the application that goes on
};

class ADroppedApplication : public ::testing::TestWithParam<DroppedCase> {};

// The first application has a PDOL asking for the amount, a language, a
// priority and proprietary data, and answers GET PROCESSING OPTIONS 6985.
TEST_P(ADroppedApplication, LeavesNothingOfItsSelectionToTheNext) {
  const DroppedCase &c = GetParam();
  std::string directory = tlv(0x70, directory_entry("A0000000031010", "01") + directory_entry("F0000000011010", "02") +
                                        directory_entry("F000000001101001", "03"));
  // This FCI sets 50, 87, 5F2D, 9F38 and a BF0C holding 5F50, and the tags that only it supplied
  // must read empty once it is dropped.
  std::string first = fci("A0000000031010", tlv(0x50, ascii("FIRST")) + tlv(0x87, "01") + tlv(0x5F2D, ascii("fr")) +
                                                tlv(0x9F38, "9F02069F1A02") + tlv(0xBF0C, tlv(0x5F50, ascii("first.test"))));
  // The PDOL asks for 9F02 (6 bytes) and 9F1A (2 bytes), so GPO carries 83 08 with Lc 0A:
  // 000000010000 then 0840. The card's 6985 drops the application.
  std::vector<Exchange> script{{kPseSelect, kPseFci},
                               {"00B2010C", directory + "9000"},
                               {"00B2020C", "6A83"},
                               {"00A4040007A0000000031010", first + "9000"},
                               {"80A800000A8308000000010000" "0840", "6985"}};
  // Each row's exchanges follow the refused GPO.
  script.insert(script.end(), c.next.begin(), c.next.end());
  StepHarness h(script);
  h.callbacks.slots[EMV_CB_GET_TR_DATA] = reinterpret_cast<void *>(give_amount);
  g_amount_asked = 0;
  bool have_transaction_data = false;
  // select_and_initiate covers both selection and GPO, and after the 6985 it goes on with the next
  // candidate.
  ASSERT_EQ(select_and_initiate(h.ctx, have_transaction_data), Flow::Continue) << h.ctx.error;
  EXPECT_EQ(h.transport.remaining(), 0u);
  EXPECT_EQ(h.get(0x4F), c.aid);
  EXPECT_EQ(h.get(0x50), ascii(c.label));
  EXPECT_EQ(h.get(0x9F38), c.pdol);
  for (uint32_t tag : {0x87u, 0x5F2Du, 0x5F50u}) EXPECT_EQ(h.get(tag), "") << tag_text(tag);
  // The amount is the terminal's: asked for once, it stays.
  EXPECT_EQ(g_amount_asked, 1);
  EXPECT_EQ(h.get(0x9F02), "000000010000");
}

// A format-2 GPO answer (77) with AIP 82 and AFL 94, shared by every row.
const std::string kGpoAnswer = tlv(0x77, tlv(0x82, "1980") + tlv(0x94, "08010100")) + "9000";

// NextWithoutPdol sends 83 00. NextWithAnotherPdol asks only for 9F02, giving 83 06 and Lc 08.
// NextRefusesFinalSelect moves on to the third, longer AID.
INSTANTIATE_TEST_SUITE_P(
    Table, ADroppedApplication,
    ::testing::Values(
        DroppedCase{"NextWithoutPdol",
                    {{"00A4040007F0000000011010", fci("F0000000011010", tlv(0x50, ascii("SECOND"))) + "9000"},
                     {"80A80000028300", kGpoAnswer}},
                    "F0000000011010", "SECOND", ""},
        DroppedCase{"NextWithAnotherPdol",
                    {{"00A4040007F0000000011010",
                      fci("F0000000011010", tlv(0x50, ascii("SECOND")) + tlv(0x9F38, "9F0206")) + "9000"},
                     {"80A80000088306000000010000", kGpoAnswer}},
                    "F0000000011010", "SECOND", "9F0206"},
        DroppedCase{"NextRefusesFinalSelect",
                    {{"00A4040007F0000000011010", "6A82"},
                     {"00A4040008F000000001101001", fci("F000000001101001", tlv(0x50, ascii("THIRD"))) + "9000"},
                     {"80A80000028300", kGpoAnswer}},
                    "F000000001101001", "THIRD", ""}),
    [](const auto &info) { return info.param.name; });

TEST(ApplicationSelection, OrderPutsApplicationsWithoutPriorityLast) {
  // Priorities are 00, 83, 01, 00. Both 00 entries go last and keep their order, so 03 and 02
  // lead.
  std::vector<Candidate> c{{hex("01"), 0x00, nullptr},
                           {hex("02"), 0x83, nullptr},
                           {hex("03"), 0x01, nullptr},
                           {hex("04"), 0x00, nullptr}};
  order_candidates(c);
  std::string order;
  for (const auto &candidate : c) order += to_hex(candidate.adf_name);
  EXPECT_EQ(order, "03020104");
}

std::string g_language;
uint32_t g_selected[4];
// SEL_LANG callback: records the capacity it was offered, writes EN and returns the length 2.
uint8_t record_language(uint32_t, uint8_t *lang, uint32_t capacity) {
  g_language = "cap" + std::to_string(capacity);
  lang[0] = 'E';
  lang[1] = 'N';
  return 2;
}
void record_selected(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  g_selected[0] = a, g_selected[1] = b, g_selected[2] = c, g_selected[3] = d;
}

TEST(ApplicationSelection, LanguageAndSelectedApplicationAreReported) {
  StepHarness h;
  h.set(0x4F, "A0000000031010");
  h.callbacks.slots[EMV_CB_SEL_LANG] = reinterpret_cast<void *>(record_language);
  h.callbacks.slots[EMV_CB_APP_SELECTED] = reinterpret_cast<void *>(record_selected);
  // 1 and 3 arrive as the first two values of the APP_SELECTED callback.
  language_and_account(h.ctx, 1, 3);
  EXPECT_EQ(to_hex(h.ctx.language), "454E");
  // The kernel offered room for exactly two language bytes.
  EXPECT_EQ(g_language, "cap2");
  EXPECT_EQ(g_selected[0], 1u);
  EXPECT_EQ(g_selected[1], 3u);
  EXPECT_EQ(g_selected[2], 7u);
}

}  // namespace
}  // namespace emv::kernel::test
