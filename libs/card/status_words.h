// Status words the virtual card answers with.
#pragma once

#include <cstdint>

namespace emv::card::sw {

constexpr uint16_t ok = 0x9000;
constexpr uint16_t warning_auth_failed = 0x6300;   // EXTERNAL AUTHENTICATE: ARPC wrong
constexpr uint16_t pin_tries_left = 0x63C0;        // | tries left
constexpr uint16_t wrong_length = 0x6700;
constexpr uint16_t pin_blocked = 0x6983;
constexpr uint16_t conditions_not_satisfied = 0x6985;
constexpr uint16_t wrong_data = 0x6A80;
constexpr uint16_t file_not_found = 0x6A82;
constexpr uint16_t record_not_found = 0x6A83;
constexpr uint16_t wrong_p1p2 = 0x6A86;
constexpr uint16_t data_not_found = 0x6A88;
constexpr uint16_t unknown_ins = 0x6D00;
constexpr uint16_t unknown_cla = 0x6E00;
constexpr uint16_t no_precise_diagnosis = 0x6F00;

}  // namespace emv::card::sw
