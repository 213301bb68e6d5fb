/*
 * Checks the offline data authentication chain through one recovery step: RSA with the public key,
 * then header, format, trailer and a SHA-1 hash over the recovered body plus data kept outside it.
 * The issuer key comes from a setup CA key chosen by the RID in 4F and the index in 8F. The ICC
 * key and the static signature need that issuer key, and the dynamic signature needs the ICC key,
 * so the calls run in that order.
 */
#include "libs/emv_ker/certificates.h"

#include <algorithm>

#include "libs/emv/crypto.h"
#include "libs/emv/signed_data.h"
#include "libs/emv_ker/data_dictionary.h"

namespace emv::kernel {
namespace {

constexpr uint8_t kIssuerCertificate = 0x02;
constexpr uint8_t kStaticSignature = 0x03;
constexpr uint8_t kIccCertificate = 0x04;
constexpr uint8_t kDynamicSignature = 0x05;

// Recovers with key and checks header, format, trailer and the SHA-1 hash
// over recovered[1 .. N-21) followed by extra.
bool recover(const PublicKey &key, std::span<const uint8_t> signature, uint8_t format,
             std::span<const uint8_t> extra, Bytes &recovered) {
  // A modulus with a zero top byte is no EMV key, and zero is no modulus.
  if (key.modulus.empty() || key.modulus[0] == 0 || signature.size() != key.modulus.size() || signature.size() < 2 + signed_data::hash_size + 1)
    return false;
  recovered = rsa_public(key.modulus, key.exponent, signature);
  size_t n = recovered.size();
  if (n != key.modulus.size() || recovered[0] != signed_data::header || recovered[1] != format || recovered[n - 1] != signed_data::trailer)
    return false;
  // Hashed are all bytes between header and hash, e.g. bytes 1 to 106 of a 128-byte recovery,
  // followed by extra.
  Bytes hashed(recovered.begin() + 1, recovered.end() - signed_data::hash_size - 1);
  hashed.insert(hashed.end(), extra.begin(), extra.end());
  return std::ranges::equal(sha1(hashed), std::span(recovered).subspan(n - signed_data::hash_size - 1, signed_data::hash_size));
}

// Valid through that day; a date that is no date gives no validity. A
// certificate or CA key out of date fails the authentication (EMV Book 2,
// 5.3 and 6.4).
bool expired(std::optional<uint32_t> valid_through, uint32_t today) {
  // No date counts as expired; a date equal to today is still valid.
  return !valid_through || *valid_through < today;
}

bool certificate_expired(std::span<const uint8_t> mmyy, uint32_t today) {
  return expired(date_number(mmyy, DateForm::Mmyy), today);
}

// Compressed numeric (F-padded) digits of a cn field.
std::string digits_of(std::span<const uint8_t> cn) {
  std::string digits = to_hex(cn);
  return digits.substr(0, digits.find('F'));
}

// Issuer identifier: its 3 to 8 digits lead the PAN.
bool issuer_matches_pan(std::span<const uint8_t> issuer_id, std::span<const uint8_t> pan) {
  std::string id = digits_of(issuer_id), pan_digits = digits_of(pan);
  // Needs at least 3 digits (digits stop at the first F), and the PAN must start with all of them.
  return id.size() >= 3 && pan_digits.compare(0, id.size(), id) == 0;
}

// The key's modulus: the digits in the certificate, then the remainder.
bool assemble_modulus(std::span<const uint8_t> in_certificate, size_t length, std::optional<Bytes> remainder,
                      Bytes &modulus) {
  // When the key fits in the certificate the bytes after length are padding; otherwise the
  // remainder must complete it exactly.
  if (length <= in_certificate.size()) {
    modulus.assign(in_certificate.begin(), in_certificate.begin() + static_cast<std::ptrdiff_t>(length));
    return true;
  }
  if (!remainder || in_certificate.size() + remainder->size() != length) return false;
  modulus.assign(in_certificate.begin(), in_certificate.end());
  modulus.insert(modulus.end(), remainder->begin(), remainder->end());
  return true;
}

Bytes concat(std::initializer_list<std::span<const uint8_t>> parts) {
  Bytes out;
  for (auto part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

}  // namespace

Check recover_issuer_key(const TerminalSetup &setup, const DataStore &data, uint32_t today, PublicKey &issuer) {
  auto index = data.get(0x8F), certificate = data.get(0x90), exponent = data.get(0x9F32), aid = data.get(0x4F);
  if (!index || index->size() != 1 || !certificate || !exponent || !aid || aid->size() < 5) return Check::DataMissing;
  std::span<const uint8_t> rid(aid->data(), 5);
  const CaPublicKey *ca = setup.find_ca_key(rid, (*index)[0]);
  // An expired CA key is as good as none.
  if (!ca || expired(date_number(ca->expiry), today)) return Check::Failed;
  Bytes remainder = data.get(0x92).value_or(Bytes{});
  Bytes r;
  if (!recover({ca->modulus, ca->exponent}, *certificate, kIssuerCertificate, concat({remainder, *exponent}), r))
    return Check::Failed;
  size_t n = r.size();
  std::span<const uint8_t> rec(r);
  auto pan = data.get(0x5A).value_or(Bytes{});
  // Layout: issuer id at 2-5, expiry MMYY at 6-7, serial at 8-10 (checked for revocation),
  // algorithms at 11-12, key length at 13, key bytes from 15.
  if (rec[11] != signed_data::sha1_algorithm || rec[12] != signed_data::rsa_algorithm || !issuer_matches_pan(rec.subspan(2, 4), pan) ||
      certificate_expired(rec.subspan(6, 2), today) || setup.is_revoked(rid, (*index)[0], rec.subspan(8, 3)))
    return Check::Failed;
  // Room for the key is n - 36 bytes; a 128-byte CA key holds 92, so a 100-byte issuer key needs
  // an 8-byte 92.
  if (!assemble_modulus(rec.subspan(15, n - 36), rec[13], data.get(0x92), issuer.modulus)) return Check::DataMissing;
  issuer.exponent = *exponent;
  return Check::Ok;
}

Check recover_icc_key(const DataStore &data, const PublicKey &issuer, std::span<const uint8_t> static_data,
                      uint32_t today, PublicKey &icc) {
  auto certificate = data.get(0x9F46), exponent = data.get(0x9F47);
  if (!certificate || !exponent) return Check::DataMissing;
  Bytes remainder = data.get(0x9F48).value_or(Bytes{});
  Bytes r;
  // At least 43 bytes, so that 21 header bytes plus the hash and trailer leave room for key bytes.
  if (issuer.modulus.size() < 42 + 1 ||
      !recover(issuer, *certificate, kIccCertificate, concat({remainder, *exponent, static_data}), r))
    return Check::Failed;
  size_t n = r.size();
  std::span<const uint8_t> rec(r);
  Bytes pan_padded = data.get(0x5A).value_or(Bytes{});
  pan_padded.resize(10, 0xFF);
  // Bytes 2-11 must equal 5A padded with FF to 10 bytes; expiry at 12-13, algorithms at 17-18, key
  // length at 19, key bytes from 21 with room n - 42.
  if (!std::ranges::equal(rec.subspan(2, 10), pan_padded) || certificate_expired(rec.subspan(12, 2), today) ||
      rec[17] != signed_data::sha1_algorithm || rec[18] != signed_data::rsa_algorithm)
    return Check::Failed;
  if (!assemble_modulus(rec.subspan(21, n - 42), rec[19], data.get(0x9F48), icc.modulus)) return Check::DataMissing;
  icc.exponent = *exponent;
  return Check::Ok;
}

Check verify_static_signature(DataStore &data, const PublicKey &issuer, std::span<const uint8_t> static_data) {
  auto signature = data.get(0x93);
  if (!signature) return Check::DataMissing;
  Bytes r;
  // Byte 2 is the hash algorithm; bytes 3-4 are the data authentication code stored as 9F45.
  if (!recover(issuer, *signature, kStaticSignature, static_data, r) || r[2] != signed_data::sha1_algorithm) return Check::Failed;
  data.set(0x9F45, std::span(r).subspan(3, 2));
  return Check::Ok;
}

Check verify_dynamic_signature(const PublicKey &icc, std::span<const uint8_t> signature,
                               std::span<const uint8_t> extra, Bytes &icc_dynamic_data) {
  Bytes r;
  if (!recover(icc, signature, kDynamicSignature, extra, r) || r[2] != signed_data::sha1_algorithm) return Check::Failed;
  // Byte 3 is the length of the ICC dynamic data starting at byte 4; it must end before the hash,
  // so at most 103 bytes with a 128-byte key.
  size_t length = r[3];
  if (4 + length > r.size() - signed_data::hash_size - 1) return Check::Failed;
  icc_dynamic_data.assign(r.begin() + 4, r.begin() + 4 + static_cast<std::ptrdiff_t>(length));
  return Check::Ok;
}

bool static_data_to_authenticate(const TransactionContext &ctx, Bytes &out) {
  out = ctx.static_data;
  auto tag_list = ctx.data.get(0x9F4A);
  if (!tag_list) return true;
  // 9F4A may only be the single tag 82; the AIP value then follows the record data.
  if (*tag_list != Bytes{0x82}) return false;
  Bytes aip = ctx.data.get(0x82).value_or(Bytes{});
  out.insert(out.end(), aip.begin(), aip.end());
  return true;
}

}  // namespace emv::kernel
