// Read application data: every record the AFL names, the ones signed for
// offline data authentication collected in order.
#pragma once

#include "libs/emv_ker/context.h"

namespace emv::kernel {

struct AflEntry {
  uint8_t sfi = 0;
  uint8_t first = 0;
  uint8_t last = 0;
  uint8_t oda_count = 0;
};

// false when the AFL is empty or an entry is invalid.
bool parse_afl(std::span<const uint8_t> afl, std::vector<AflEntry> &entries);
// Ends with a card error on a failed READ RECORD, a malformed record, a
// data object the card gives twice, or missing mandatory data.
Flow read_application_data(TransactionContext &ctx);

}  // namespace emv::kernel
