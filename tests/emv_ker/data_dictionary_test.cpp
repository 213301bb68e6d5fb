// The data dictionary's rules for card data, one row per shape of fault.
#include "kernel_test_support.h"
#include "libs/emv_ker/data_dictionary.h"

namespace emv::kernel::test {
namespace {

struct FormatCase {
  const char *name;
  uint32_t tag;
  const char *value;
  bool valid;
};

class CardDataFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(CardDataFormats, FollowTheDataDictionary) {
  const FormatCase &c = GetParam();
  // card_data_fault gives nullopt for valid data and a message otherwise, which value_or prints
  // when a row fails.
  auto fault = card_data_fault(c.tag, hex(c.value));
  EXPECT_EQ(!fault.has_value(), c.valid) << fault.value_or("valid");
}

// Dates are YYMMDD digits with real calendar days, so 29 February passes for 28 and fails for 27.
// A PAN is at most 10 bytes, digits with F padding only at the end, and at least one digit. AFLs
// are non-empty multiples of 4 bytes. A CVM list needs 8 amount bytes, then whole 2-byte rules.
// Exponents are 1 or 3 bytes. A tag with no rule, like 5F20, accepts any value.
INSTANTIATE_TEST_SUITE_P(
    Table, CardDataFormats,
    ::testing::Values(
        FormatCase{"Expiry", 0x5F24, "301231", true},
        FormatCase{"ExpiryTwoBytes", 0x5F24, "3012", false},
        FormatCase{"ExpiryFourBytes", 0x5F24, "30123100", false},
        FormatCase{"ExpiryMonth13", 0x5F24, "301301", false},
        FormatCase{"ExpiryDayZero", 0x5F24, "301200", false},
        FormatCase{"ExpiryFebruary30", 0x5F24, "300230", false},
        FormatCase{"LeapDay", 0x5F24, "280229", true},
        FormatCase{"NoLeapDay", 0x5F24, "270229", false},
        FormatCase{"ExpiryHexDigit", 0x5F24, "3A1231", false},
        FormatCase{"EffectiveDate", 0x5F25, "200101", true},
        FormatCase{"EffectiveDay32", 0x5F25, "200132", false},
        FormatCase{"Pan", 0x5A, "9990010000000010", true},
        FormatCase{"PanOddPadded", 0x5A, "999001000000001F", true},
        FormatCase{"PanElevenBytes", 0x5A, "9990010000000010123456", false},
        FormatCase{"PanHexDigit", 0x5A, "99900100000000A0", false},
        FormatCase{"PanDigitAfterPadding", 0x5A, "9990010000000F10", false},
        FormatCase{"PanOnlyPadding", 0x5A, "FF", false},
        FormatCase{"PanEmpty", 0x5A, "", false},
        FormatCase{"CountryCode", 0x5F28, "0840", true},
        FormatCase{"CountryCodeHexDigit", 0x5F28, "08A0", false},
        FormatCase{"CurrencyCodeShort", 0x9F42, "08", false},
        FormatCase{"PanSequenceHex", 0x5F34, "0A", false},
        FormatCase{"UsageControlOneByte", 0x9F07, "FF", false},
        FormatCase{"UsageControl", 0x9F07, "FF00", true},
        FormatCase{"IssuerActionCodeThreeBytes", 0x9F0E, "001000", false},
        FormatCase{"AipThreeBytes", 0x82, "3D0000", false},
        FormatCase{"Afl", 0x94, "0801020210010200", true},
        FormatCase{"AflNotFourBytesEach", 0x94, "0801020210", false},
        FormatCase{"AflEmpty", 0x94, "", false},
        FormatCase{"Cdol", 0x8C, "9F02069F3704", true},
        FormatCase{"CdolCutShort", 0x8C, "9F0206 9F", false},
        FormatCase{"CvmList", 0x8E, "000000000000000042031F03", true},
        FormatCase{"CvmListHalfARule", 0x8E, "00000000000000004203 1F", false},
        FormatCase{"CvmListWithoutAmounts", 0x8E, "4203", false},
        FormatCase{"ExponentThree", 0x9F32, "03", true},
        FormatCase{"Exponent65537", 0x9F47, "010001", true},
        FormatCase{"ExponentTwoBytes", 0x9F32, "0003", false},
        FormatCase{"CidTwoBytes", 0x9F27, "8000", false},
        FormatCase{"IssuerDataOver32Bytes", 0x9F10, "00000000000000000000000000000000000000000000000000000000000000000000", false},
        FormatCase{"CounterThreeBytes", 0x9F36, "000001", false},
        FormatCase{"UnruledTagAnyValue", 0x5F20, "00", true}),
    [](const auto &info) { return info.param.name; });

TEST(CardDataFormats, DatesCompareAcrossTheCentury) {
  // A two-digit year below 50 maps to 20YY and 50 or above to 19YY, so 991231 becomes 19991231 and
  // sorts before 000101, which becomes 20000101.
  EXPECT_EQ(date_number(hex("491231")), 20491231u);
  EXPECT_EQ(date_number(hex("500101")), 19500101u);
  EXPECT_LT(*date_number(hex("991231")), *date_number(hex("000101")));
  // A value of two bytes is not a YYMMDD date and gives no number.
  EXPECT_FALSE(date_number(hex("0001")));
}

struct MonthCase {
  const char *name;
  const char *mmyy;
  std::optional<uint32_t> last_day;
};

class CertificateMonths : public ::testing::TestWithParam<MonthCase> {};

TEST_P(CertificateMonths, StandForTheirLastDayUnderTheSameCenturyRule) {
  // MMYY stands for the last day of that month under the same century rule, e.g. 0200 is February
  // 2000, a leap year, so 20000229, while 0227 gives 20270228.
  EXPECT_EQ(date_number(hex(GetParam().mmyy), DateForm::Mmyy), GetParam().last_day);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CertificateMonths,
    ::testing::Values(MonthCase{"December2030", "1230", 20301231u}, MonthCase{"December1999", "1299", 19991231u},
                      MonthCase{"December2049", "1249", 20491231u}, MonthCase{"January1950", "0150", 19500131u},
                      MonthCase{"February2028Leap", "0228", 20280229u}, MonthCase{"February2000Leap", "0200", 20000229u},
                      MonthCase{"February2027", "0227", 20270228u}, MonthCase{"April", "0430", 20300430u},
                      MonthCase{"Month13", "1330", std::nullopt}, MonthCase{"MonthZero", "0030", std::nullopt},
                      MonthCase{"NotDigits", "1A30", std::nullopt}, MonthCase{"ThreeBytes", "123001", std::nullopt}),
    [](const auto &info) { return info.param.name; });

}  // namespace
}  // namespace emv::kernel::test
