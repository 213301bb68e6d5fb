// Terminal risk management: floor limit, random selection, velocity checking.
#pragma once

#include "libs/emv_ker/context.h"

namespace emv::kernel {

// Whether a transaction of amount is picked for online processing, given a
// random number 1-99 (biased selection above the threshold).
bool randomly_selected(const RandomSelection &setting, uint64_t amount, uint64_t floor_limit, unsigned random);
// Done when the AIP asks for it. Ends only when the card cannot be reached
// or answers GET DATA malformed.
Flow terminal_risk_management(TransactionContext &ctx);

}  // namespace emv::kernel
