// Issuer script processing: the commands of the 71 (before the second
// GENERATE AC) and 72 (after it) templates the issuer sent.
#pragma once

#include "libs/emv_ker/context.h"

namespace emv::kernel {

// tag 0x71 or 0x72. A command the card refuses stops that script and sets
// the TVR bit; the transaction goes on.
void run_issuer_scripts(TransactionContext &ctx, uint32_t tag);

}  // namespace emv::kernel
