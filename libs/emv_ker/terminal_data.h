// Terminal-side data of a run: setup data, clock, unpredictable number, and
// the transaction data the terminal gives through its callbacks.
#pragma once

#include "libs/emv_ker/context.h"

namespace emv::kernel {

// Setup file data, date (9A), time (9F21), unpredictable number (9F37),
// sequence counter (9F41), and an empty TVR and TSI.
void prepare_terminal_data(TransactionContext &ctx, uint32_t sequence_counter);
// emv_fAttGetTrData then emv_fGetTrData; stores 9C, 5F2A, 9F02, 9F03 and
// their binary forms 81 and 9F04. Ends with 0x03 when the callback is
// missing, refuses, cancels or gives no packed-decimal amount.
Flow acquire_transaction_data(TransactionContext &ctx);
// The objects acquire_transaction_data stores.
std::span<const uint32_t> transaction_data_tags();
// Whether the card's PDOL asks for transaction data, which must then be
// known before GET PROCESSING OPTIONS.
bool pdol_needs_transaction_data(const DataStore &data);

}  // namespace emv::kernel
