// EMV cryptography: 3DES key derivation, MACs, ARQC/ARPC, RSA recovery.
#pragma once

#include "libs/emv/tlv.h"

namespace emv {

// Double-length (16-byte) 3DES keys throughout.
Bytes tdes_ecb_encrypt(std::span<const uint8_t> key16, std::span<const uint8_t> data);
Bytes tdes_ecb_decrypt(std::span<const uint8_t> key16, std::span<const uint8_t> data);
void set_odd_parity(Bytes &key);

// ICC master key, option A, from the issuer master key, PAN digits (as
// ASCII) and PAN sequence number (the packed BCD byte of 5F34, e.g. 0x45).
Bytes derive_icc_master_key_a(std::span<const uint8_t> imk, std::string_view pan, uint8_t psn);
// EMV common session key: R is the 8-byte diversification value (ATC || 00..).
Bytes derive_common_session_key(std::span<const uint8_t> mk, std::span<const uint8_t> r);
// ISO 9797-1 algorithm 3 with padding method 2, 8-byte result.
Bytes mac_iso9797_alg3(std::span<const uint8_t> key16, std::span<const uint8_t> data);
// ARPC method 1: 3DES(ARQC xor (ARC || 00*6)).
Bytes arpc_method1(std::span<const uint8_t> sk, std::span<const uint8_t> arqc, std::span<const uint8_t> arc);
// ARPC method 2: the first 4 bytes of the algorithm 3 MAC over
// ARQC || CSU || proprietary authentication data (0..8 bytes).
Bytes arpc_method2(std::span<const uint8_t> sk, std::span<const uint8_t> arqc, std::span<const uint8_t> csu,
                   std::span<const uint8_t> proprietary_auth_data = {});

Bytes sha1(std::span<const uint8_t> data);
// Raw RSA public operation (recovery): data^e mod n, same length as n.
Bytes rsa_public(std::span<const uint8_t> modulus, std::span<const uint8_t> exponent,
                 std::span<const uint8_t> data);
// Raw RSA private operation (signing, PIN decipherment): data^d mod n, same
// length as n, computed in constant time or on a blinded base, so that its
// timing tells nothing of the data.
Bytes rsa_private(std::span<const uint8_t> modulus, std::span<const uint8_t> private_exponent,
                  std::span<const uint8_t> data);
// Both RSA operations return empty when data is not smaller than the modulus,
// and rsa_private also when the modulus is even (no RSA modulus is).

// The functions above return empty on wrong key, block or value sizes:
// 16-byte keys, data in whole 8-byte blocks, 8-byte R and ARQC, 2-byte ARC,
// 4-byte CSU; derive_icc_master_key_a also on a PAN that is not all digits
// (trailing F padding allowed) or a PSN that is not packed BCD.

}  // namespace emv
