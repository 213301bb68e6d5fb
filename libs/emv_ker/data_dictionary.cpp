#include "libs/emv_ker/data_dictionary.h"

#include <algorithm>
#include <iterator>

#include "libs/emv/dol.h"

namespace emv::kernel {
namespace {

enum class Format {
  Binary,             // b: any bytes
  Numeric,            // n: packed decimal digits
  CompressedNumeric,  // cn: decimal digits left-justified, padded with F
  Date,               // n 6 YYMMDD, a real calendar date
  Dol,                // b: tag and length pairs
  Afl,                // b: 4-byte entries
  CvmList,            // b: amounts X and Y (4 bytes each), then 2-byte CV Rules
  Exponent,           // b 1 or 3: a public key exponent (3 or 2^16 + 1)
};

struct Rule {
  uint32_t tag;
  Format format;
  size_t min_length, max_length;  // bytes
};

// One rule per object the kernel reads from the card, as Annex A defines it.
constexpr Rule kRules[] = {
    {0x5A, Format::CompressedNumeric, 1, 10},  // Application PAN: cn, up to 19 digits
    {0x5F24, Format::Date, 3, 3},              // Application Expiration Date: n 6 YYMMDD
    {0x5F25, Format::Date, 3, 3},              // Application Effective Date: n 6 YYMMDD
    {0x5F28, Format::Numeric, 2, 2},           // Issuer Country Code: n 3
    {0x5F30, Format::Numeric, 2, 2},           // Service Code: n 3
    {0x5F34, Format::Numeric, 1, 1},           // Application PAN Sequence Number: n 2
    {0x82, Format::Binary, 2, 2},              // Application Interchange Profile: b 2
    {0x8C, Format::Dol, 0, 252},               // CDOL1: b, up to 252
    {0x8D, Format::Dol, 0, 252},               // CDOL2: b, up to 252
    {0x8E, Format::CvmList, 8, 252},           // CVM List: b, 8 + 2n, up to 252
    {0x8F, Format::Binary, 1, 1},              // Certification Authority Public Key Index: b 1
    {0x94, Format::Afl, 4, 252},               // Application File Locator: b, 4n, up to 252
    {0x97, Format::Dol, 0, 252},               // TDOL: b, up to 252
    {0x9F07, Format::Binary, 2, 2},            // Application Usage Control: b 2
    {0x9F08, Format::Binary, 2, 2},            // Application Version Number (card): b 2
    {0x9F0D, Format::Binary, 5, 5},            // Issuer Action Code - Default: b 5
    {0x9F0E, Format::Binary, 5, 5},            // Issuer Action Code - Denial: b 5
    {0x9F0F, Format::Binary, 5, 5},            // Issuer Action Code - Online: b 5
    {0x9F10, Format::Binary, 0, 32},           // Issuer Application Data: b, up to 32
    {0x9F13, Format::Binary, 2, 2},            // Last Online ATC Register: b 2
    {0x9F14, Format::Binary, 1, 1},            // Lower Consecutive Offline Limit: b 1
    {0x9F17, Format::Binary, 1, 1},            // PIN Try Counter: b 1
    {0x9F23, Format::Binary, 1, 1},            // Upper Consecutive Offline Limit: b 1
    {0x9F26, Format::Binary, 8, 8},            // Application Cryptogram: b 8
    {0x9F27, Format::Binary, 1, 1},            // Cryptogram Information Data: b 1
    {0x9F32, Format::Exponent, 1, 3},          // Issuer Public Key Exponent: b 1 or 3
    {0x9F36, Format::Binary, 2, 2},            // Application Transaction Counter: b 2
    {0x9F38, Format::Dol, 0, 252},             // PDOL: b, up to 252
    {0x9F42, Format::Numeric, 2, 2},           // Application Currency Code: n 3
    {0x9F47, Format::Exponent, 1, 3},          // ICC Public Key Exponent: b 1 or 3
    {0x9F49, Format::Dol, 0, 252},             // DDOL: b, up to 252
};

bool all_digits(std::span<const uint8_t> bcd) {
  return std::ranges::all_of(bcd, [](uint8_t b) { return (b >> 4) <= 9 && (b & 0x0F) <= 9; });
}

// Digits first, then only F nibbles; at least one digit.
bool compressed_numeric(std::span<const uint8_t> value) {
  bool padding = false;
  size_t digits = 0;
  for (uint8_t byte : value) {
    for (uint8_t nibble : {static_cast<uint8_t>(byte >> 4), static_cast<uint8_t>(byte & 0x0F)}) {
      if (nibble == 0x0F) {
        padding = true;
      } else if (nibble > 9 || padding) {
        return false;
      } else {
        ++digits;
      }
    }
  }
  return digits > 0;
}

unsigned days_in_month(unsigned year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

unsigned bcd_byte(uint8_t b) { return (b >> 4) * 10u + (b & 0x0F); }

std::optional<std::string> format_fault(Format format, std::span<const uint8_t> value) {
  std::vector<DolEntry> dol;
  switch (format) {
    case Format::Binary: return std::nullopt;
    case Format::Numeric:
      if (!all_digits(value)) return "digits other than 0-9";
      return std::nullopt;
    case Format::CompressedNumeric:
      if (!compressed_numeric(value)) return "not decimal digits padded with F";
      return std::nullopt;
    case Format::Date:
      if (!date_number(value)) return "not a date YYMMDD";
      return std::nullopt;
    case Format::Dol:
      if (!dol_parse(value, dol)) return "not a data object list";
      return std::nullopt;
    case Format::Afl:
      if (value.size() % 4 != 0) return "length not a multiple of 4";
      return std::nullopt;
    case Format::CvmList:
      if (value.size() % 2 != 0) return "CV Rules not in pairs of bytes";
      return std::nullopt;
    case Format::Exponent:
      if (value.size() == 2) return "an exponent is 1 or 3 bytes";
      return std::nullopt;
  }
  return std::nullopt;
}

std::string length_fault(const Rule &rule, size_t length) {
  std::string allowed = std::to_string(rule.min_length);
  if (rule.max_length != rule.min_length) allowed += " to " + std::to_string(rule.max_length);
  return "length " + std::to_string(length) + ", not " + allowed;
}

}  // namespace

std::optional<uint32_t> date_number(std::span<const uint8_t> date, DateForm form) {
  bool with_day = form == DateForm::Yymmdd;
  if (date.size() != (with_day ? 3u : 2u) || !all_digits(date)) return std::nullopt;
  unsigned yy = bcd_byte(date[with_day ? 0 : 1]), month = bcd_byte(date[with_day ? 1 : 0]);
  // EMV Book 4, date management: YY 00-49 is 20YY, 50-99 is 19YY.
  unsigned year = yy < 50 ? 2000 + yy : 1900 + yy;
  if (month < 1 || month > 12) return std::nullopt;
  // MMYY is valid through the last day of its month (EMV Book 2, 5.3 and 6.4).
  unsigned day = with_day ? bcd_byte(date[2]) : days_in_month(year, month);
  if (day < 1 || day > days_in_month(year, month)) return std::nullopt;
  return year * 10000 + month * 100 + day;
}

std::optional<std::string> card_data_fault(uint32_t tag, std::span<const uint8_t> value) {
  auto rule = std::ranges::find(kRules, tag, &Rule::tag);
  if (rule == std::end(kRules)) return std::nullopt;
  if (value.size() < rule->min_length || value.size() > rule->max_length) return length_fault(*rule, value.size());
  return format_fault(rule->format, value);
}

}  // namespace emv::kernel
