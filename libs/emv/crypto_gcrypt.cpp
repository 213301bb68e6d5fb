// The crypto backend over libgcrypt (the Windows DLLs; also built on Linux so
// that the same vector tests check it).
#include <gcrypt.h>

#include <memory>
#include <random>

#include "libs/emv/crypto_backend.h"

namespace emv::backend {

namespace {

constexpr size_t kBlockSize = 8;

// libgcrypt must be told once that its set-up is complete before first use.
bool library_ready() {
  static const bool ready = [] {
    if (!gcry_check_version(GCRYPT_VERSION)) return false;
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  return ready;
}

struct CipherClose {
  void operator()(gcry_cipher_hd_t handle) const { gcry_cipher_close(handle); }
};
struct MpiRelease {
  void operator()(gcry_mpi_t mpi) const { gcry_mpi_release(mpi); }
};
using Mpi = std::unique_ptr<gcry_mpi, MpiRelease>;

Mpi to_mpi(std::span<const uint8_t> bytes) {
  gcry_mpi_t mpi = nullptr;
  // An empty number is zero; libgcrypt wants a non-null buffer all the same.
  static const uint8_t zero = 0;
  const uint8_t *data = bytes.empty() ? &zero : bytes.data();
  if (gcry_mpi_scan(&mpi, GCRYMPI_FMT_USG, data, bytes.empty() ? 1 : bytes.size(), nullptr) != 0) return nullptr;
  return Mpi(mpi);
}

Mpi new_mpi(std::span<const uint8_t> modulus) { return Mpi(gcry_mpi_new(static_cast<unsigned>(modulus.size() * 8))); }

// The number as exactly size bytes, zero-filled on the left.
Bytes to_bytes(gcry_mpi_t mpi, size_t size) {
  Bytes out(size);
  size_t written = 0;
  if (gcry_mpi_print(GCRYMPI_FMT_USG, out.data(), out.size(), &written, mpi) != 0) return {};
  out.erase(out.begin() + static_cast<std::ptrdiff_t>(written), out.end());
  out.insert(out.begin(), size - written, 0x00);
  return out;
}

// A random factor below the modulus that has an inverse modulo it. Its
// bytes come from the system's generator (std::random_device: RtlGenRandom
// on Windows, the kernel's on Linux); libgcrypt's own generator would write
// notes of its entropy gathering to the program's standard error.
bool random_unit(std::span<const uint8_t> modulus, gcry_mpi_t n, gcry_mpi_t r, gcry_mpi_t r_inverse) {
  std::random_device device;
  Bytes bytes(modulus.size());
  for (int tries = 0; tries < 16; ++tries) {
    for (uint8_t &byte : bytes) byte = static_cast<uint8_t>(device());
    Mpi candidate = to_mpi(bytes);
    if (!candidate) return false;
    gcry_mpi_mod(r, candidate.get(), n);
    if (gcry_mpi_cmp_ui(r, 1) > 0 && gcry_mpi_invm(r_inverse, r, n)) return true;
  }
  return false;
}

}  // namespace

Bytes tdes_ecb(std::span<const uint8_t> key16, std::span<const uint8_t> data, bool encrypt) {
  if (!library_ready()) return {};
  gcry_cipher_hd_t raw = nullptr;
  if (gcry_cipher_open(&raw, GCRY_CIPHER_3DES, GCRY_CIPHER_MODE_ECB, 0) != 0) return {};
  std::unique_ptr<gcry_cipher_handle, CipherClose> cipher(raw);
  // Double length: K1 K2 K1. The EMV keys in use include DES weak halves
  // (and K1 = K2 for single DES), which libgcrypt refuses unless told.
  uint8_t key24[24];
  std::copy(key16.begin(), key16.end(), key24);
  std::copy(key16.begin(), key16.begin() + kBlockSize, key24 + 16);
  gcry_cipher_ctl(cipher.get(), GCRYCTL_SET_ALLOW_WEAK_KEY, nullptr, 1);
  gcry_error_t error = gcry_cipher_setkey(cipher.get(), key24, sizeof key24);
  if (error != 0 && gcry_err_code(error) != GPG_ERR_WEAK_KEY) return {};
  Bytes out(data.size());
  error = encrypt ? gcry_cipher_encrypt(cipher.get(), out.data(), out.size(), data.data(), data.size())
                  : gcry_cipher_decrypt(cipher.get(), out.data(), out.size(), data.data(), data.size());
  if (error != 0) return {};
  return out;
}

Bytes sha1(std::span<const uint8_t> data) {
  if (!library_ready()) return {};
  Bytes digest(gcry_md_get_algo_dlen(GCRY_MD_SHA1));
  gcry_md_hash_buffer(GCRY_MD_SHA1, digest.data(), data.data(), data.size());
  return digest;
}

Bytes mod_exp_public(std::span<const uint8_t> modulus, std::span<const uint8_t> exponent,
                     std::span<const uint8_t> data) {
  if (!library_ready()) return {};
  Mpi n = to_mpi(modulus), e = to_mpi(exponent), x = to_mpi(data), result = new_mpi(modulus);
  if (!n || !e || !x || !result) return {};
  gcry_mpi_powm(result.get(), x.get(), e.get(), n.get());
  return to_bytes(result.get(), modulus.size());
}

// libgcrypt promises no constant-time exponentiation, so the base is
// blinded: x^d = (x r)^d (r^-1)^d mod n with a fresh random r, so that no
// timing relates to the data. Without the public exponent, r^-d costs a
// second exponentiation of a random base.
Bytes mod_exp_secret(std::span<const uint8_t> modulus, std::span<const uint8_t> exponent,
                     std::span<const uint8_t> data) {
  if (!library_ready()) return {};
  Mpi n = to_mpi(modulus), d = to_mpi(exponent), x = to_mpi(data);
  Mpi r = new_mpi(modulus), r_inverse = new_mpi(modulus), blinded = new_mpi(modulus), unblind = new_mpi(modulus);
  if (!n || !d || !x || !r || !r_inverse || !blinded || !unblind) return {};
  if (!random_unit(modulus, n.get(), r.get(), r_inverse.get())) return {};
  gcry_mpi_mulm(blinded.get(), x.get(), r.get(), n.get());
  gcry_mpi_powm(blinded.get(), blinded.get(), d.get(), n.get());
  gcry_mpi_powm(unblind.get(), r_inverse.get(), d.get(), n.get());
  gcry_mpi_mulm(blinded.get(), blinded.get(), unblind.get(), n.get());
  return to_bytes(blinded.get(), modulus.size());
}

}  // namespace emv::backend
