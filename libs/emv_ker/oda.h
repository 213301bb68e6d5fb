// Offline data authentication: CDA when card and terminal both support it,
// else DDA, else SDA.
#pragma once

#include "libs/emv_ker/context.h"

namespace emv::kernel {

OdaMethod choose_oda_method(const DataStore &data);
// SDA and DDA are completed here; for CDA the ICC key is recovered now and
// the signature checked at GENERATE AC. Sets TVR and TSI bits. Ends only when
// the card cannot be reached.
Flow offline_data_authentication(TransactionContext &ctx);
// Checks the CDA signature of a GENERATE AC response (the 77 template's
// objects) and takes the cryptogram 9F26 from it. cdol_data: CDOL1 data, or
// CDOL1 then CDOL2 data at the second GENERATE AC.
bool verify_cda(TransactionContext &ctx, const std::vector<Tlv> &response, std::span<const uint8_t> cdol_data);

}  // namespace emv::kernel
