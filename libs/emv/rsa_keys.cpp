/*
 * Generates RSA key pairs with OpenSSL and returns their numbers as big-endian byte strings.
 * generate builds the key, and key_number reads one number out at a fixed width. rsa_generate_key
 * checks the parameters before either runs and encodes the public exponent itself.
 */
#include "libs/emv/rsa_keys.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>

namespace emv {

namespace {

struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX *ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct PkeyFree {
  void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct BnFree {
  void operator()(BIGNUM *bn) const { BN_free(bn); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;

// OpenSSL refuses smaller moduli; EMV's largest is 1984 bits, 4096 leaves room.
constexpr unsigned min_bits = 512;
constexpr unsigned max_bits = 4096;

// Returns null when any step of setting the key size or public exponent, or of generation, fails.
std::unique_ptr<EVP_PKEY, PkeyFree> generate(unsigned bits, uint32_t public_exponent) {
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  BnPtr e(BN_new());
  EVP_PKEY *key = nullptr;
  if (!ctx || !e || BN_set_word(e.get(), public_exponent) != 1 || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), static_cast<int>(bits)) != 1 ||
      EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), e.get()) != 1 || EVP_PKEY_generate(ctx.get(), &key) != 1)
    return nullptr;
  return std::unique_ptr<EVP_PKEY, PkeyFree>(key);
}

// Left-pads with zeros to size bytes, so a private exponent that happens to be shorter than the
// modulus still comes out at the modulus length.
std::optional<Bytes> key_number(const EVP_PKEY *key, const char *name, size_t size) {
  BIGNUM *raw = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &raw) != 1) return std::nullopt;
  BnPtr number(raw);
  Bytes out(size);
  if (BN_bn2binpad(number.get(), out.data(), static_cast<int>(out.size())) < 0) return std::nullopt;
  return out;
}

}  // namespace

std::optional<RsaKeyPair> rsa_generate_key(unsigned bits, uint32_t public_exponent) {
  // An even exponent has no inverse modulo the (even) totient.
  if (bits % 8 != 0 || bits < min_bits || bits > max_bits || public_exponent < 3 || public_exponent % 2 == 0)
    return std::nullopt;
  auto key = generate(bits, public_exponent);
  if (!key) return std::nullopt;
  // e.g. 1024 bits give a 128-byte modulus and a 128-byte private exponent.
  const size_t size = bits / 8;
  auto n = key_number(key.get(), OSSL_PKEY_PARAM_RSA_N, size);
  auto d = key_number(key.get(), OSSL_PKEY_PARAM_RSA_D, size);
  if (!n || !d) return std::nullopt;
  Bytes e;
  // Minimal big-endian bytes, most significant first: 65537 gives 01 00 01 and 3 gives 03.
  for (uint32_t rest = public_exponent; rest != 0; rest >>= 8) e.insert(e.begin(), static_cast<uint8_t>(rest));
  return RsaKeyPair{*n, e, *d};
}

}  // namespace emv
