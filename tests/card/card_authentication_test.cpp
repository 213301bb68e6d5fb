// Offline data authentication against the test PKI: certificates recover
// with the CA and issuer keys, and the card's signatures verify.
#include <gtest/gtest.h>

#include "tests/card/card_test_support.h"

namespace {

using namespace card_test;
using emv::card::VirtualCard;

// Reads the application with AID F0000000011010, the one these single-application tests use.
ReadApplication read_default_credit(VirtualCard &card) { return read_application(card, hex("F0000000011010")); }

// Profiles whose applications all carry issuer and ICC certificates; every application of each
// profile is checked.
class CertifiedProfiles : public testing::TestWithParam<const char *> {};

TEST_P(CertifiedProfiles, IssuerAndIccCertificatesRecoverWithMatchingHashes) {
  const auto p = profile(GetParam());
  VirtualCard card(p);
  for (const auto &application : p.applications) {
    const ReadApplication read = read_application(card, application.aid);
    const Chain chain = recover_chain(read);
    const Bytes &issuer = chain.issuer_certificate.block;
    ASSERT_TRUE(chain.issuer_certificate.framed);
    EXPECT_TRUE(chain.issuer_certificate.hash_ok);
    // Byte 1 of a recovered certificate is its format: 02 for the issuer certificate and 04 for
    // the ICC one. Bytes 2 to 5 hold the issuer identifier.
    EXPECT_EQ(issuer[1], 0x02);
    EXPECT_EQ(Bytes(issuer.begin() + 2, issuer.begin() + 6), hex("999001FF"));  // issuer identifier
    // Tag 8F is the index of the CA key the issuer certificate was recovered with.
    EXPECT_EQ(read.get(0x8F), hex("01"));
    // The key taken from the certificate is the issuer's own.
    EXPECT_EQ(chain.issuer.modulus, application.issuer_key->modulus);
    ASSERT_TRUE(chain.icc_certificate.framed);
    EXPECT_TRUE(chain.icc_certificate.hash_ok);
    EXPECT_EQ(chain.icc_certificate.block[1], 0x04);
    // ICC certificate bytes 2 to 11 carry the application PAN (5A), whose 8 bytes are padded with
    // FFFF to ten.
    EXPECT_EQ(Bytes(chain.icc_certificate.block.begin() + 2, chain.icc_certificate.block.begin() + 12),
              concat({read.get(0x5A), hex("FFFF")}));
    EXPECT_EQ(chain.icc.modulus, application.icc_key->modulus);
  }
}

INSTANTIATE_TEST_SUITE_P(Card, CertifiedProfiles,
                         testing::Values("default", "issuer_auth_mandatory", "dda", "cda", "two_apps", "pin_blocked",
                                         "expired"));

TEST(CardPki, SignedStaticDataOfTheSdaCardVerifiesWithTheIssuerKey) {
  VirtualCard card(profile("sda"));
  const ReadApplication read = read_default_credit(card);
  const Chain chain = recover_chain(read);
  ASSERT_TRUE(chain.issuer_certificate.hash_ok);
  // The SDA card carries no ICC certificate (9F46); its static data is signed by the issuer key
  // alone.
  EXPECT_FALSE(read.records.contains(0x9F46));
  // Tag 93 is recovered with the issuer key, and its hash runs over the static data followed by
  // the AIP; format 03 marks signed static application data.
  const Recovered ssad = recover(chain.issuer, read.get(0x93), concat({read.static_data, read.aip}));
  ASSERT_TRUE(ssad.framed);
  EXPECT_EQ(ssad.block[1], 0x03);
  EXPECT_TRUE(ssad.hash_ok);
  // The AIP is part of the signed data: another AIP breaks the hash.
  EXPECT_FALSE(recover(chain.issuer, read.get(0x93), concat({read.static_data, hex("3C00")})).hash_ok);
}

// framed checks the layout of the recovered block and hash_ok the hash over it; damage inside the
// certificate leaves the first true and the second false.
TEST(CardPki, CorruptedIssuerCertificateRecoversFramedButItsHashFails) {
  VirtualCard card(profile("corrupted_issuer_cert"));
  const Chain chain = recover_chain(read_default_credit(card));
  EXPECT_TRUE(chain.issuer_certificate.framed);
  EXPECT_EQ(chain.issuer_certificate.block[1], 0x02);
  EXPECT_FALSE(chain.issuer_certificate.hash_ok);
}

TEST(CardDda, InternalAuthenticateSignsFreshDynamicDataOverTheDdolData) {
  for (const char *name : {"default", "dda"}) {
    SCOPED_TRACE(name);
    VirtualCard card(profile(name));
    const ReadApplication read = read_default_credit(card);
    const Chain chain = recover_chain(read);
    // DDOL data sent with INTERNAL AUTHENTICATE, which the signature hash covers; changing its
    // last byte to 05 below is enough to break the hash.
    const Bytes ddol_data = hex("01020304");
    Bytes numbers[2];
    for (auto &number : numbers) {
      auto answer = send(card, emv::internal_authenticate(ddol_data));
      ASSERT_EQ(answer.sw, 0x9000);
      // dda.json answers in format 1 (80), the default in format 2 (77 with 9F4B).
      const Bytes sdad = answer.data[0] == 0x80 ? find(answer.data, 0x80) : find(answer.data, 0x9F4B);
      const Recovered r = recover(chain.icc, sdad, ddol_data);
      ASSERT_TRUE(r.framed);
      EXPECT_EQ(r.block[1], 0x05);
      EXPECT_TRUE(r.hash_ok);
      EXPECT_FALSE(recover(chain.icc, sdad, hex("01020305")).hash_ok);
      // Byte 3 is the ICC dynamic data length. Its 9 bytes are a length byte of 8 followed by the
      // dynamic number at block bytes 5 to 12.
      const size_t ldd = r.block[3];
      ASSERT_EQ(ldd, 9u);
      EXPECT_EQ(r.block[4], 8);  // ICC dynamic number length
      number = Bytes(r.block.begin() + 5, r.block.begin() + 13);
    }
    // Two authentications on the same card must yield different dynamic numbers.
    EXPECT_NE(numbers[0], numbers[1]);
  }
}

TEST(CardDda, SdaCardHasNoInternalAuthenticate) {
  VirtualCard card(profile("sda"));
  read_default_credit(card);
  // The SDA card answers 6D00 because it does not support the instruction.
  EXPECT_EQ(send(card, emv::internal_authenticate(hex("01020304"))).sw, 0x6D00);
}

}  // namespace
