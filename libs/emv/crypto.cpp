// The EMV algorithms over the primitives of the crypto backend, with the
// size and bound checks that both backends share.
#include "libs/emv/crypto.h"

#include <algorithm>
#include <bit>

#include "libs/emv/crypto_backend.h"

namespace emv {

namespace {

constexpr size_t block_size = 8;
constexpr size_t key_size = 16;

bool whole_blocks(std::span<const uint8_t> data) { return !data.empty() && data.size() % block_size == 0; }

// Big-endian unsigned numbers of any length, leading zero bytes ignored.
std::span<const uint8_t> significant(std::span<const uint8_t> number) {
  auto first = std::find_if(number.begin(), number.end(), [](uint8_t byte) { return byte != 0; });
  return number.subspan(static_cast<size_t>(first - number.begin()));
}

bool less_than(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  a = significant(a);
  b = significant(b);
  if (a.size() != b.size()) return a.size() < b.size();
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

// RSA works on data below a non-zero modulus; the result is as long as the modulus.
bool rsa_input_ok(std::span<const uint8_t> modulus, std::span<const uint8_t> data) {
  return !significant(modulus).empty() && less_than(data, modulus);
}

// Single DES is EDE with both halves equal; OpenSSL 3 keeps plain DES in the
// legacy provider only, so this avoids loading it (and serves both backends).
Bytes des_key_as_tdes(std::span<const uint8_t> key8) {
  Bytes key(2 * key8.size());
  std::copy(key8.begin(), key8.end(), key.begin());
  std::copy(key8.begin(), key8.end(), key.begin() + static_cast<std::ptrdiff_t>(key8.size()));
  return key;
}

Bytes concat(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  Bytes out(a.begin(), a.end());
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

void xor_into(Bytes &target, std::span<const uint8_t> mask) {
  for (size_t i = 0; i < target.size() && i < mask.size(); ++i) target[i] ^= mask[i];
}

// Two key halves: 3DES of each block, joined and given odd parity.
Bytes derive_key(std::span<const uint8_t> master, const Bytes &left_input, const Bytes &right_input) {
  Bytes key = concat(tdes_ecb_encrypt(master, left_input), tdes_ecb_encrypt(master, right_input));
  if (key.size() != key_size) return {};
  set_odd_parity(key);
  return key;
}

// The PAN as stored in 5A comes back with F padding when shown as hex.
std::optional<std::string> pan_digits(std::string_view pan) {
  while (!pan.empty() && (pan.back() == 'F' || pan.back() == 'f')) pan.remove_suffix(1);
  if (pan.empty()) return std::nullopt;
  for (char c : pan)
    if (c < '0' || c > '9') return std::nullopt;
  return std::string(pan);
}

bool is_packed_bcd(uint8_t byte) { return (byte >> 4) <= 9 && (byte & 0x0F) <= 9; }

Bytes pad_method2(std::span<const uint8_t> data) {
  Bytes padded(data.begin(), data.end());
  padded.push_back(0x80);
  while (padded.size() % block_size != 0) padded.push_back(0x00);
  return padded;
}

}  // namespace

Bytes tdes_ecb_encrypt(std::span<const uint8_t> key16, std::span<const uint8_t> data) {
  if (key16.size() != key_size || !whole_blocks(data)) return {};
  return backend::tdes_ecb(key16, data, true);
}

Bytes tdes_ecb_decrypt(std::span<const uint8_t> key16, std::span<const uint8_t> data) {
  if (key16.size() != key_size || !whole_blocks(data)) return {};
  return backend::tdes_ecb(key16, data, false);
}

void set_odd_parity(Bytes &key) {
  for (uint8_t &byte : key) {
    const bool even = std::popcount(static_cast<uint8_t>(byte & 0xFE)) % 2 == 0;
    byte = static_cast<uint8_t>((byte & 0xFE) | (even ? 1 : 0));
  }
}

Bytes derive_icc_master_key_a(std::span<const uint8_t> imk, std::string_view pan, uint8_t psn) {
  auto digits = pan_digits(pan);
  if (!digits || !is_packed_bcd(psn)) return {};
  std::string text = *digits + to_hex(std::span<const uint8_t>(&psn, 1));
  // Y: the rightmost 16 digits of PAN || PSN, zero-filled on the left when shorter.
  text = text.size() >= 16 ? text.substr(text.size() - 16) : std::string(16 - text.size(), '0') + text;
  const Bytes y = *from_hex(text);
  Bytes y_inverted = y;
  for (uint8_t &byte : y_inverted) byte ^= 0xFF;
  return derive_key(imk, y, y_inverted);
}

Bytes derive_common_session_key(std::span<const uint8_t> mk, std::span<const uint8_t> r) {
  if (r.size() != block_size) return {};
  Bytes f1(r.begin(), r.end()), f2 = f1;
  f1[2] = 0xF0;
  f2[2] = 0x0F;
  return derive_key(mk, f1, f2);
}

Bytes mac_iso9797_alg3(std::span<const uint8_t> key16, std::span<const uint8_t> data) {
  if (key16.size() != key_size) return {};
  const Bytes k1 = des_key_as_tdes(key16.first(block_size));
  const Bytes k2 = des_key_as_tdes(key16.subspan(block_size));
  const Bytes padded = pad_method2(data);
  Bytes chain(block_size, 0x00);
  for (size_t offset = 0; offset < padded.size(); offset += block_size) {
    xor_into(chain, std::span<const uint8_t>(padded).subspan(offset, block_size));
    chain = tdes_ecb_encrypt(k1, chain);
  }
  // Output transformation 3: decipher with K2, encipher with K1.
  return tdes_ecb_encrypt(k1, tdes_ecb_decrypt(k2, chain));
}

Bytes arpc_method1(std::span<const uint8_t> sk, std::span<const uint8_t> arqc, std::span<const uint8_t> arc) {
  if (arqc.size() != block_size || arc.size() != 2) return {};
  Bytes block(arqc.begin(), arqc.end());
  xor_into(block, arc);
  return tdes_ecb_encrypt(sk, block);
}

Bytes arpc_method2(std::span<const uint8_t> sk, std::span<const uint8_t> arqc, std::span<const uint8_t> csu,
                   std::span<const uint8_t> proprietary_auth_data) {
  if (arqc.size() != block_size || csu.size() != 4 || proprietary_auth_data.size() > 8) return {};
  Bytes mac = mac_iso9797_alg3(sk, concat(concat(arqc, csu), proprietary_auth_data));
  if (mac.size() != block_size) return {};
  mac.resize(4);
  return mac;
}

Bytes sha1(std::span<const uint8_t> data) { return backend::sha1(data); }

Bytes rsa_public(std::span<const uint8_t> modulus, std::span<const uint8_t> exponent,
                 std::span<const uint8_t> data) {
  if (!rsa_input_ok(modulus, data)) return {};
  return backend::mod_exp_public(modulus, exponent, data);
}

Bytes rsa_private(std::span<const uint8_t> modulus, std::span<const uint8_t> private_exponent,
                  std::span<const uint8_t> data) {
  // Both backends' side-channel-safe paths need an odd modulus, which every
  // RSA modulus is.
  if (!rsa_input_ok(modulus, data) || (modulus.back() & 1) == 0) return {};
  return backend::mod_exp_secret(modulus, private_exponent, data);
}

}  // namespace emv
