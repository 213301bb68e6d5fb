/*
 * Generates the test CA key and writes RSA keys, issuer and ICC public key certificates and signed
 * static data into card profile JSON. personalise parses the profile once into card::Application
 * values and walks them alongside the JSON's applications array. Each step writes through
 * set_data, so the parsed application, which later steps hash, and the JSON written out stay in
 * step. Per application the order is fixed: issuer key and certificate, then the ICC key and
 * certificate when icc_bits is above zero, then signed static data when sda is set; the issuer key
 * signs both later items.
 */
#include "libs/tools/pki_personalise.h"

#include "libs/card/signatures.h"
#include "libs/emv/crypto.h"
#include "libs/emv/rsa_keys.h"

namespace emv::tools {

namespace {

using nlohmann::ordered_json;

// Exponent 3 keeps the terminal's recovery cheap, as on real cards.
constexpr uint32_t key_exponent = 3;
const Bytes data_authentication_code{0xDA, 0xC0};

ordered_json key_json(const RsaKeyPair &key) {
  return ordered_json{{"modulus", to_hex(key.modulus)},
                      {"exponent", to_hex(key.public_exponent)},
                      {"private_exponent", to_hex(key.private_exponent)}};
}

// A key already in the profile is kept unless new keys are asked for or its size differs, e.g. a
// 128-byte modulus serves bits 1024 but bits 1152 makes a fresh key; generation may fail and yield
// nothing.
std::optional<RsaKeyPair> key_for(const std::optional<RsaKeyPair> &existing, unsigned bits, bool new_keys) {
  if (existing && !new_keys && existing->modulus.size() * 8 == bits) return existing;
  return rsa_generate_key(bits, key_exponent);
}

// Digits cut or padded on the right with F to a number of bytes.
Bytes f_padded(std::string digits, size_t bytes) {
  // e.g. "412345" for 4 bytes gives 41 23 45 FF; hex that will not parse gives empty bytes.
  digits.resize(bytes * 2, 'F');
  return from_hex(digits).value_or(Bytes{});
}

// Three big-endian bytes, the first always zero, e.g. 300 gives 00 01 2C.
Bytes serial_number(size_t n) { return Bytes{0x00, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)}; }

// Sets (or, for an empty value, removes) a data object in both the parsed
// application, which later steps read, and the JSON written out.
void set_data(card::Application &app, ordered_json &j, uint32_t tag, const Bytes &value) {
  // The JSON key is the hex of the encoded tag, so app.data and the JSON's data object name the
  // same objects.
  const std::string key = to_hex(tlv_encode_tag(tag));
  if (value.empty()) {
    app.data.erase(tag);
    j["data"].erase(key);
    return;
  }
  app.data[tag] = value;
  j["data"][key] = to_hex(value);
}

bool certify_issuer(card::Application &app, ordered_json &j, const CertificationAuthority &ca,
                    const RsaKeyPair &issuer, size_t serial) {
  // A hostile card may certify another issuer identifier; the terminal must
  // find it in the leftmost 3 to 8 digits of the PAN (EMV Book 2, 5.3).
  const std::string identifier = app.pki.issuer_identifier.value_or(app.pan_digits().substr(0, 6));
  const card::CertificateFields fields{f_padded(identifier, 4),
                                       from_hex(app.pki.issuer_certificate_expiry).value_or(Bytes{}),
                                       serial_number(serial)};
  Bytes remainder;
  Bytes block = card::issuer_certificate_block(ca.key.modulus.size(), fields, issuer.modulus, issuer.public_exponent, &remainder);
  // An empty block is taken as fields that could not be encoded.
  if (block.empty()) return false;
  // A bad signature that still recovers well-formed: the hash no longer
  // matches because a byte of the issuer's key changed after hashing.
  if (app.pki.corrupt_issuer_certificate) block[15] ^= 0xFF;
  // The CA index goes in as one byte; an empty remainder removes that object, so none lingers from
  // an earlier run.
  set_data(app, j, 0x8F, Bytes{ca.index});
  set_data(app, j, 0x90, card::rsa_sign(ca.key, block));
  set_data(app, j, 0x92, remainder);
  set_data(app, j, 0x9F32, issuer.public_exponent);
  return true;
}

bool certify_icc(card::Application &app, ordered_json &j, const RsaKeyPair &issuer, const RsaKeyPair &icc,
                 size_t serial) {
  // A hostile card may carry another card's certificate; the terminal must
  // compare its PAN with 5A (EMV Book 2, 6.4).
  const card::CertificateFields fields{f_padded(app.pki.icc_certificate_pan.value_or(app.pan_digits()), 10),
                                       from_hex(app.pki.icc_certificate_expiry).value_or(Bytes{}),
                                       serial_number(serial)};
  Bytes remainder;
  const Bytes block = card::icc_certificate_block(issuer.modulus.size(), fields, icc.modulus, icc.public_exponent,
                                                  card::static_data_to_authenticate(app), &remainder);
  if (block.empty()) return false;
  set_data(app, j, 0x9F46, card::rsa_sign(issuer, block));
  set_data(app, j, 0x9F47, icc.public_exponent);
  set_data(app, j, 0x9F48, remainder);
  return true;
}

bool sign_static_data(card::Application &app, ordered_json &j, const RsaKeyPair &issuer) {
  const Bytes block = card::static_data_block(issuer.modulus.size(), data_authentication_code,
                                              card::static_data_to_authenticate(app));
  if (block.empty()) return false;
  set_data(app, j, 0x93, card::rsa_sign(issuer, block));
  return true;
}

bool personalise_application(card::Application &app, ordered_json &j, const CertificationAuthority &ca,
                             bool new_keys, size_t serial, std::string *error) {
  const auto issuer = key_for(app.issuer_key, app.pki.issuer_bits, new_keys);
  // The issuer modulus may not be longer than the CA's, e.g. a 144-byte CA modulus takes a
  // 1024-bit issuer key (128 bytes) but not a 1280-bit one (160 bytes).
  if (!issuer || issuer->modulus.size() > ca.key.modulus.size()) {
    *error = "issuer key: no key of " + std::to_string(app.pki.issuer_bits) + " bits (at most the CA's)";
    return false;
  }
  j["keys"]["issuer"] = key_json(*issuer);
  if (!certify_issuer(app, j, ca, *issuer, serial)) {
    *error = "issuer certificate: bad fields";
    return false;
  }
  if (app.pki.icc_bits > 0) {
    const auto icc = key_for(app.icc_key, app.pki.icc_bits, new_keys);
    if (!icc || !certify_icc(app, j, *issuer, *icc, serial)) {
      *error = "ICC key or certificate failed";
      return false;
    }
    // The ICC key enters the JSON only once its certificate has been written.
    j["keys"]["icc"] = key_json(*icc);
  }
  if (app.pki.sda && !sign_static_data(app, j, *issuer)) {
    *error = "signed static application data failed";
    return false;
  }
  return true;
}

}  // namespace

ordered_json make_ca(unsigned bits, const std::string &rid, uint8_t index, const std::string &expiry) {
  const auto key = rsa_generate_key(bits, key_exponent);
  // A null JSON value tells the caller that key generation failed.
  if (!key) return {};
  // The checksum terminals keep with a CA key: SHA-1 of RID, index, modulus, exponent.
  Bytes checked = from_hex(rid).value_or(Bytes{});
  checked.push_back(index);
  checked.insert(checked.end(), key->modulus.begin(), key->modulus.end());
  checked.insert(checked.end(), key->public_exponent.begin(), key->public_exponent.end());
  return ordered_json{{"rid", rid},
                      {"index", to_hex(Bytes{index})},
                      {"modulus", to_hex(key->modulus)},
                      {"exponent", to_hex(key->public_exponent)},
                      {"private_exponent", to_hex(key->private_exponent)},
                      {"expiry", expiry},
                      {"hash_algorithm", "01"},
                      {"key_algorithm", "01"},
                      {"checksum", to_hex(sha1(checked))}};
}

bool parse_ca(const ordered_json &j, CertificationAuthority &ca, std::string *error) {
  try {
    // Throws for a missing key, a non-string value, bad hex or an empty value; the catch turns
    // each into false with its message.
    auto hex = [&](const char *key) {
      auto bytes = from_hex(j.at(key).get<std::string>());
      if (!bytes || bytes->empty()) throw std::runtime_error(std::string("bad ") + key);
      return *bytes;
    };
    ca.rid = hex("rid");
    ca.index = hex("index").at(0);
    ca.key = RsaKeyPair{hex("modulus"), hex("exponent"), hex("private_exponent")};
    return true;
  } catch (const std::exception &e) {
    *error = std::string("CA file: ") + e.what();
    return false;
  }
}

bool personalise(ordered_json &profile, const CertificationAuthority &ca, bool new_keys, std::string *error) {
  // The profile is parsed from its own dump, and a parse failure keeps the reason parse_profile
  // gave.
  auto parsed = card::parse_profile(profile.dump(), error);
  if (!parsed) return false;
  auto &apps = profile["applications"];
  for (size_t i = 0; i < parsed->applications.size(); ++i) {
    // Parsed application i and JSON entry i are paired by index, and the serial is i + 1, so the
    // first application's certificates carry serial 00 00 01.
    if (!personalise_application(parsed->applications[i], apps[i], ca, new_keys, i + 1, error)) {
      *error = "application " + std::to_string(i + 1) + ": " + *error;
      return false;
    }
  }
  return true;
}

}  // namespace emv::tools
