// Initiate application processing: GET PROCESSING OPTIONS with the PDOL data.
#pragma once

#include "libs/emv_ker/context.h"

namespace emv::kernel {

enum class Initiation { Done, ConditionsNotSatisfied, Ended };

// Stores AIP (82) and AFL (94). ConditionsNotSatisfied (6985): the
// application is to be dropped and selection resumed.
Initiation initiate_application(TransactionContext &ctx);

}  // namespace emv::kernel
