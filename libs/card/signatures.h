// The RSA-signed objects of offline data authentication, all in the
// "message recovery" layout 6A ‖ body ‖ SHA-1 hash ‖ BC.
#pragma once

#include <span>

#include "libs/card/profile.h"

namespace emv::card {

// The key's private operation on a block as long as its modulus.
Bytes rsa_sign(const RsaKeyPair &key, std::span<const uint8_t> block);

// Recovered data for a key of `modulus_size` bytes: 6A ‖ body ‖ hash ‖ BC,
// hash = SHA-1(body ‖ hashed_only). body must be modulus_size - 22 bytes;
// empty result otherwise.
Bytes recoverable_block(size_t modulus_size, std::span<const uint8_t> body, std::span<const uint8_t> hashed_only);

// Signed dynamic application data (format 05) over the ICC dynamic data;
// terminal_data (DDOL data, or the unpredictable number for CDA) enters the
// hash only. Empty when the dynamic data does not fit the ICC key.
Bytes sign_dynamic_data(const RsaKeyPair &icc_key, std::span<const uint8_t> icc_dynamic_data,
                        std::span<const uint8_t> terminal_data);

// A public key split the way a certificate carries it.
struct CertifiedKey {
  Bytes certificate;
  Bytes remainder;  // the modulus bytes that did not fit, empty when none
};

struct CertificateFields {
  Bytes identifier;    // issuer identifier (4 bytes) or PAN (10 bytes), F-padded
  Bytes expiry;        // MMYY, 2 bytes
  Bytes serial;        // 3 bytes
};

// Recovered data (before signing) of an issuer public key certificate
// (format 02) and of an ICC public key certificate (format 04).
Bytes issuer_certificate_block(size_t ca_modulus_size, const CertificateFields &fields, const Bytes &issuer_modulus,
                               const Bytes &issuer_exponent, Bytes *remainder);
Bytes icc_certificate_block(size_t issuer_modulus_size, const CertificateFields &fields, const Bytes &icc_modulus,
                            const Bytes &icc_exponent, std::span<const uint8_t> static_data, Bytes *remainder);
// Recovered data of signed static application data (format 03).
Bytes static_data_block(size_t issuer_modulus_size, std::span<const uint8_t> data_authentication_code,
                        std::span<const uint8_t> static_data);

}  // namespace emv::card
