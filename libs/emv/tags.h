// Names of EMV tags for traces.
#pragma once

#include <cstdint>

namespace emv {

// "Amount, Authorised (Numeric)" for 0x9F02; nullptr when unknown.
const char *tag_name(uint32_t tag);

}  // namespace emv
