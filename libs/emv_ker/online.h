// Online processing: the request through emv_fHostSwop, the issuer's answer,
// and issuer authentication.
#pragma once

#include "libs/emv_ker/action_analysis.h"

namespace emv::kernel {

// Capacity of the issuer response buffer given to emv_fHostSwop.
inline constexpr uint32_t kIssuerResponseCapacity = 256;

// Asks the host; stores 8A, 91 and the script templates 71/72 it answers
// with. decision: TC when the issuer approved, AAC when it declined, the
// default action when no usable answer came or the terminal is offline only
// (8A then Y3 or Z3). Ends when the host callback cancels (0x14) or the
// card cannot be reached for EXTERNAL AUTHENTICATE.
Flow online_processing(TransactionContext &ctx, uint8_t cid, Cryptogram &decision);

}  // namespace emv::kernel
