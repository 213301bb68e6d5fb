/*
 * Checks the emv crypto helpers against fixed vectors: Option A ICC master key derivation, the
 * common session key, the ISO 9797-1 algorithm 3 MAC, both ARPC methods, triple-DES in ECB mode,
 * odd parity, SHA-1 and RSA. Every helper signals bad input by returning an empty result, or an
 * empty optional for key generation, and the tests place those refusals next to the good cases.
 * Inputs are written as hex, and results are compared as uppercase hex strings so failures print
 * readably.
 */
#include <gtest/gtest.h>

#include "hex_util.h"
#include "libs/emv/crypto.h"
#include "libs/emv/rsa_keys.h"

using emv::Bytes;

namespace {

std::string hex_of(const Bytes &bytes) { return emv::to_hex(bytes); }

// A 16-byte double-length key; derive_icc_master_key_a refuses an 8-byte one (see
// RefusesBadInput).
const Bytes issuer_master_key = hex("0123456789ABCDEFFEDCBA9876543210");
const Bytes mac_key = hex("AAAAAAAAAAAAAAAABBBBBBBBBBBBBBBB");

TEST(KeyDerivation, IccMasterKeyOptionA) {
  struct Case {
    const char *pan;
    uint8_t psn;
    const char *key;
  };
  const Case cases[] = {
      {"12345678901234567", 0x01, "73AD54688CEF2934B0979857E3C719F1"},
      {"99012345678901234", 0x45, "67F8292358083E5EA7AB7FDA58D53B6B"},
      // The PAN as 5A shows it, F-padded, gives the same key.
      {"12345678901234567F", 0x01, "73AD54688CEF2934B0979857E3C719F1"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pan);
    EXPECT_EQ(hex_of(emv::derive_icc_master_key_a(issuer_master_key, c.pan, c.psn)), c.key);
  }
}

// The expected key is rebuilt step by step: Y encrypted, Y with every bit inverted encrypted, the
// two halves joined and odd parity set. A mismatch therefore points at how the short PAN is formed
// into Y.
TEST(KeyDerivation, ShortPanIsZeroFilledOnTheLeft) {
  // 12 digits + PSN = 14 digits: Y = 00 || digits.
  const Bytes y = hex("0054133300890200");
  Bytes inverted = y;
  // XOR with FF inverts every bit of each byte, which gives the input for the right half of the
  // key.
  for (auto &b : inverted) b ^= 0xFF;
  Bytes expected = emv::tdes_ecb_encrypt(issuer_master_key, y);
  const Bytes right = emv::tdes_ecb_encrypt(issuer_master_key, inverted);
  expected.insert(expected.end(), right.begin(), right.end());
  emv::set_odd_parity(expected);
  EXPECT_EQ(hex_of(emv::derive_icc_master_key_a(issuer_master_key, "541333008902", 0x00)), hex_of(expected));
}

// Refused in order: a non-digit in the PAN, an empty PAN, PSN 0x1A whose low nibble is not a
// decimal digit, an 8-byte master key, and a 7-byte diversification value where CommonSessionKey
// passes 8.
TEST(KeyDerivation, RefusesBadInput) {
  EXPECT_TRUE(emv::derive_icc_master_key_a(issuer_master_key, "1234X678901234567", 0x01).empty());
  EXPECT_TRUE(emv::derive_icc_master_key_a(issuer_master_key, "", 0x01).empty());
  EXPECT_TRUE(emv::derive_icc_master_key_a(issuer_master_key, "12345678901234567", 0x1A).empty());
  EXPECT_TRUE(emv::derive_icc_master_key_a(hex("0123456789ABCDEF"), "12345678901234567", 0x01).empty());
  EXPECT_TRUE(emv::derive_common_session_key(issuer_master_key, hex("001C0000000000")).empty());
}

TEST(KeyDerivation, CommonSessionKey) {
  EXPECT_EQ(hex_of(emv::derive_common_session_key(issuer_master_key, hex("001C000000000000"))),
            "E9FB384AF807B940FEDCEA613461B0C4");
}

// The MAC comes out as 8 bytes, and a single-length 8-byte key makes it return empty.
TEST(Mac, Iso9797Algorithm3WithPaddingMethod2) {
  const Bytes data = hex("000000002000 000000000000 0124 0000008000 0124 110309 00 3804823E 5800 0001");
  EXPECT_EQ(hex_of(emv::mac_iso9797_alg3(mac_key, data)), "3B76CF10FECD8789");
  // Data of whole blocks still gets a padding block 80 00..00 (value worked
  // out separately with the openssl command line).
  const Bytes block = hex("1122334455667788");
  EXPECT_EQ(hex_of(emv::mac_iso9797_alg3(mac_key, block)), "64F57829521DCC06");
  EXPECT_TRUE(emv::mac_iso9797_alg3(hex("AAAAAAAAAAAAAAAA"), block).empty());
}

// Method 1 returns 8 bytes and takes a 2-byte ARC, method 2 returns 4 bytes and takes a 4-byte
// value, and other sizes give an empty result. Trace of the XOR case: 12 ^ 30 = 22 and 34 ^ 30 =
// 04, giving 2204567890ABCDEF.
TEST(Arpc, MethodsOneAndTwo) {
  const Bytes arqc = hex("1234567890ABCDEF");
  EXPECT_EQ(hex_of(emv::arpc_method1(mac_key, arqc, hex("0000"))), "F5E6F44147E2F1B0");
  EXPECT_EQ(hex_of(emv::arpc_method2(mac_key, arqc, hex("00000000"))), "9308BEBC");
  // The ARC is XORed into the first two bytes only.
  EXPECT_EQ(emv::arpc_method1(mac_key, arqc, hex("3030")),
            emv::tdes_ecb_encrypt(mac_key, hex("2204567890ABCDEF")));
  EXPECT_TRUE(emv::arpc_method1(mac_key, arqc, hex("00")).empty());
  EXPECT_TRUE(emv::arpc_method2(mac_key, arqc, hex("000000")).empty());
}

// Input must be a non-empty multiple of 8 bytes and the key 16 bytes; 7 bytes, no bytes or an
// 8-byte key each give an empty result.
TEST(TripleDes, RoundTripAndSizeChecks) {
  const Bytes plain = hex("0123456789ABCDEF 0011223344556677");
  const Bytes cipher = emv::tdes_ecb_encrypt(issuer_master_key, plain);
  ASSERT_EQ(cipher.size(), plain.size());
  EXPECT_NE(cipher, plain);
  EXPECT_EQ(emv::tdes_ecb_decrypt(issuer_master_key, cipher), plain);
  // ECB: equal blocks give equal cipher blocks.
  const Bytes twice = emv::tdes_ecb_encrypt(issuer_master_key, hex("0123456789ABCDEF 0123456789ABCDEF"));
  // Compares the first cipher block with the second.
  EXPECT_TRUE(std::equal(twice.begin(), twice.begin() + 8, twice.begin() + 8));
  EXPECT_TRUE(emv::tdes_ecb_encrypt(issuer_master_key, hex("0123456789ABCD")).empty());
  EXPECT_TRUE(emv::tdes_ecb_encrypt(issuer_master_key, Bytes{}).empty());
  EXPECT_TRUE(emv::tdes_ecb_encrypt(hex("0123456789ABCDEF"), plain).empty());
}

// Only the lowest bit of each byte changes: 00 becomes 01, FF becomes FE, E8 becomes E9, while 01,
// FE, 7F, 80 and E9 already have an odd count of set bits and stay.
TEST(TripleDes, OddParity) {
  Bytes key = hex("00 01 FE FF 7F 80 E9 E8");
  emv::set_odd_parity(key);
  EXPECT_EQ(hex_of(key), "0101FEFE7F80E9E9");
}

// The standard SHA-1 vectors for "abc" and for the empty message.
TEST(Sha1, KnownDigests) {
  EXPECT_EQ(hex_of(emv::sha1(Bytes{'a', 'b', 'c'})), "A9993E364706816ABA3E25717850C26C9CD0D89D");
  EXPECT_EQ(hex_of(emv::sha1(Bytes{})), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
}

// In hex the comment's numbers are 0CA1 = 3233, 0AC1 = 2753, 0041 = 65 and 0AE6 = 2790. Data must
// be below the modulus, the modulus must be odd, and an empty modulus is refused.
TEST(Rsa, TextbookKeyAndBounds) {
  // n = 61 * 53 = 3233, e = 17, d = 2753: 65^17 mod 3233 = 2790.
  const Bytes n = hex("0CA1"), e = hex("11"), d = hex("0AC1");
  EXPECT_EQ(hex_of(emv::rsa_public(n, e, hex("0041"))), "0AE6");
  EXPECT_EQ(hex_of(emv::rsa_private(n, d, hex("0AE6"))), "0041");
  // Results keep the modulus length, leading zeros included.
  EXPECT_EQ(hex_of(emv::rsa_public(n, e, hex("01"))), "0001");
  EXPECT_TRUE(emv::rsa_public(n, e, hex("0CA1")).empty()) << "data equal to the modulus";
  EXPECT_TRUE(emv::rsa_private(n, d, hex("FFFF")).empty()) << "data above the modulus";
  EXPECT_TRUE(emv::rsa_private(hex("0CA2"), d, hex("0041")).empty()) << "even modulus";
  EXPECT_TRUE(emv::rsa_public(Bytes{}, e, Bytes{}).empty());
}

TEST(Rsa, GeneratedKeysRoundTrip) {
  for (uint32_t exponent : {3u, 65537u}) {
    SCOPED_TRACE(exponent);
    // 1152 bits is 144 bytes, and a first byte of at least 80 shows the top bit is set; the public
    // exponent comes back in minimal big-endian bytes, 03 or 010001.
    auto key = emv::rsa_generate_key(1152, exponent);
    ASSERT_TRUE(key);
    ASSERT_EQ(key->modulus.size(), 144u);
    EXPECT_GE(key->modulus[0], 0x80) << "the modulus fills all its bits";
    EXPECT_EQ(key->private_exponent.size(), 144u);
    EXPECT_EQ(key->public_exponent, exponent == 3 ? hex("03") : hex("010001"));

    Bytes message(144, 0xBB);
    message[0] = 0x6A;  // EMV recovered data: header 6A keeps it below the modulus
    const Bytes signature = emv::rsa_private(key->modulus, key->private_exponent, message);
    ASSERT_EQ(signature.size(), 144u);
    // Private then public, and public then private, must both give the message back.
    EXPECT_EQ(emv::rsa_public(key->modulus, key->public_exponent, signature), message);
    const Bytes enciphered = emv::rsa_public(key->modulus, key->public_exponent, message);
    EXPECT_EQ(emv::rsa_private(key->modulus, key->private_exponent, enciphered), message);
  }
}

// The size must be whole bytes (1020 is not) and above a minimum that 256 misses, and the exponent
// must be odd and greater than 1.
TEST(Rsa, KeyGenerationRefusesBadParameters) {
  EXPECT_FALSE(emv::rsa_generate_key(1020, 3)) << "not whole bytes";
  EXPECT_FALSE(emv::rsa_generate_key(256, 3)) << "too small";
  EXPECT_FALSE(emv::rsa_generate_key(1024, 4)) << "even exponent";
  EXPECT_FALSE(emv::rsa_generate_key(1024, 1));
}

}  // namespace
