// RSA key pairs for the test PKI of the stand-in card (CA, issuer, ICC).
#pragma once

#include <optional>

#include "libs/emv/tlv.h"

namespace emv {

// Big-endian unsigned integers; modulus and private exponent are exactly
// bits / 8 bytes long, the public exponent as short as its value allows.
struct RsaKeyPair {
  Bytes modulus;
  Bytes public_exponent;
  Bytes private_exponent;
};

// EMV moduli are whole bytes (e.g. 1024, 1152, 1408, 1984 bits) and EMV public
// exponents are 3 or 65537. nullopt when the parameters are refused.
std::optional<RsaKeyPair> rsa_generate_key(unsigned bits, uint32_t public_exponent);

}  // namespace emv
