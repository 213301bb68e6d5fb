/*
 * Builds the recovered-data blocks of offline data authentication: issuer and ICC public key
 * certificates (formats 02 and 04), signed static data (03) and signed dynamic data (05). Each
 * builder lays out format byte and fixed fields, pads with BB to the modulus length minus 22, and
 * hands the body to recoverable_block. That function frames it as 6A ‖ body ‖ SHA-1 ‖ BC, and the
 * hash also covers data the block does not carry. Only sign_dynamic_data signs its block; the
 * others return it unsigned. Each returns an empty Bytes when the sizes do not fit.
 */
#include "libs/card/signatures.h"

#include <algorithm>

#include "libs/emv/crypto.h"
#include "libs/emv/signed_data.h"

namespace emv::card {

namespace {

using namespace signed_data;
// 22 bytes of frame around a 20-byte SHA-1 hash; every body is the modulus length minus this.
constexpr size_t frame_size = 1 + hash_size + 1;  // 6A, hash, BC

void append(Bytes &out, std::span<const uint8_t> more) { out.insert(out.end(), more.begin(), more.end()); }

// Fields shared by both certificate formats, up to and including the key
// (or its leftmost part) padded with BB to fill the block.
Bytes certificate_body(uint8_t format, size_t modulus_size, size_t fixed_size, const CertificateFields &fields,
                       const Bytes &modulus, const Bytes &exponent, Bytes *remainder) {
  // room is only used after the size check on the next line, so a block smaller than its fixed
  // part never reaches it.
  const size_t room = modulus_size - fixed_size;
  if (modulus_size < fixed_size || modulus.size() > 248 || exponent.empty() || exponent.size() > 3) return {};
  Bytes body{format};
  append(body, fields.identifier);
  append(body, fields.expiry);
  append(body, fields.serial);
  body.insert(body.end(), {sha1_algorithm, rsa_algorithm, static_cast<uint8_t>(modulus.size()),
                           static_cast<uint8_t>(exponent.size())});
  // With a 128-byte CA key and a 128-byte issuer modulus, room is 92: 92 modulus bytes go in the
  // block and 36 go to *remainder. A 64-byte modulus fits whole, gets 28 bytes of BB after it and
  // leaves the remainder empty.
  const size_t in_block = std::min(room, modulus.size());
  body.insert(body.end(), modulus.begin(), modulus.begin() + static_cast<long>(in_block));
  body.resize(modulus_size - frame_size, padding);
  // remainder must not be null; it receives the modulus tail that travels outside the certificate.
  remainder->assign(modulus.begin() + static_cast<long>(in_block), modulus.end());
  return body;
}

}  // namespace

Bytes rsa_sign(const RsaKeyPair &key, std::span<const uint8_t> block) {
  return rsa_private(key.modulus, key.private_exponent, block);
}

Bytes recoverable_block(size_t modulus_size, std::span<const uint8_t> body, std::span<const uint8_t> hashed_only) {
  // A body of the wrong length gives an empty result rather than a block of the wrong size.
  if (body.size() + frame_size != modulus_size) return {};
  // The verifier must rebuild this same concatenation, body first and then the extra data, or the
  // hash will not match.
  Bytes hashed(body.begin(), body.end());
  append(hashed, hashed_only);
  Bytes block{header};
  append(block, body);
  append(block, sha1(hashed));
  block.push_back(trailer);
  return block;
}

Bytes sign_dynamic_data(const RsaKeyPair &icc_key, std::span<const uint8_t> icc_dynamic_data,
                        std::span<const uint8_t> terminal_data) {
  const size_t n = icc_key.modulus.size();
  // Format, algorithm and length byte come before the dynamic data.
  if (icc_dynamic_data.size() + frame_size + 3 > n) return {};
  Bytes body{0x05, sha1_algorithm, static_cast<uint8_t>(icc_dynamic_data.size())};
  append(body, icc_dynamic_data);
  body.resize(n - frame_size, padding);
  // The body already has n - 22 bytes, so recoverable_block cannot reject it here.
  return rsa_sign(icc_key, recoverable_block(n, body, terminal_data));
}

Bytes issuer_certificate_block(size_t ca_modulus_size, const CertificateFields &fields, const Bytes &issuer_modulus,
                               const Bytes &issuer_exponent, Bytes *remainder) {
  if (fields.identifier.size() != 4 || fields.expiry.size() != 2 || fields.serial.size() != 3) return {};
  // 36 bytes of the block are not the key: header, 13 of fields, hash, trailer.
  Bytes body = certificate_body(0x02, ca_modulus_size, 36, fields, issuer_modulus, issuer_exponent, remainder);
  if (body.empty()) return {};
  // The hash covers the whole key: the modulus tail kept outside the block, then the exponent.
  Bytes hashed_only = *remainder;
  append(hashed_only, issuer_exponent);
  return recoverable_block(ca_modulus_size, body, hashed_only);
}

Bytes icc_certificate_block(size_t issuer_modulus_size, const CertificateFields &fields, const Bytes &icc_modulus,
                            const Bytes &icc_exponent, std::span<const uint8_t> static_data, Bytes *remainder) {
  if (fields.identifier.size() != 10 || fields.expiry.size() != 2 || fields.serial.size() != 3) return {};
  // 42 bytes of the block are not the key: header, 19 of fields, hash, trailer.
  Bytes body = certificate_body(0x04, issuer_modulus_size, 42, fields, icc_modulus, icc_exponent, remainder);
  if (body.empty()) return {};
  Bytes hashed_only = *remainder;
  append(hashed_only, icc_exponent);
  // For the ICC certificate the static data follows the exponent, in the hash only.
  append(hashed_only, static_data);
  return recoverable_block(issuer_modulus_size, body, hashed_only);
}

Bytes static_data_block(size_t issuer_modulus_size, std::span<const uint8_t> data_authentication_code,
                        std::span<const uint8_t> static_data) {
  // At least 26 bytes, so the resize below pads after the format, algorithm and code instead of
  // cutting them off.
  if (data_authentication_code.size() != 2 || issuer_modulus_size < frame_size + 4) return {};
  Bytes body{0x03, sha1_algorithm};
  append(body, data_authentication_code);
  body.resize(issuer_modulus_size - frame_size, padding);
  return recoverable_block(issuer_modulus_size, body, static_data);
}

}  // namespace emv::card
