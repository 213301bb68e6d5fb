// Processing restrictions, cardholder verification, terminal risk management
// and terminal action analysis, each on its own.
#include <cstring>

#include "kernel_test_support.h"
#include "libs/emv_ker/action_analysis.h"
#include "libs/emv_ker/cvm.h"
#include "libs/emv_ker/restrictions.h"
#include "libs/emv_ker/result_codes.h"
#include "libs/emv_ker/risk_management.h"

namespace emv::kernel::test {
namespace {

// One row of the restriction table: `data` holds the tags whose values override the baseline, and
// `tvr` is the expected five-byte TVR written as ten hex digits.
struct RestrictionCase {
  const char *name;
  std::vector<std::pair<uint32_t, const char *>> data;  // over a card that passes every check
  const char *tvr;
};

class Restrictions : public ::testing::TestWithParam<RestrictionCase> {};

TEST_P(Restrictions, SetTheirTvrBits) {
  StepHarness h;  // today: 12 December 2026, terminal country 0840, not an ATM
  // The baseline passes every check. Card and terminal versions are both 008C, usage control FF00
  // allows every service, the issuer country matches the terminal's 0840, 9C 00 is a purchase, the
  // expiry date is past today and the effective date is before it.
  for (auto [tag, value] : std::vector<std::pair<uint32_t, const char *>>{
           {0x9F08, "008C"}, {0x9F09, "008C"}, {0x9F07, "FF00"}, {0x5F28, "0840"},
           {0x9C, "00"}, {0x5F24, "301231"}, {0x5F25, "200101"}})
    h.set(tag, value);
  // Applied after the baseline so that a case's value replaces the baseline one for the same tag.
  for (auto [tag, value] : GetParam().data) h.set(tag, value);
  // Worked case ExpiresToday: expiry 261212 equals today (12 December 2026), so the expired bit
  // stays clear. The check fires only for a date strictly before today.
  processing_restrictions(h.ctx);
  EXPECT_EQ(h.tvr(), GetParam().tvr);
}

// ExpiredLastCentury shows that year 99 is read as 1999, not 2099. The three malformed-value cases
// show that a date or usage control that cannot be parsed sets the same TVR bit as a failing one.
INSTANTIATE_TEST_SUITE_P(
    Table, Restrictions,
    ::testing::Values(
        RestrictionCase{"AllGood", {}, "0000000000"},
        RestrictionCase{"ExpiredYesterday", {{0x5F24, "261211"}}, "0040000000"},
        RestrictionCase{"ExpiresToday", {{0x5F24, "261212"}}, "0000000000"},
        RestrictionCase{"ExpiredLastCentury", {{0x5F24, "991231"}}, "0040000000"},
        RestrictionCase{"EffectiveTomorrow", {{0x5F25, "261213"}}, "0020000000"},
        RestrictionCase{"OtherVersion", {{0x9F08, "0002"}}, "0080000000"},
        RestrictionCase{"InternationalGoodsOnlyAtHome", {{0x9F07, "1100"}}, "0010000000"},
        RestrictionCase{"InternationalGoodsAbroad", {{0x9F07, "1100"}, {0x5F28, "0978"}}, "0000000000"},
        RestrictionCase{"AtmOnly", {{0x9F07, "FE00"}}, "0010000000"},
        RestrictionCase{"CashAllowed", {{0x9C, "01"}}, "0000000000"},
        RestrictionCase{"CashNotAllowed", {{0x9C, "01"}, {0x9F07, "7F00"}}, "0010000000"},
        RestrictionCase{"CashbackNotAllowed", {{0x9C, "09"}}, "0010000000"},
        RestrictionCase{"CashbackAllowed", {{0x9C, "09"}, {0x9F07, "FF80"}}, "0000000000"},
        RestrictionCase{"ExpiredAndOtherVersion", {{0x5F24, "200131"}, {0x9F08, "0001"}}, "00C0000000"},
        // Values that mean nothing pass no check.
        RestrictionCase{"ExpiryThatIsNoDate", {{0x5F24, "301332"}}, "0040000000"},
        RestrictionCase{"EffectiveDateThatIsNoDate", {{0x5F25, "2001"}}, "0020000000"},
        RestrictionCase{"UsageControlOfOneByte", {{0x9F07, "FF"}}, "0010000000"}),
    [](const auto &info) { return info.param.name; });

// The terminal is given type 14 and its own additional capabilities, so the usage-control check
// runs as if at an ATM.
TEST(Restrictions, AnAtmNeedsTheAtmBit) {
  TerminalSetup atm = step_setup();
  atm.terminal_data[0x9F35] = hex("14");
  atm.terminal_data[0x9F40] = hex("E000F0A001");
  StepHarness h({}, atm);
  // FD clears only the 02 bit of the first usage-control byte, the one for ATMs, so only an ATM
  // refuses it.
  h.set(0x9F07, "FD00");  // valid everywhere but at ATMs
  processing_restrictions(h.ctx);
  EXPECT_EQ(h.tvr(), "0010000000");
}

// --- Cardholder verification ------------------------------------------------

std::vector<uint32_t> g_pin_results;
// The PIN-result callback appends each outcome in call order, so the table can compare the whole
// sequence. The second argument is ignored.
void record_pin_result(uint32_t outcome, uint32_t) { g_pin_results.push_back(outcome); }
// Fills the PIN block with 0xAB bytes and reports the full length. Returning 0 counts as success,
// unlike the cancelling variant below.
uint8_t give_crypt_pin(uint32_t, uint8_t *block, uint8_t *length, uint32_t) {
  std::memset(block, 0xAB, EMV_PIN_BLOCK_LEN);
  *length = EMV_PIN_BLOCK_LEN;
  return 0;
}
// Returns 0 without entering a PIN. The OfflinePinBypassed cases expect the kernel to treat this
// as a bypass: PIN outcome 1 and TVR byte 3 bits 80 and 08.
uint8_t bypass_offline_pin(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) { return 0; }

// An empty `cvm_list` leaves tag 8E unset. `pin_callbacks` decides whether both PIN-entry
// callbacks are registered, and `pin_results` is the expected sequence seen by record_pin_result.
struct CvmCase {
  const char *name;
  const char *cvm_list;
  const char *amount;
  std::vector<Exchange> script;
  bool pin_callbacks;
  const char *cvm_results;
  const char *tvr;
  std::vector<uint32_t> pin_results;
};

class CardholderVerification : public ::testing::TestWithParam<CvmCase> {};

TEST_P(CardholderVerification, FollowsTheCvmList) {
  const CvmCase &c = GetParam();
  StepHarness h(c.script);
  // AIP 1000 marks cardholder verification as supported. With 0000 the step is skipped, as the
  // test further down shows.
  h.set(0x82, "1000");
  // Application currency 0840 matches the terminal's default transaction currency, so the X and Y
  // amount conditions of the list can be compared.
  h.set(0x9F42, "0840");
  h.set(0x9C, "00");
  h.set(0x9F02, c.amount);
  if (*c.cvm_list) h.set(0x8E, c.cvm_list);
  // Registered in every case, so the absence of PIN outcomes is checked too.
  h.callbacks.slots[EMV_CB_VIEW_PIN_RES] = reinterpret_cast<void *>(record_pin_result);
  if (c.pin_callbacks) {
    h.callbacks.slots[EMV_CB_GET_CRYPT_PIN] = reinterpret_cast<void *>(give_crypt_pin);
    h.callbacks.slots[EMV_CB_GET_PIN] = reinterpret_cast<void *>(bypass_offline_pin);
  }
  // The recorder is global and shared by all cases, so it must be emptied before each run.
  g_pin_results.clear();
  EXPECT_EQ(cardholder_verification(h.ctx), Flow::Continue);
  EXPECT_EQ(h.get(0x9F34), c.cvm_results);
  EXPECT_EQ(h.tvr(), c.tvr);
  EXPECT_EQ(g_pin_results, c.pin_results);
  // Every scripted card exchange must be used. A case that reads the PIN try counter fails if the
  // kernel skips that GET DATA.
  EXPECT_EQ(h.transport.remaining(), 0u);
}

// GET DATA for the PIN try counter (9F17), answered with one byte, 03, and status 9000.
const std::vector<Exchange> kTriesLeft3 = {{"80CA9F17", "9F1701039000"}};

// In each list the first 8 bytes are the amounts X and Y, followed by 2-byte rules. In UnderX, X
// is 000003E8 (1000): an amount of 500 meets rule 1F06, giving 1F0602, while 2000 falls through to
// 1E00. In FailedRuleWithoutNextStops, rule 0100 fails without the 40 "apply next" bit, so 1F00 is
// never tried. In NoRuleApplies, condition 05 is not met for a 9C of 00, giving 3F0001.
INSTANTIATE_TEST_SUITE_P(
    Table, CardholderVerification,
    ::testing::Values(
        CvmCase{"NoCvmRequired", "00000000000000001F00", "000000001000", {}, true, "1F0002", "0000000000", {}},
        CvmCase{"OnlinePin", "000000000000000042031E031F03", "000000001000", {}, true, "420300", "0000040000", {0}},
        CvmCase{"OnlinePinWithoutCallbackFallsToSignature", "000000000000000042031E031F03", "000000001000", {}, false,
                "1E0300", "0000100000", {3}},
        CvmCase{"OfflinePinBlocked", "000000000000000041031F03", "000000001000", {{"80CA9F17", "9F1701009000"}}, true,
                "1F0302", "0000200000", {2}},
        CvmCase{"OfflinePinBypassedLastRule", "00000000000000000100", "000000001000", kTriesLeft3, true, "010001",
                "0000880000", {1}},
        CvmCase{"FailedRuleWithoutNextStops", "000000000000000001001F00", "000000001000", kTriesLeft3, true, "010001",
                "0000880000", {1}},
        CvmCase{"UnrecognisedMethod", "00000000000000002A00", "000000001000", {}, true, "2A0001", "0000C00000", {}},
        CvmCase{"FailCvm", "00000000000000000000", "000000001000", {}, true, "000001", "0000800000", {}},
        CvmCase{"NoRuleApplies", "00000000000000001F05", "000000001000", {}, true, "3F0001", "0000800000", {}},
        CvmCase{"UnderX", "000003E8000000001F061E00", "000000000500", {}, true, "1F0602", "0000000000", {}},
        CvmCase{"OverXSkipsToSignature", "000003E8000000001F061E00", "000000002000", {}, true, "1E0000", "0000000000",
                {}},
        CvmCase{"MissingList", "", "000000001000", {}, true, "3F0000", "2000000000", {}}),
    [](const auto &info) { return info.param.name; });

// Rule 0200 asks for online PIN. The block from the callback must appear in tag 99, and TSI byte 1
// bit 40 marks cardholder verification as performed.
TEST(CardholderVerification, OnlinePinBlockIsKeptForTheRequestAndTsiSet) {
  StepHarness h;
  h.set(0x82, "1000");
  h.set(0x8E, "00000000000000000200");
  h.callbacks.slots[EMV_CB_GET_CRYPT_PIN] = reinterpret_cast<void *>(give_crypt_pin);
  cardholder_verification(h.ctx);
  EXPECT_EQ(h.get(0x99), "ABABABABABABABAB");
  EXPECT_EQ(h.get(0x9B), "4000");
}

// With the AIP bit clear, the list is ignored entirely: 9F34 reads 3F0000, and neither TSI nor TVR
// changes.
TEST(CardholderVerification, SkippedWhenTheCardDoesNotSupportIt) {
  StepHarness h;
  h.set(0x82, "0000");
  h.set(0x8E, "00000000000000000100");
  cardholder_verification(h.ctx);
  EXPECT_EQ(h.get(0x9F34), "3F0000");
  EXPECT_EQ(h.get(0x9B), "0000");
  EXPECT_EQ(h.tvr(), "0000000000");
}

TEST(CardholderVerification, CardGoneOrMalformedTryCounterIsACardError) {
  // The three answers are: no answer at all, a 9F17 of two bytes instead of one, and the wrong tag
  // (9F36). Each must end the run as a card error rather than being treated as an unknown counter.
  for (const char *answer : {"", "9F170200039000", "9F3601039000"}) {
    StepHarness h({{"80CA9F17", answer}});
    h.set(0x82, "1000");
    h.set(0x8E, "00000000000000000100");
    EXPECT_EQ(cardholder_verification(h.ctx), Flow::End) << answer;
    EXPECT_EQ(h.ctx.result, result::kCardError) << answer;
  }
}

// Both cancelling callbacks return EMV_CB_CANCELLED, which must end the transaction rather than
// count as a bypass or a failed rule.
uint8_t cancel_crypt_pin(uint32_t, uint8_t *, uint8_t *, uint32_t) { return EMV_CB_CANCELLED; }
uint8_t cancel_offline_pin(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) { return EMV_CB_CANCELLED; }

TEST(CardholderVerification, ACancelledPinEntryEndsTheTransactionAtOnce) {
  struct {
    const char *cvm_list;
    std::vector<Exchange> script;
    const char *callback;
  } table[] = {{"000000000000000042031F03", {}, "emv_fGetCryptPin"},
               {"000000000000000041031F03", kTriesLeft3, "emv_fGetPin"}};
  for (const auto &row : table) {
    StepHarness h(row.script);
    h.set(0x82, "1000");
    h.set(0x8E, row.cvm_list);
    h.callbacks.slots[EMV_CB_GET_CRYPT_PIN] = reinterpret_cast<void *>(cancel_crypt_pin);
    h.callbacks.slots[EMV_CB_GET_PIN] = reinterpret_cast<void *>(cancel_offline_pin);
    h.callbacks.slots[EMV_CB_VIEW_PIN_RES] = reinterpret_cast<void *>(record_pin_result);
    g_pin_results.clear();
    EXPECT_EQ(cardholder_verification(h.ctx), Flow::End) << row.callback;
    EXPECT_EQ(h.ctx.result, result::kAborted);
    EXPECT_EQ(h.ctx.error, std::string("cancelled by the terminal in ") + row.callback);
    // Not taken for a bypass: no next rule, no PIN outcome shown.
    EXPECT_TRUE(g_pin_results.empty());
    EXPECT_EQ(h.transport.remaining(), 0u);
  }
}

// --- Terminal risk management -----------------------------------------------

struct RiskCase {
  // One row of the risk table. `script` scripts the GET DATA answers for the two counters and is
  // empty when velocity checking is off.
  const char *name;
  const char *amount;
  bool velocity;  // card gives 9F14 = 2, 9F23 = 5
  std::vector<Exchange> script;
  const char *tvr;
};

class RiskManagement : public ::testing::TestWithParam<RiskCase> {};

TEST_P(RiskManagement, SetsItsTvrBits) {
  StepHarness h(GetParam().script);  // floor limit 10000
  // AIP 0800 asks for terminal risk management. TSI 0800 then records that it was performed.
  h.set(0x82, "0800");
  h.set(0x9F02, GetParam().amount);
  if (GetParam().velocity) {
    // Lower (9F14) and upper (9F23) consecutive offline limits. Giving them turns on the velocity
    // check and its two GET DATA commands.
    h.set(0x9F14, "02");
    h.set(0x9F23, "05");
  }
  EXPECT_EQ(terminal_risk_management(h.ctx), Flow::Continue);
  EXPECT_EQ(h.tvr(), GetParam().tvr);
  EXPECT_EQ(h.get(0x9B), "0800");
  EXPECT_EQ(h.transport.remaining(), 0u);
}

// The ATC (9F36) is read first, then the last online ATC (9F13). The script must follow this
// order.
std::vector<Exchange> counters(const char *atc, const char *last_online) {
  return {{"80CA9F36", std::string(atc)}, {"80CA9F13", std::string(last_online)}};
}

// Worked examples: ATC 7 minus last online 4 gives 3, which is over the lower limit 2, so TVR byte
// 4 gets 40. ATC 10 gives 6, over both limits, so 60. Last online 0 sets "new card". A refused or
// smaller ATC sets both limit bits. An amount equal to the floor limit already counts as exceeding
// it.
INSTANTIATE_TEST_SUITE_P(
    Table, RiskManagement,
    ::testing::Values(
        RiskCase{"UnderFloorLimit", "000000009999", false, {}, "0000000000"},
        RiskCase{"AtFloorLimit", "000000010000", false, {}, "0000008000"},
        RiskCase{"WithinVelocity", "000000000100", true, counters("9F360200069000", "9F130200049000"), "0000000000"},
        RiskCase{"OverLowerLimit", "000000000100", true, counters("9F360200079000", "9F130200049000"), "0000004000"},
        RiskCase{"OverBothLimits", "000000000100", true, counters("9F3602000A9000", "9F130200049000"), "0000006000"},
        RiskCase{"NewCard", "000000000100", true, counters("9F360200019000", "9F130200009000"), "0008000000"},
        RiskCase{"CounterRefused", "000000000100", true, counters("6A88", "9F130200049000"), "0000006000"},
        RiskCase{"CountersOutOfOrder", "000000000100", true, counters("9F360200049000", "9F130200059000"),
                 "0000006000"}),
    [](const auto &info) { return info.param.name; });

// A counter the card does give, but malformed, is no counter "not given".
TEST(RiskManagement, AMalformedCounterIsACardError) {
  // The four answers are: an ATC of one byte, one of three bytes, the wrong tag, and no TLV at
  // all. Each must be a card error.
  for (const char *atc : {"9F3601019000", "9F360300000A9000", "9F130200049000", "019000"}) {
    StepHarness h({{"80CA9F36", atc}});
    h.set(0x82, "0800");
    h.set(0x9F14, "02");
    h.set(0x9F23, "05");
    EXPECT_EQ(terminal_risk_management(h.ctx), Flow::End) << atc;
    EXPECT_EQ(h.ctx.result, result::kCardError) << atc;
  }
}

TEST(RiskManagement, RandomSelectionRisesTowardsTheFloorLimit) {
  // Threshold 1000, target 10 %, maximum 50 %. The last argument of randomly_selected is the
  // random draw, which selects when it is at or below the computed percentage.
  RandomSelection setting{1000, 10, 50};
  // Under the threshold: the target percentage.
  EXPECT_TRUE(randomly_selected(setting, 500, 5000, 10));
  EXPECT_FALSE(randomly_selected(setting, 500, 5000, 11));
  // Half-way between threshold and floor limit: half-way between the percentages.
  EXPECT_TRUE(randomly_selected(setting, 3000, 5000, 30));
  EXPECT_FALSE(randomly_selected(setting, 3000, 5000, 31));
  // At or over the floor limit the floor limit check decides instead.
  EXPECT_FALSE(randomly_selected(setting, 5000, 5000, 1));
  // A default-constructed setting never selects, even for a draw of 1.
  EXPECT_FALSE(randomly_selected(RandomSelection{}, 10, 5000, 1));
}

TEST(RiskManagement, SkippedWhenTheCardDoesNotAskForIt) {
  StepHarness h;
  // AIP 0000 means no risk management, so even a huge amount sets no floor-limit bit and leaves
  // the TSI at 0000.
  h.set(0x82, "0000");
  h.set(0x9F02, "000099999999");
  terminal_risk_management(h.ctx);
  EXPECT_EQ(h.tvr(), "0000000000");
  EXPECT_EQ(h.get(0x9B), "0000");
}

// --- Terminal action analysis -----------------------------------------------

struct ActionCase {
  const char *name;
  // Terminal type 9F35 as hex, for example 22, 14 or 23. It decides whether the terminal can go
  // online, work offline, or do both.
  const char *terminal_type;
  const char *tvr;
  std::vector<std::pair<uint32_t, const char *>> issuer_codes;
  Cryptogram expected;
};

class ActionAnalysis : public ::testing::TestWithParam<ActionCase> {};

TEST_P(ActionAnalysis, ChoosesTheCryptogram) {
  const ActionCase &c = GetParam();
  TerminalSetup setup = step_setup();  // denial 0010000000, online DC4004F800, default DC4000A800
  setup.terminal_data[0x9F35] = hex(c.terminal_type);
  StepHarness h({}, setup);
  h.set(0x95, c.tvr);
  // All three issuer action codes start as zero, so only the terminal codes decide unless a case
  // overrides one.
  h.set(0x9F0E, "0000000000");
  h.set(0x9F0F, "0000000000");
  h.set(0x9F0D, "0000000000");
  for (auto [tag, value] : c.issuer_codes) {
    // An empty value removes the tag, to test how an absent issuer code is treated.
    if (*value)
      h.set(tag, value);
    else
      h.data.erase(tag);
  }
  EXPECT_EQ(terminal_action_analysis(h.ctx), c.expected);
}

// TerminalOnline: bit 80 of byte 4 is in the terminal online code (F8), so ARQC.
// AbsentIssuerOnlineMeansAll: a missing 9F0F acts as all ones, while a missing 9F0E acts as zero.
// OfflineOnlyDefaultDeclines: type 23 falls back to the default code DC4000A800, whose byte 4
// includes 80, so AAC.
INSTANTIATE_TEST_SUITE_P(
    Table, ActionAnalysis,
    ::testing::Values(
        ActionCase{"CleanOfflineApproval", "22", "0000000000", {}, Cryptogram::Tc},
        ActionCase{"TerminalDenial", "22", "0010000000", {}, Cryptogram::Aac},
        ActionCase{"IssuerDenial", "22", "0000008000", {{0x9F0E, "0000008000"}}, Cryptogram::Aac},
        ActionCase{"TerminalOnline", "22", "0000008000", {}, Cryptogram::Arqc},
        ActionCase{"IssuerOnline", "22", "0000000001", {{0x9F0F, "0000000001"}}, Cryptogram::Arqc},
        ActionCase{"AbsentIssuerOnlineMeansAll", "22", "0000000001", {{0x9F0F, ""}}, Cryptogram::Arqc},
        ActionCase{"AbsentIssuerDenialMeansNone", "22", "0000000001", {{0x9F0E, ""}}, Cryptogram::Tc},
        ActionCase{"OnlineOnlyTerminal", "14", "0000000000", {}, Cryptogram::Arqc},
        ActionCase{"OnlineOnlyStillDenies", "14", "0010000000", {}, Cryptogram::Aac},
        ActionCase{"OfflineOnlyDefaultDeclines", "23", "0000008000", {}, Cryptogram::Aac},
        ActionCase{"OfflineOnlyDefaultApproves", "23", "0000000001", {}, Cryptogram::Tc}),
    [](const auto &info) { return info.param.name; });

}  // namespace
}  // namespace emv::kernel::test
