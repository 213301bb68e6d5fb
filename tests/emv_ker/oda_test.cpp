// Offline data authentication against a PKI made here: a CA, an issuer and
// an ICC key, certificates and signatures built the way an issuer does.
#include <functional>

#include "kernel_test_support.h"
#include "libs/emv/crypto.h"
#include "libs/emv/rsa_keys.h"
#include "libs/emv_ker/generate_ac.h"
#include "libs/emv_ker/oda.h"
#include "libs/emv_ker/result_codes.h"
#include "libs/emv_ker/tvr.h"

namespace emv::kernel::test {
namespace {

// Concatenates the parts in order.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Signing is the same modular power as the public operation, taken with the private exponent.
Bytes sign(const RsaKeyPair &key, const Bytes &plain) { return rsa_public(key.modulus, key.private_exponent, plain); }

// 6A, body, SHA-1 of body and extra, BC: signed with key.
Bytes signed_block(const RsaKeyPair &key, const Bytes &body, const Bytes &extra) {
  // The hash covers body and extra, but only body goes inside the block, so a verifier must
  // rebuild extra from data kept outside it.
  return sign(key, cat({{0x6A}, body, sha1(cat({body, extra})), {0xBC}}));
}

struct Keys {
  RsaKeyPair ca, issuer, icc;
};

const Keys &keys() {
  // The keys are made once on first call and shared by every case. Each level is smaller than the
  // key that signs it: 1024, 896 and 768 bits, all with exponent 3.
  static const Keys k = [] {
    Keys made;
    made.ca = rsa_generate_key(1024, 3).value();
    made.issuer = rsa_generate_key(896, 3).value();
    made.icc = rsa_generate_key(768, 3).value();
    return made;
  }();
  return k;
}

const char kPan[] = "9990010000000010";
const Bytes kRecord = hex(tlv(0x5A, kPan) + tlv(0x5F24, "301231"));  // signed record content

// What the issuer personalises; each test case changes one thing.
struct Personalisation {
  std::string issuer_id = "999001FF";
  std::string issuer_expiry = "1230";  // MMYY
  std::string icc_expiry = "1230";
  std::string serial = "000042";
  uint8_t ca_index = 0x01;
  std::function<void(Bytes &)> spoil_issuer_certificate = [](Bytes &) {};
  std::function<void(Bytes &)> spoil_icc_certificate = [](Bytes &) {};
  std::function<void(Bytes &)> spoil_signature = [](Bytes &) {};
};

// The size as a single byte; every key size used here fits in it.
Bytes length_byte(const Bytes &b) { return {static_cast<uint8_t>(b.size())}; }

// The part of a modulus inside a certificate of size n: the leftmost
// digits, or the whole key padded with BB.
Bytes leftmost(const Bytes &modulus, size_t room) {
  Bytes out(modulus.begin(), modulus.begin() + static_cast<std::ptrdiff_t>(std::min(room, modulus.size())));
  // A modulus shorter than room is padded with BB; the part of a longer one beyond room goes into
  // the remainder below.
  out.resize(room, 0xBB);
  return out;
}

Bytes remainder_of(const Bytes &modulus, size_t room) {
  // Digits beyond room, or empty when the key fits.
  return modulus.size() > room ? Bytes(modulus.begin() + static_cast<std::ptrdiff_t>(room), modulus.end()) : Bytes{};
}

void personalise_issuer(StepHarness &h, const Personalisation &p) {
  const Keys &k = keys();
  // 36 bytes are used by 6A, a 14-byte header, the 20-byte hash and BC. A 128-byte CA modulus
  // leaves 92 bytes, so the 112-byte issuer modulus has a 20-byte remainder.
  size_t room = k.ca.modulus.size() - 36;
  Bytes body = cat({{0x02}, hex(p.issuer_id), hex(p.issuer_expiry), hex(p.serial), {0x01, 0x01},
                    length_byte(k.issuer.modulus), length_byte(k.issuer.public_exponent), leftmost(k.issuer.modulus, room)});
  Bytes remainder = remainder_of(k.issuer.modulus, room);
  Bytes certificate = signed_block(k.ca, body, cat({remainder, k.issuer.public_exponent}));
  p.spoil_issuer_certificate(certificate);
  // 8F is the CA key index, 90 the certificate, 92 the remainder and 9F32 the exponent; a test's
  // after function may erase any of them.
  h.data.set(0x8F, Bytes{p.ca_index});
  h.data.set(0x90, certificate);
  h.data.set(0x92, remainder);
  h.data.set(0x9F32, k.issuer.public_exponent);
}

void personalise_icc(StepHarness &h, const Personalisation &p) {
  const Keys &k = keys();
  // The header here is 20 bytes and the frame 22, hence 42; 112 - 42 = 70 bytes of room, leaving a
  // 26-byte remainder of the 96-byte ICC modulus.
  size_t room = k.issuer.modulus.size() - 42;
  Bytes pan = hex(kPan);
  // The PAN is padded with FF to 10 bytes.
  pan.resize(10, 0xFF);
  Bytes body = cat({{0x04}, pan, hex(p.icc_expiry), hex(p.serial), {0x01, 0x01}, length_byte(k.icc.modulus),
                    length_byte(k.icc.public_exponent), leftmost(k.icc.modulus, room)});
  Bytes remainder = remainder_of(k.icc.modulus, room);
  // The ICC certificate's hash also covers kRecord, so a change to the record breaks it.
  Bytes certificate = signed_block(k.issuer, body, cat({remainder, k.icc.public_exponent, kRecord}));
  p.spoil_icc_certificate(certificate);
  h.data.set(0x9F46, certificate);
  h.data.set(0x9F48, remainder);
  h.data.set(0x9F47, k.icc.public_exponent);
}

void personalise_sda(StepHarness &h, const Personalisation &p) {
  // 4 header bytes plus padding make the block exactly the issuer modulus size: 1 + 4 + (112 - 26)
  // + 20 + 1 = 112. The last two header bytes come back as 9F45 after a good SDA.
  Bytes body = cat({{0x03, 0x01, 0xDA, 0xC1}, Bytes(keys().issuer.modulus.size() - 26, 0xBB)});
  Bytes signature = signed_block(keys().issuer, body, kRecord);
  p.spoil_signature(signature);
  h.data.set(0x93, signature);
}

// Signed dynamic application data over dynamic data and extra, with the ICC key.
Bytes dynamic_signature(const Bytes &dynamic, const Bytes &extra) {
  // 25 is the bytes 05, 01, the length byte, 6A, the 20-byte hash and BC. The padding makes the
  // block the size of the ICC modulus.
  size_t pad = keys().icc.modulus.size() - 25 - dynamic.size();
  Bytes body = cat({{0x05, 0x01}, length_byte(dynamic), dynamic, Bytes(pad, 0xBB)});
  return signed_block(keys().icc, body, extra);
}

TerminalSetup pki_setup() {
  TerminalSetup setup = step_setup();
  // Registers the CA public key under the index that the default ca_index names, and revokes
  // serial 00DEAD for that key, which IssuerCertificateRevoked uses.
  setup.ca_keys.push_back({hex("F000000001"), 0x01, keys().ca.public_exponent, hex("301231"), keys().ca.modulus});
  setup.revoked.push_back({hex("F000000001"), 0x01, hex("00DEAD")});
  return setup;
}

// A card read up to ODA: AIP, records, the selected AID.
void prepare_card(StepHarness &h, const char *aip) {
  h.set(0x82, aip);
  h.set(0x4F, "F0000000011010");
  h.set(0x5A, kPan);
  // The record data that the signatures and certificates were computed over.
  h.ctx.static_data = kRecord;
}

struct OdaCase {
  const char *name;
  const char *aip;  // 4000 SDA, 2000 DDA
  std::function<void(Personalisation &)> change;
  std::function<void(StepHarness &)> after;  // changes to the card data after personalisation
  const char *tvr;
};

class OfflineDataAuthentication : public ::testing::TestWithParam<OdaCase> {};

const char kDdolData[] = "11223344";  // 9F37 of the fixed environment, DDOL 9F3704

// The card's answer to INTERNAL AUTHENTICATE: ICC dynamic number 0102030405060708.
Bytes good_dda_signature() { return dynamic_signature(hex("08" "0102030405060708"), hex(kDdolData)); }

// The DDA signature is spoiled before the script is built, so that a spoil function reaches the
// card's answer. For SDA, personalise_sda applies the same function to its own signature.
TEST_P(OfflineDataAuthentication, ChecksCertificatesAndSignatures) {
  const OdaCase &c = GetParam();
  Personalisation p;
  c.change(p);
  bool dda = std::string(c.aip) == "2000";
  Bytes signature = good_dda_signature();
  p.spoil_signature(signature);
  std::vector<Exchange> script;
  // Only DDA talks to the card: it expects INTERNAL AUTHENTICATE carrying the DDOL data, and the
  // answer is the signature in an 80 template.
  if (dda) script.push_back({"0088000004" + std::string(kDdolData), tlv(0x80, to_hex(signature)) + "9000"});
  StepHarness h(script, pki_setup());
  prepare_card(h, c.aip);
  personalise_issuer(h, p);
  if (dda)
    personalise_icc(h, p);
  else
    personalise_sda(h, p);
  // after runs last, so it can alter or remove what personalisation stored, or change the terminal
  // setup.
  c.after(h);
  EXPECT_EQ(offline_data_authentication(h.ctx), Flow::Continue);
  EXPECT_EQ(h.tvr(), c.tvr);
  // TSI 8000 is expected in every case, whether authentication passed or failed.
  EXPECT_EQ(h.get(0x9B), "8000");
  // The dynamic number is checked only for the good DDA case, and 9F45 only for the good SDA case.
  if (h.tvr() == "0000000000") {
    EXPECT_EQ(h.get(0x9F4C), "0102030405060708");
  }
  if (h.tvr() == "0200000000") {
    EXPECT_EQ(h.get(0x9F45), "DAC1");
  }
}

auto no_change = [](Personalisation &) {};
auto no_after = [](StepHarness &) {};
// Flips the lowest bit of the middle byte, which is enough to spoil the recovered block.
auto flip_byte = [](Bytes &b) { b[b.size() / 2] ^= 0x01; };

// Against the fixed clock, a certificate stays valid through its whole expiry month, and a month
// of 00 or 13 or a non-digit counts as failure. A missing ICC certificate expects 2800000000
// instead of the 0800000000 of other DDA failures.
INSTANTIATE_TEST_SUITE_P(
    Table, OfflineDataAuthentication,
    ::testing::Values(
        OdaCase{"SdaGood", "4000", no_change, no_after, "0200000000"},
        OdaCase{"DdaGood", "2000", no_change, no_after, "0000000000"},
        OdaCase{"SdaCorruptedIssuerCertificate", "4000", [](Personalisation &p) { p.spoil_issuer_certificate = flip_byte; },
                no_after, "4200000000"},
        OdaCase{"DdaCorruptedIssuerCertificate", "2000", [](Personalisation &p) { p.spoil_issuer_certificate = flip_byte; },
                no_after, "0800000000"},
        OdaCase{"DdaCorruptedIccCertificate", "2000", [](Personalisation &p) { p.spoil_icc_certificate = flip_byte; },
                no_after, "0800000000"},
        OdaCase{"SdaCorruptedSignature", "4000", [](Personalisation &p) { p.spoil_signature = flip_byte; }, no_after,
                "4200000000"},
        OdaCase{"DdaCorruptedSignature", "2000", [](Personalisation &p) { p.spoil_signature = flip_byte; }, no_after,
                "0800000000"},
        OdaCase{"IssuerCertificateExpiredLastMonth", "4000", [](Personalisation &p) { p.issuer_expiry = "1126"; },
                no_after, "4200000000"},
        OdaCase{"IssuerCertificateValidThisMonth", "4000", [](Personalisation &p) { p.issuer_expiry = "1226"; },
                no_after, "0200000000"},
        OdaCase{"IccCertificateExpired", "2000", [](Personalisation &p) { p.icc_expiry = "0126"; }, no_after,
                "0800000000"},
        // YY 50-99 is the last century: 12/99 is long past, 12/49 to come.
        OdaCase{"IssuerCertificateExpiredIn1999", "4000", [](Personalisation &p) { p.issuer_expiry = "1299"; },
                no_after, "4200000000"},
        OdaCase{"IccCertificateExpiredIn1999", "2000", [](Personalisation &p) { p.icc_expiry = "1299"; }, no_after,
                "0800000000"},
        OdaCase{"IssuerCertificateValidUntil2049", "4000", [](Personalisation &p) { p.issuer_expiry = "1249"; },
                no_after, "0200000000"},
        OdaCase{"IssuerCertificateMonth13", "4000", [](Personalisation &p) { p.issuer_expiry = "1330"; }, no_after,
                "4200000000"},
        OdaCase{"IssuerCertificateMonthZero", "4000", [](Personalisation &p) { p.issuer_expiry = "0030"; }, no_after,
                "4200000000"},
        OdaCase{"IccCertificateDateNotDigits", "2000", [](Personalisation &p) { p.icc_expiry = "1A30"; }, no_after,
                "0800000000"},
        OdaCase{"CaKeyExpiredIn1999", "4000", no_change,
                [](StepHarness &h) { h.setup.ca_keys[0].expiry = hex("991231"); }, "4200000000"},
        OdaCase{"CaKeyValidThroughToday", "4000", no_change,
                [](StepHarness &h) { h.setup.ca_keys[0].expiry = hex("261212"); }, "0200000000"},
        OdaCase{"CaKeyExpiryNoDate", "4000", no_change,
                [](StepHarness &h) { h.setup.ca_keys[0].expiry = hex("301331"); }, "4200000000"},
        OdaCase{"IssuerCertificateRevoked", "4000", [](Personalisation &p) { p.serial = "00DEAD"; }, no_after,
                "4200000000"},
        OdaCase{"UnknownCaKey", "4000", [](Personalisation &p) { p.ca_index = 0x02; }, no_after, "4200000000"},
        OdaCase{"IssuerOfAnotherPan", "4000", [](Personalisation &p) { p.issuer_id = "123456FF"; }, no_after,
                "4200000000"},
        OdaCase{"RecordChangedAfterSigning", "4000", no_change,
                [](StepHarness &h) { h.ctx.static_data.back() ^= 0x01; }, "4200000000"},
        OdaCase{"UnsignableRecord", "2000", no_change, [](StepHarness &h) { h.ctx.static_data_bad = true; },
                "0800000000"},
        OdaCase{"TagListNamesMoreThanAip", "4000", no_change, [](StepHarness &h) { h.set(0x9F4A, "8294"); },
                "4200000000"},
        OdaCase{"IccCertificateMissing", "2000", no_change, [](StepHarness &h) { h.data.erase(0x9F46); },
                "2800000000"},
        OdaCase{"IssuerRemainderMissing", "4000", no_change, [](StepHarness &h) { h.data.erase(0x92); },
                "4200000000"}),
    [](const auto &info) { return info.param.name; });

struct RefusalCase {
  const char *name;
  const char *sw;
  bool with_signature;  // a good signature before the status word
};

class InternalAuthenticateRefused : public ::testing::TestWithParam<RefusalCase> {};

// Unlike a signature that does not verify (DdaCorruptedSignature above).
TEST_P(InternalAuthenticateRefused, EndsTheTransactionAsACardError) {
  const RefusalCase &c = GetParam();
  // Even a good signature fails when the status word after it is not 9000, such as the warning
  // 6300.
  std::string answer = (c.with_signature ? tlv(0x80, to_hex(good_dda_signature())) : "") + c.sw;
  StepHarness h({{"0088000004" + std::string(kDdolData), answer}}, pki_setup());
  prepare_card(h, "2000");
  personalise_issuer(h, {});
  personalise_icc(h, {});
  EXPECT_EQ(offline_data_authentication(h.ctx), Flow::End);
  EXPECT_EQ(h.ctx.result, result::kCardError);
  EXPECT_EQ(h.ctx.error, "card error: INTERNAL AUTHENTICATE refused");
}

INSTANTIATE_TEST_SUITE_P(Table, InternalAuthenticateRefused,
                         ::testing::Values(RefusalCase{"ConditionsNotSatisfied", "6985", false},
                                           RefusalCase{"FunctionNotSupported", "6A81", false},
                                           RefusalCase{"WarningDespiteAGoodSignature", "6300", true}),
                         [](const auto &info) { return info.param.name; });

TEST(OfflineDataAuthentication, NothingInCommonMeansNotPerformed) {
  StepHarness h({}, pki_setup());
  // AIP 0000 offers no method, so the TVR marks authentication not performed and TSI stays 0000.
  prepare_card(h, "0000");
  offline_data_authentication(h.ctx);
  EXPECT_EQ(h.tvr(), "8000000000");
  EXPECT_EQ(h.get(0x9B), "0000");
}

TEST(OfflineDataAuthentication, CdaIsPreferredAndItsKeyReadiedBeforeGenerateAc) {
  StepHarness h({}, pki_setup());
  // With an empty script, CDA is chosen and its ICC key recovered without any card exchange.
  prepare_card(h, "6100");  // SDA, DDA and CDA
  personalise_issuer(h, {});
  personalise_icc(h, {});
  offline_data_authentication(h.ctx);
  EXPECT_EQ(h.ctx.oda, OdaMethod::Cda);
  EXPECT_TRUE(h.ctx.cda_key_ready);
  EXPECT_EQ(h.tvr(), "0000000000");
}

// A CDA answer to GENERATE AC: 9F27, 9F36, 9F4B, 9F10, signed over the
// unpredictable number, hashing PDOL data, CDOL1 data and the other objects.
std::string cda_answer(const Bytes &pdol_data, const Bytes &cdol_data, const char *cid, const char *signed_atc,
                       const char *sent_atc) {
  // The signed objects carry signed_atc while the template sent carries sent_atc, so values that
  // differ imitate an answer altered after signing.
  Bytes signed_objects = hex(tlv(0x9F27, cid) + tlv(0x9F36, signed_atc) + tlv(0x9F10, "0110A00000"));
  Bytes transaction_hash = sha1(cat({pdol_data, cdol_data, signed_objects}));
  // The ICC dynamic number with its length byte, the CID, the cryptogram and the transaction hash.
  Bytes dynamic = cat({hex("08" "0102030405060708"), hex(cid), hex("A1A2A3A4A5A6A7A8"), transaction_hash});
  // Signed over 11223344, the unpredictable number of the fixed environment.
  Bytes signature = dynamic_signature(dynamic, hex("11223344"));
  return tlv(0x77, tlv(0x9F27, cid) + tlv(0x9F36, sent_atc) + tlv(0x9F4B, to_hex(signature)) +
                       tlv(0x9F10, "0110A00000")) +
         "9000";
}

struct CdaCase {
  const char *name;
  const char *signed_atc, *sent_atc;
  uint8_t cid;
  const char *tvr;
};

class CombinedDataAuthentication : public ::testing::TestWithParam<CdaCase> {};

TEST_P(CombinedDataAuthentication, ChecksTheGenerateAcSignature) {
  // The CDOL1 data is the 6-byte amount set below followed by the 4-byte 9F37, in the order that
  // 8C lists them.
  Bytes pdol_data = hex("0840"), cdol_data = hex("00000000123411223344");
  StepHarness h({{"80AE9000", cda_answer(pdol_data, cdol_data, "80", GetParam().signed_atc, GetParam().sent_atc)}},
                pki_setup());
  prepare_card(h, "0100");
  personalise_issuer(h, {});
  personalise_icc(h, {});
  h.set(0x8C, "9F02069F3704");
  h.set(0x9F02, "000000001234");
  h.ctx.pdol_data = pdol_data;
  offline_data_authentication(h.ctx);
  uint8_t cid = 0;
  // The step continues even when CDA fails; the failure shows as CID 00 and the TVR value of the
  // case.
  ASSERT_EQ(generate_ac(h.ctx, AcRound::First, Cryptogram::Arqc, cid), Flow::Continue) << h.ctx.error;
  EXPECT_EQ(cid, GetParam().cid);
  EXPECT_EQ(h.tvr(), GetParam().tvr);
  // The cryptogram is stored in 9F26 only when the signature verifies.
  if (cid == 0x80) {
    EXPECT_EQ(h.get(0x9F26), "A1A2A3A4A5A6A7A8");
  }
}

INSTANTIATE_TEST_SUITE_P(Table, CombinedDataAuthentication,
                         ::testing::Values(CdaCase{"Good", "0005", "0005", 0x80, "0000000000"},
                                           CdaCase{"AnswerChangedAfterSigning", "0005", "0006", 0x00, "0400000000"}),
                         [](const auto &info) { return info.param.name; });

}  // namespace
}  // namespace emv::kernel::test
