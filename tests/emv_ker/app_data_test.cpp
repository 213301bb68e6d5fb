// GET PROCESSING OPTIONS, the AFL and READ RECORD against scripted cards.
#include <cstring>

#include "kernel_test_support.h"
#include "libs/emv_ker/initiate.h"
#include "libs/emv_ker/read_records.h"
#include "libs/emv_ker/result_codes.h"
#include "libs/emv_ker/terminal_data.h"

namespace emv::kernel::test {
namespace {

TEST(Initiate, SendsPdolDataAndReadsBothResponseFormats) {
  // The PDOL asks for 9F1A (2 bytes) and 9F37 (4 bytes), so the command carries 83 06 with 0840
  // and 11223344. A format 1 answer packs AIP and AFL back to back in template 80.
  StepHarness format1({{"80A80000088306084011223344", tlv(0x80, "3D00" "08010200") + "9000"}});
  format1.set(0x9F38, "9F1A029F3704");
  ASSERT_EQ(initiate_application(format1.ctx), Initiation::Done);
  EXPECT_EQ(format1.get(0x82), "3D00");
  EXPECT_EQ(format1.get(0x94), "08010200");
  EXPECT_EQ(to_hex(format1.ctx.pdol_data), "084011223344");

  // Without a PDOL the command carries an empty 83 template (8300). Format 2 gives AIP and AFL as
  // separate tags inside template 77.
  StepHarness format2({{"80A80000028300", tlv(0x77, tlv(0x82, "1980") + tlv(0x94, "10010301")) + "9000"}});
  ASSERT_EQ(initiate_application(format2.ctx), Initiation::Done);
  EXPECT_EQ(format2.get(0x82), "1980");
  EXPECT_EQ(format2.get(0x94), "10010301");
}

struct GpoAnswer {
  const char *name;
  std::string response;
  Initiation outcome;
};

class InitiateAnswers : public ::testing::TestWithParam<GpoAnswer> {};

TEST_P(InitiateAnswers, EndOrDropTheApplication) {
  StepHarness h({{"80A8", GetParam().response}});
  EXPECT_EQ(initiate_application(h.ctx), GetParam().outcome);
  // Only Ended sets a card error. ConditionsNotSatisfied leaves the result alone, so the caller
  // can drop the application.
  if (GetParam().outcome == Initiation::Ended) {
    EXPECT_EQ(h.ctx.result, result::kCardError);
  }
}

// Apart from 6985, every malformed or unexpected answer ends the transaction. This includes a
// one-byte AIP, a length longer than the data, AIP given twice, an AFL that is not a whole number
// of 4-byte entries, an empty AFL and any template other than 80 or 77.
INSTANTIATE_TEST_SUITE_P(Table, InitiateAnswers,
                         ::testing::Values(GpoAnswer{"ConditionsNotSatisfied", "6985", Initiation::ConditionsNotSatisfied},
                                           GpoAnswer{"Refused", "6A88", Initiation::Ended},
                                           GpoAnswer{"CardGone", "", Initiation::Ended},
                                           GpoAnswer{"Format1WithoutAip", "80013D9000", Initiation::Ended},
                                           GpoAnswer{"Format2WithoutAfl", tlv(0x77, tlv(0x82, "1980")) + "9000",
                                                     Initiation::Ended},
                                           GpoAnswer{"Format2ShortAip", tlv(0x77, tlv(0x82, "19") + tlv(0x94, "08010100")) + "9000",
                                                     Initiation::Ended},
                                           GpoAnswer{"Truncated", "800A3D009000", Initiation::Ended},
                                           GpoAnswer{"Format2AipTwice",
                                                     tlv(0x77, tlv(0x82, "3D00") + tlv(0x82, "0000") + tlv(0x94, "08010100")) + "9000",
                                                     Initiation::Ended},
                                           GpoAnswer{"Format1AflNotFourByteEntries", tlv(0x80, "3D00" "080101") + "9000",
                                                     Initiation::Ended},
                                           GpoAnswer{"Format2AflEmpty", tlv(0x77, tlv(0x82, "3D00") + tlv(0x94, "")) + "9000",
                                                     Initiation::Ended},
                                           GpoAnswer{"OtherTemplate", tlv(0x70, "00") + "9000", Initiation::Ended}),
                         [](const auto &info) { return info.param.name; });

TEST(Initiate, MalformedPdolIsACardError) {
  StepHarness h;
  // "9F" is a tag cut off before its length. The failure must come before any command is sent.
  h.set(0x9F38, "9F");
  EXPECT_EQ(initiate_application(h.ctx), Initiation::Ended);
  EXPECT_EQ(h.ctx.result, result::kCardError);
  EXPECT_EQ(h.transport.sent().size(), 0u);
}

struct AflCase {
  const char *name;
  const char *afl;
  bool valid;
};

class Afl : public ::testing::TestWithParam<AflCase> {};

// Each 4-byte entry is SFI × 8, first record, last record and number of signed records. SFI 0 and
// SFI 31 (F8 / 8) are rejected, as are record 0, last below first, and more signed records than
// listed records.
TEST_P(Afl, IsCheckedEntryByEntry) {
  std::vector<AflEntry> entries;
  EXPECT_EQ(parse_afl(hex(GetParam().afl), entries), GetParam().valid);
}

// hex() accepts the spaces in the last two rows. Records 1 to 255 plus 1 to 2 make 257, which is
// rejected, while 1 to 254 plus 1 make 255, which passes.
INSTANTIATE_TEST_SUITE_P(Table, Afl,
                         ::testing::Values(AflCase{"Good", "0801020110010300", true},
                                           AflCase{"Empty", "", false},
                                           AflCase{"NotFourBytes", "080102", false},
                                           AflCase{"SfiZero", "00010100", false},
                                           AflCase{"Sfi31", "F8010100", false},
                                           AflCase{"RecordZero", "08000100", false},
                                           AflCase{"LastBeforeFirst", "08030200", false},
                                           AflCase{"TooManySigned", "08010203", false},
                                           AflCase{"MoreRecordsThanAnyCard", "08 01 FF 00 10 01 02 00", false},
                                           AflCase{"ManyRecordsStillFine", "08 01 FE 00 10 01 01 00", true}),
                         [](const auto &info) { return info.param.name; });

const std::string kRecord1 = tlv(0x70, tlv(0x5A, "9990010000000010") + tlv(0x5F24, "301231"));
// CDOL1 (8C) and CDOL2 (8D). The MandatoryMissing case shows that 8D must be present once all
// records are read.
const std::string kRecord2 = tlv(0x70, tlv(0x8C, "9F0206") + tlv(0x8D, "8A02"));
const std::string kRecord3 = tlv(0x70, tlv(0x9F08, "0001"));

TEST(ReadRecords, StoresTheDataAndCollectsSignedRecords) {
  // SFI 1 records 1-2 (the first signed), SFI 11 record 1 (signed).
  StepHarness h({{"00B2010C", kRecord1 + "9000"}, {"00B2020C", kRecord2 + "9000"}, {"00B2015C", kRecord3 + "9000"}});
  // 08010201 is SFI 1, records 1 to 2, with 1 signed. 58010101 is SFI 11 (58 / 8), record 1,
  // signed. READ RECORD P2 is SFI × 8 + 4, which gives the 0C and 5C in the script.
  h.set(0x94, "08010201" "58010101");
  ASSERT_EQ(read_application_data(h.ctx), Flow::Continue) << h.ctx.error;
  EXPECT_EQ(h.get(0x5A), "9990010000000010");
  EXPECT_EQ(h.get(0x8D), "8A02");
  EXPECT_EQ(h.get(0x9F08), "0001");
  // SFI 1-10: the template's value; SFI 11-30: the whole record.
  EXPECT_EQ(to_hex(h.ctx.static_data), kRecord1.substr(4) + kRecord3);
  EXPECT_FALSE(h.ctx.static_data_bad);
}

struct RecordFault {
  const char *name;
  std::vector<Exchange> script;
  const char *reason;
};

class ReadRecordFaults : public ::testing::TestWithParam<RecordFault> {};

TEST_P(ReadRecordFaults, AreCardErrors) {
  StepHarness h(GetParam().script);
  // SFI 1, records 1 to 2, none signed. Every fault below comes from one of these two reads.
  h.set(0x94, "08010200");
  EXPECT_EQ(read_application_data(h.ctx), Flow::End);
  EXPECT_EQ(h.ctx.result, result::kCardError);
  EXPECT_NE(h.ctx.error.find(GetParam().reason), std::string::npos) << h.ctx.error;
}

// Truncated claims 16 bytes (7010) but carries fewer. PanOfElevenBytes exceeds the 10 bytes
// allowed for 5A. MalformedExpiry gives 2 bytes where a YYMMDD date takes 3.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadRecordFaults,
    ::testing::Values(
        RecordFault{"RecordMissing", {{"00B2010C", kRecord1 + "9000"}, {"00B2020C", "6A83"}}, "record 2 of SFI 1 not read"},
        RecordFault{"NotATemplate", {{"00B2010C", tlv(0x5A, "11") + "9000"}}, "malformed"},
        RecordFault{"TwoTemplates", {{"00B2010C", kRecord1 + kRecord2 + "9000"}}, "malformed"},
        RecordFault{"Truncated", {{"00B2010C", "70105A08999001009000"}}, "malformed"},
        RecordFault{"RepeatedTag", {{"00B2010C", kRecord1 + "9000"}, {"00B2020C", kRecord1 + "9000"}}, "5A given twice"},
        RecordFault{"RepeatedInOneRecord",
                    {{"00B2010C", tlv(0x70, tlv(0x5F24, "301231") + tlv(0x5F24, "301231")) + "9000"}},
                    "record 1 of SFI 1: data object 5F24 given twice"},
        RecordFault{"MalformedExpiry", {{"00B2010C", tlv(0x70, tlv(0x5A, "9990010000000010") + tlv(0x5F24, "3012")) + "9000"}},
                    "5F24 malformed"},
        RecordFault{"PanOfElevenBytes",
                    {{"00B2010C", tlv(0x70, tlv(0x5A, "9990010000000010123456") + tlv(0x5F24, "301231")) + "9000"}},
                    "5A malformed"},
        RecordFault{"MandatoryMissing",
                    {{"00B2010C", kRecord1 + "9000"}, {"00B2020C", tlv(0x70, tlv(0x8C, "9F0206")) + "9000"}},
                    "mandatory data 8D missing"},
        RecordFault{"CardGone", {{"00B2010C", ""}}, "no answer"}),
    [](const auto &info) { return info.param.name; });

// EMV Book 3, 10.2: the card gives each primitive object once, GPO answer included.
TEST(ReadRecords, AnObjectOfTheGpoAnswerComingAgainInARecordEndsTheTransaction) {
  // The second record repeats 82, which the GPO answer already gave. The check on repeated tags
  // spans both steps, and the first value stays stored.
  std::string aip_again = tlv(0x70, tlv(0x8C, "9F0206") + tlv(0x8D, "8A02") + tlv(0x82, "0000"));
  StepHarness h({{"80A8", tlv(0x77, tlv(0x82, "3D00") + tlv(0x94, "08010200")) + "9000"},
                 {"00B2010C", kRecord1 + "9000"},
                 {"00B2020C", aip_again + "9000"}});
  ASSERT_EQ(initiate_application(h.ctx), Initiation::Done);
  EXPECT_EQ(read_application_data(h.ctx), Flow::End);
  EXPECT_EQ(h.ctx.result, result::kCardError);
  EXPECT_NE(h.ctx.error.find("82 given twice"), std::string::npos) << h.ctx.error;
  EXPECT_EQ(h.get(0x82), "3D00");
}

TEST(ReadRecords, ACardCannotOverwriteTerminalData) {
  // Terminal capabilities without ODA, an amount and a TVR, sent by the card.
  std::string intruder = tlv(0x70, tlv(0x9F33, "000000") + tlv(0x9F02, "999999999999") + tlv(0x95, "FFFFFFFFFF"));
  StepHarness h({{"00B2010C", kRecord1 + "9000"}, {"00B2020C", kRecord2 + "9000"}, {"00B2030C", intruder + "9000"}});
  h.set(0x94, "08010300");
  h.set(0x9F02, "000000000100");
  ASSERT_EQ(read_application_data(h.ctx), Flow::Continue) << h.ctx.error;
  // Tags held by the terminal keep their own values. The card's 9F33, 9F02 and 95 are dropped
  // without ending the read.
  EXPECT_EQ(h.get(0x9F33), "E0F8C8");
  EXPECT_EQ(h.get(0x9F02), "000000000100");
  EXPECT_EQ(h.tvr(), "0000000000");
}

TEST(ReadRecords, AnUnsignableRecordSpoilsOnlyAuthentication) {
  // SFI 11 may hold the issuer's own format; signed, it cannot be authenticated.
  StepHarness h({{"00B2010C", kRecord1 + "9000"}, {"00B2020C", kRecord2 + "9000"}, {"00B2015C", "DF01019000"}});
  // Record 1 of SFI 11 is signed but not a 70 template. It is still stored, but the signed data is
  // marked bad, so only offline authentication suffers.
  h.set(0x94, "08010200" "58010101");
  EXPECT_EQ(read_application_data(h.ctx), Flow::Continue) << h.ctx.error;
  EXPECT_TRUE(h.ctx.static_data_bad);
}

// Shared with give_tr_data: the 17 bytes it copies out and its return value. A nonzero answer is a
// refusal, as in the Refused row.
uint8_t g_tr_data[EMV_TR_DATA_LEN];
uint8_t g_tr_answer = 0;
uint8_t give_tr_data(uint32_t, uint8_t *out) {
  std::memcpy(out, g_tr_data, sizeof g_tr_data);
  return g_tr_answer;
}

struct TrDataCase {
  const char *name;
  const char *data;  // 17 bytes
  uint8_t answer;
  bool registered;
  bool accepted;
  // Expected values of 5F2A, 9F02 and 81 in hex. They are checked only when the data is accepted.
  const char *currency, *amount, *amount_binary;
};

class TransactionData : public ::testing::TestWithParam<TrDataCase> {};

TEST_P(TransactionData, IsTakenFromTheCallback) {
  const TrDataCase &c = GetParam();
  StepHarness h;
  Bytes data = hex(c.data);
  std::memcpy(g_tr_data, data.data(), sizeof g_tr_data);
  g_tr_answer = c.answer;
  if (c.registered) h.callbacks.slots[EMV_CB_GET_TR_DATA] = reinterpret_cast<void *>(give_tr_data);
  EXPECT_EQ(acquire_transaction_data(h.ctx), c.accepted ? Flow::Continue : Flow::End);
  if (!c.accepted) {
    EXPECT_EQ(h.ctx.result, result::kAborted);
    return;
  }
  EXPECT_EQ(h.get(0x5F2A), c.currency);
  EXPECT_EQ(h.get(0x9F02), c.amount);
  EXPECT_EQ(h.get(0x81), c.amount_binary);
  EXPECT_EQ(h.get(0x9C), "09");
}

// Tag 81 is the binary form of the decimal amount: 000000010000 becomes 00002710 (10000), and
// 000000000123 becomes 0000007B. A zero currency keeps 0840. An A nibble in the amount, a refusal,
// or a missing callback all abort.
INSTANTIATE_TEST_SUITE_P(
    Table, TransactionData,
    ::testing::Values(
        TrDataCase{"Console", "0900084000000001000000000000000000", 0, true, true, "0840", "000000010000", "00002710"},
        TrDataCase{"ZeroCurrencyKeepsDefault", "0900000000000000012300000000000000", 0, true, true, "0840",
                   "000000000123", "0000007B"},
        TrDataCase{"Euro", "0900097800000000000100000000000000", 0, true, true, "0978", "000000000001", "00000001"},
        TrDataCase{"NotPackedDecimal", "09000840000000000A0000000000000000", 0, true, false, "", "", ""},
        TrDataCase{"Refused", "0900084000000001000000000000000000", 1, true, false, "", "", ""},
        TrDataCase{"NotRegistered", "0900084000000001000000000000000000", 0, false, false, "", "", ""}),
    [](const auto &info) { return info.param.name; });

TEST(TransactionData, TerminalMakesDateTimeNumberAndCounter) {
  StepHarness h;  // 12 December 2026, 10:20:30, random 11223344, sequence 1
  EXPECT_EQ(h.get(0x9A), "261212");
  EXPECT_EQ(h.get(0x9F21), "102030");
  EXPECT_EQ(h.get(0x9F37), "11223344");
  EXPECT_EQ(h.get(0x9F41), "00000001");
  EXPECT_EQ(h.get(0x9F35), "22");
  EXPECT_EQ(h.tvr(), "0000000000");
  // Only the last eight decimal digits fit in the 4-byte BCD 9F41: 123456789 becomes 23456789.
  prepare_terminal_data(h.ctx, 123456789);
  EXPECT_EQ(h.get(0x9F41), "23456789");
}

TEST(TransactionData, PdolDecidesWhetherItIsNeededBeforeProcessingOptions) {
  StepHarness h;
  EXPECT_FALSE(pdol_needs_transaction_data(h.data));
  // The PDOL needs transaction data only when it lists a tag the transaction-data callback
  // supplies, such as 9F02. 9F1A and 9F37 are terminal data.
  h.set(0x9F38, "9F1A029F3704");
  EXPECT_FALSE(pdol_needs_transaction_data(h.data));
  h.set(0x9F38, "9F1A029F0206");
  EXPECT_TRUE(pdol_needs_transaction_data(h.data));
}

}  // namespace
}  // namespace emv::kernel::test
