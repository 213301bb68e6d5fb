// GET DATA of one primitive object: the ATC, the last online ATC register
// and the PIN try counter.
#pragma once

#include "libs/emv_ker/context.h"

namespace emv::kernel {

// value stays nullopt when the card does not give the object (a status word
// other than 9000). Ends with a card error when the card cannot be reached,
// or answers 9000 with anything but the object, well formed.
Flow read_card_data(TransactionContext &ctx, uint16_t tag, std::optional<Bytes> &value);

}  // namespace emv::kernel
