// Cardholder verification from the card's CVM list. The PIN outcome is shown
// with emv_fViewPinRes: see kernel_callbacks.md.
#pragma once

#include "libs/emv_ker/context.h"

namespace emv::kernel {

// emv_fViewPinRes first parameter.
enum PinResult : uint32_t {
  kPinEntered = 0,        // online PIN block taken
  kPinBypassed = 1,       // no PIN given
  kPinTryLimitExceeded = 2,
  kPinPadUnavailable = 3, // callback missing or failing
};

// Sets 9F34, TVR and TSI. Ends when the card cannot be reached or answers
// GET DATA malformed, or when a PIN callback cancels.
Flow cardholder_verification(TransactionContext &ctx);

}  // namespace emv::kernel
