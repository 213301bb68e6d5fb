#include "libs/emv/crypto.h"

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <bit>
#include <memory>

namespace emv {

namespace {

constexpr size_t block_size = 8;
constexpr size_t key_size = 16;

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct BnFree {
  void operator()(BIGNUM *bn) const { BN_free(bn); }
};
struct BnCtxFree {
  void operator()(BN_CTX *ctx) const { BN_CTX_free(ctx); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;

bool whole_blocks(std::span<const uint8_t> data) { return !data.empty() && data.size() % block_size == 0; }

Bytes tdes_ecb(std::span<const uint8_t> key16, std::span<const uint8_t> data, bool encrypt) {
  if (key16.size() != key_size || !whole_blocks(data)) return {};
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  Bytes out(data.size());
  int written = 0;
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_des_ede_ecb(), nullptr, key16.data(), nullptr, encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
      EVP_CipherUpdate(ctx.get(), out.data(), &written, data.data(), static_cast<int>(data.size())) != 1 ||
      static_cast<size_t>(written) != data.size())
    return {};
  return out;
}

// Single DES is EDE with both halves equal; OpenSSL 3 keeps plain DES in the
// legacy provider only, so this avoids loading it.
Bytes des_key_as_tdes(std::span<const uint8_t> key8) {
  Bytes key(key8.begin(), key8.end());
  key.insert(key.end(), key8.begin(), key8.end());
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

BnPtr to_bn(std::span<const uint8_t> bytes) {
  return BnPtr(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

enum class RsaOp { Public, Private };

Bytes rsa_raw(std::span<const uint8_t> modulus, std::span<const uint8_t> exponent, std::span<const uint8_t> data,
              RsaOp op) {
  BnPtr n = to_bn(modulus), e = to_bn(exponent), x = to_bn(data), result(BN_new());
  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
  if (!n || !e || !x || !result || !ctx || BN_is_zero(n.get()) || BN_cmp(x.get(), n.get()) >= 0) return {};
  int ok = 0;
  if (op == RsaOp::Public) {
    ok = BN_mod_exp(result.get(), x.get(), e.get(), n.get(), ctx.get());
  } else {
    // The constant-time path needs an odd modulus, which every RSA modulus is.
    if (!BN_is_odd(n.get())) return {};
    ok = BN_mod_exp_mont_consttime(result.get(), x.get(), e.get(), n.get(), ctx.get(), nullptr);
  }
  if (ok != 1) return {};
  Bytes out(modulus.size());
  if (BN_bn2binpad(result.get(), out.data(), static_cast<int>(out.size())) < 0) return {};
  return out;
}

}  // namespace

Bytes tdes_ecb_encrypt(std::span<const uint8_t> key16, std::span<const uint8_t> data) {
  return tdes_ecb(key16, data, true);
}

Bytes tdes_ecb_decrypt(std::span<const uint8_t> key16, std::span<const uint8_t> data) {
  return tdes_ecb(key16, data, false);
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

Bytes sha1(std::span<const uint8_t> data) {
  Bytes digest(EVP_MAX_MD_SIZE);
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_sha1(), nullptr) != 1) return {};
  digest.resize(size);
  return digest;
}

Bytes rsa_public(std::span<const uint8_t> modulus, std::span<const uint8_t> exponent,
                 std::span<const uint8_t> data) {
  return rsa_raw(modulus, exponent, data, RsaOp::Public);
}

Bytes rsa_private(std::span<const uint8_t> modulus, std::span<const uint8_t> private_exponent,
                  std::span<const uint8_t> data) {
  return rsa_raw(modulus, private_exponent, data, RsaOp::Private);
}

}  // namespace emv
