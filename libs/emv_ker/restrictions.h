// Processing restrictions: application version, usage control, dates.
#pragma once

#include "libs/emv_ker/context.h"

namespace emv::kernel {

// Sets the TVR bits; never ends the transaction.
void processing_restrictions(TransactionContext &ctx);

}  // namespace emv::kernel
