// The formats and lengths the EMV data dictionary (EMV Book 3, Annex A)
// gives the card data objects this kernel uses. Card data that contradicts
// its definition is not believed: a two-byte expiry date or a one-byte
// usage control means nothing, and a check fed with it must not pass.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "libs/emv/tlv.h"

namespace emv::kernel {

// Why value is no valid data object `tag`; nullopt when it is valid or the
// kernel has no rule for the tag.
std::optional<std::string> card_data_fault(uint32_t tag, std::span<const uint8_t> value);

// How a date is written: YYMMDD (n 6: application dates, the CA keys of the
// setup file, today) or MMYY (n 4: the expiry of a public key certificate,
// which stands for the last day of that month).
enum class DateForm { Yymmdd, Mmyy };

// A date as the number YYYYMMDD, for comparisons; years 00-49 are 20YY,
// 50-99 19YY. nullopt when it is no calendar date. Every date the kernel
// compares goes through here, so that there is one century rule.
std::optional<uint32_t> date_number(std::span<const uint8_t> date, DateForm form = DateForm::Yymmdd);

}  // namespace emv::kernel
