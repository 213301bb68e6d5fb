// The primitives a crypto backend provides (crypto_openssl.cpp on Linux,
// crypto_gcrypt.cpp on Windows). crypto.cpp has checked sizes and bounds
// before it calls them.
#pragma once

#include <span>

#include "libs/emv/tlv.h"

namespace emv::backend {

// Double-length 3DES in ECB mode, no padding; key16 is 16 bytes, data whole
// 8-byte blocks. Empty on failure.
Bytes tdes_ecb(std::span<const uint8_t> key16, std::span<const uint8_t> data, bool encrypt);

Bytes sha1(std::span<const uint8_t> data);

// data^exponent mod modulus as exactly modulus.size() bytes; data is below
// the modulus, which is not zero. Empty on failure.
Bytes mod_exp_public(std::span<const uint8_t> modulus, std::span<const uint8_t> exponent,
                     std::span<const uint8_t> data);
// The same with a secret exponent and an odd modulus: no timing may depend
// on the data or the exponent's bits.
Bytes mod_exp_secret(std::span<const uint8_t> modulus, std::span<const uint8_t> exponent,
                     std::span<const uint8_t> data);

}  // namespace emv::backend
