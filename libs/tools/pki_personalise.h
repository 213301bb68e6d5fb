// Personalisation of card profiles with the test PKI.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "libs/card/profile.h"

namespace emv::tools {

struct CertificationAuthority {
  Bytes rid;
  uint8_t index = 0;
  RsaKeyPair key;
};

// A new CA as the JSON file holds it: rid, index, modulus, exponent,
// private exponent, expiry (YYMMDD), checksum.
nlohmann::ordered_json make_ca(unsigned bits, const std::string &rid, uint8_t index, const std::string &expiry);
bool parse_ca(const nlohmann::ordered_json &j, CertificationAuthority &ca, std::string *error);

// Fills each application of the profile JSON with keys (kept when present
// and of the requested size, unless new_keys), certificates and signed
// static data. False with a reason when the profile cannot be done.
bool personalise(nlohmann::ordered_json &profile, const CertificationAuthority &ca, bool new_keys, std::string *error);

}  // namespace emv::tools
