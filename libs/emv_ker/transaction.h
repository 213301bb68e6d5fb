// One whole EMV contact transaction, from power-on to the final cryptogram.
#pragma once

#include "libs/emv_ker/context.h"

namespace emv::kernel {

// Runs every step; returns the result code (also in ctx.result) and leaves
// the reason of an early end in ctx.error. The trace ends with the TVR, TSI
// and CVM results. presets: data stored through the
// exports, laid over the terminal's own.
uint8_t run_transaction(TransactionContext &ctx, CardTransport &transport, uint32_t sequence_counter,
                        const DataStore &presets);

// The steps the run is made of, exposed for testing each on its own.
Flow select_and_initiate(TransactionContext &ctx, bool &have_transaction_data);
Flow language_and_account(TransactionContext &ctx, size_t chosen, size_t candidate_count);
uint8_t result_after_first_ac(uint8_t cid);
uint8_t result_after_second_ac(uint8_t cid);

}  // namespace emv::kernel
