// EMV cryptography: 3DES key derivation, MACs, ARQC/ARPC, RSA recovery.
#pragma once

#include "libs/emv/tlv.h"

namespace emv {

// Double-length (16-byte) 3DES keys throughout.
Bytes tdes_ecb_encrypt(std::span<const uint8_t> key16, std::span<const uint8_t> data);
Bytes tdes_ecb_decrypt(std::span<const uint8_t> key16, std::span<const uint8_t> data);
void set_odd_parity(Bytes &key);

// ICC master key, option A, from the issuer master key, PAN digits (as
// ASCII) and PAN sequence number.
Bytes derive_icc_master_key_a(std::span<const uint8_t> imk, std::string_view pan, uint8_t psn);
// EMV common session key: R is the 8-byte diversification value (ATC || 00..).
Bytes derive_common_session_key(std::span<const uint8_t> mk, std::span<const uint8_t> r);
// ISO 9797-1 algorithm 3 with padding method 2, 8-byte result.
Bytes mac_iso9797_alg3(std::span<const uint8_t> key16, std::span<const uint8_t> data);
// ARPC method 1: 3DES(ARQC xor (ARC || 00*6)).
Bytes arpc_method1(std::span<const uint8_t> sk, std::span<const uint8_t> arqc, std::span<const uint8_t> arc);

Bytes sha1(std::span<const uint8_t> data);
// Raw RSA public operation (recovery): data^e mod n, same length as n.
Bytes rsa_public(std::span<const uint8_t> modulus, std::span<const uint8_t> exponent,
                 std::span<const uint8_t> data);

}  // namespace emv
