// The crypto backend over OpenSSL 3 (the Linux build).
#include <openssl/bn.h>
#include <openssl/evp.h>

#include <memory>

#include "libs/emv/crypto_backend.h"

namespace emv::backend {

namespace {

// Deleters, so that each OpenSSL object below is freed on every return path, including the early
// failure returns.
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

BnPtr to_bn(std::span<const uint8_t> bytes) {
  return BnPtr(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

Bytes mod_exp(std::span<const uint8_t> modulus, std::span<const uint8_t> exponent, std::span<const uint8_t> data,
              bool secret) {
  BnPtr n = to_bn(modulus), e = to_bn(exponent), x = to_bn(data), result(BN_new());
  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
  if (!n || !e || !x || !result || !ctx) return {};
  // Secret exponents go through the constant-time Montgomery routine, which needs an odd modulus;
  // public ones take the ordinary, faster routine.
  int ok = secret ? BN_mod_exp_mont_consttime(result.get(), x.get(), e.get(), n.get(), ctx.get(), nullptr)
                  : BN_mod_exp(result.get(), x.get(), e.get(), n.get(), ctx.get());
  if (ok != 1) return {};
  // The result is below the modulus, so it fits; BN_bn2binpad zero-fills on the left to exactly
  // the modulus length, e.g. 0x1234 with a 4-byte modulus becomes 00 00 12 34.
  Bytes out(modulus.size());
  if (BN_bn2binpad(result.get(), out.data(), static_cast<int>(out.size())) < 0) return {};
  return out;
}

}  // namespace

Bytes tdes_ecb(std::span<const uint8_t> key16, std::span<const uint8_t> data, bool encrypt) {
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  Bytes out(data.size());
  int written = 0;
  // EVP_des_ede_ecb takes the 16-byte key as K1 K2 and reuses K1 as the third key. Padding is off,
  // so whole blocks come out of the update call and no final call is needed. Fewer bytes written
  // than given counts as failure.
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_des_ede_ecb(), nullptr, key16.data(), nullptr, encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
      EVP_CipherUpdate(ctx.get(), out.data(), &written, data.data(), static_cast<int>(data.size())) != 1 ||
      static_cast<size_t>(written) != data.size())
    return {};
  return out;
}

Bytes sha1(std::span<const uint8_t> data) {
  // Sized for any digest, then cut to the length EVP_Digest reports, 20 bytes for SHA-1.
  Bytes digest(EVP_MAX_MD_SIZE);
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_sha1(), nullptr) != 1) return {};
  digest.resize(size);
  return digest;
}

Bytes mod_exp_public(std::span<const uint8_t> modulus, std::span<const uint8_t> exponent,
                     std::span<const uint8_t> data) {
  return mod_exp(modulus, exponent, data, false);
}

Bytes mod_exp_secret(std::span<const uint8_t> modulus, std::span<const uint8_t> exponent,
                     std::span<const uint8_t> data) {
  return mod_exp(modulus, exponent, data, true);
}

}  // namespace emv::backend
