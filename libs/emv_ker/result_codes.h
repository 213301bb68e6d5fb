// Result codes of emv_kernel_run (low byte).
#pragma once

#include <cstdint>

namespace emv::kernel::result {

// The transaction ended at the first GENERATE AC (or before it).
inline constexpr uint8_t kApproved = 0x00;
inline constexpr uint8_t kDeclined = 0x02;
// The terminal side could not go on: a callback is missing, refused or
// cancelled.
inline constexpr uint8_t kAborted = 0x03;
inline constexpr uint8_t kDeclinedAdvice = 0x05;
// The transaction ended at the second GENERATE AC.
inline constexpr uint8_t kOnlineApproved = 0x10;
inline constexpr uint8_t kOnlineDeclined = 0x12;
// The terminal gave up after the card's ARQC: abort, and reverse any
// authorisation the issuer may have given.
inline constexpr uint8_t kAbortedReversal = 0x14;
inline constexpr uint8_t kOnlineApprovedAdvice = 0x17;
inline constexpr uint8_t kOnlineDeclinedAdvice = 0x19;
// No application of the card is supported by the terminal.
inline constexpr uint8_t kNotAccepted = 0x55;
// The card failed: unreachable, bad status word, malformed or missing data.
inline constexpr uint8_t kCardError = 0x66;
// The kernel itself cannot run: no kernel under the handle, a bad argument,
// or the setup file is missing or malformed. No card command was sent.
inline constexpr uint8_t kSetupError = 0x77;

}  // namespace emv::kernel::result
