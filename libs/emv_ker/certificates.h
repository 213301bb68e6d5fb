// Recovery and checks of the RSA certificates and signatures of offline data
// authentication: issuer and ICC public key certificates, signed static
// application data, signed dynamic application data.
#pragma once

#include "libs/emv_ker/context.h"

namespace emv::kernel {

enum class Check { Ok, DataMissing, Failed };

// today: the number date_number gives today's date, against which the
// expiry of CA key and certificates is checked.
// Issuer public key from 8F, 90, 92, 9F32 and the CA key of the setup file.
Check recover_issuer_key(const TerminalSetup &setup, const DataStore &data, uint32_t today, PublicKey &issuer);
// ICC public key from 9F46, 9F47, 9F48 and the static data signed with it.
Check recover_icc_key(const DataStore &data, const PublicKey &issuer, std::span<const uint8_t> static_data,
                      uint32_t today, PublicKey &icc);
// Signed static application data (93); stores the data authentication code 9F45.
Check verify_static_signature(DataStore &data, const PublicKey &issuer, std::span<const uint8_t> static_data);
// Signed dynamic application data: format 05, hash over the recovered data
// and extra (DDOL data for DDA, unpredictable number for CDA). Gives the ICC
// dynamic data.
Check verify_dynamic_signature(const PublicKey &icc, std::span<const uint8_t> signature,
                               std::span<const uint8_t> extra, Bytes &icc_dynamic_data);
// Static data to authenticate: the records, and the AIP when 9F4A asks for it.
// false when 9F4A names anything but 82.
bool static_data_to_authenticate(const TransactionContext &ctx, Bytes &out);

}  // namespace emv::kernel
