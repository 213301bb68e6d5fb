// GENERATE AC: the cryptogram request with CDOL1 or CDOL2 data, the checks
// of the card's answer and, for CDA, of its signature.
#pragma once

#include "libs/emv_ker/action_analysis.h"

namespace emv::kernel {

// Cryptogram Information Data (9F27) bits.
inline constexpr uint8_t kCidTypeMask = 0xC0;
inline constexpr uint8_t kCidAdvice = 0x08;

enum class AcRound { First, Second };

// Sends GENERATE AC and stores the answer (9F27, 9F36, 9F26, 9F10 ...).
// cid receives the card's decision. A failed CDA check sets its TVR bit and
// turns the decision into AAC. Ends with a card error on a failed or
// malformed answer or a cryptogram above the one asked for (AAC < ARQC < TC).
Flow generate_ac(TransactionContext &ctx, AcRound round, Cryptogram requested, uint8_t &cid);

}  // namespace emv::kernel
