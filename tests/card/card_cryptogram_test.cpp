// GENERATE AC and EXTERNAL AUTHENTICATE: the card's decisions, the
// cryptogram recomputed from the issuer's keys, and CDA signatures.
#include <gtest/gtest.h>

#include "tests/card/card_test_support.h"

namespace {

using namespace card_test;
using emv::card::CardRisk;
using emv::card::CdaFault;
using emv::card::VirtualCard;

// P1 and CID values: 00 asks for an AAC, 40 a TC and 80 an ARQC; the 10 bit added to P1 asks for a
// CDA signature.
constexpr uint8_t aac = 0x00, tc = 0x40, arqc = 0x80, cda = 0x10;
// The issuer response the console always sends: ARPC ‖ ARC "00".
const Bytes console_issuer_auth = hex("993680ED37FC0953 3030");

// What a GENERATE AC answered, in either response format.
struct Cryptogram {
  uint16_t sw = 0;
  // 0xFF until a CID is found, so a missing CID fails any comparison with AAC, TC or ARQC.
  uint8_t cid = 0xFF;
  Bytes atc, ac, iad, sdad;
  Bytes returned_objects;  // format 2: the objects other than 9F4B, in order
};

// A status other than 9000 leaves only sw set. Format 1 (tag 80) is cut at fixed offsets: CID at
// byte 0, ATC at 1 to 2, AC at 3 to 10 and IAD after that. Format 2 (tag 77) is scanned object by
// object.
Cryptogram parse_cryptogram(const emv::ResponseApdu &r) {
  Cryptogram c;
  c.sw = r.sw;
  if (r.sw != 0x9000) return c;
  std::vector<emv::Tlv> top;
  EXPECT_TRUE(emv::tlv_decode(r.data, top));
  // More than one top-level object is not a cryptogram answer, so only sw is returned.
  if (top.size() != 1) return c;
  if (top[0].tag == 0x80) {
    const Bytes &v = top[0].value;
    EXPECT_GE(v.size(), 11u);
    c.cid = v[0];
    c.atc.assign(v.begin() + 1, v.begin() + 3);
    c.ac.assign(v.begin() + 3, v.begin() + 11);
    c.iad.assign(v.begin() + 11, v.end());
    return c;
  }
  EXPECT_EQ(top[0].tag, 0x77u);
  for (const auto &o : top[0].children) {
    // 9F4B is kept apart; every other object is re-encoded in card order into returned_objects,
    // which the CDA transaction data hash covers.
    if (o.tag == 0x9F4B) {
      c.sdad = o.value;
      continue;
    }
    const Bytes tlv = emv::tlv_encode(o);
    c.returned_objects.insert(c.returned_objects.end(), tlv.begin(), tlv.end());
    if (o.tag == 0x9F27) c.cid = o.value.at(0);
    if (o.tag == 0x9F36) c.atc = o.value;
    if (o.tag == 0x9F26) c.ac = o.value;
    if (o.tag == 0x9F10) c.iad = o.value;
  }
  return c;
}

// The issuer's view: session key from its master key, MAC over the CDOL
// data, AIP, ATC and the CVR carried in the issuer application data.
Bytes expected_ac(const emv::card::Application &app, const Bytes &cdol_data, const Bytes &aip, const Cryptogram &c) {
  // The ICC master key comes from the issuer master key with PAN 9990010000000010 and sequence 01,
  // and the session key from the ATC padded with six zero bytes.
  const Bytes mk = emv::derive_icc_master_key_a(app.issuer_master_key, "9990010000000010", 0x01);
  const Bytes sk = emv::derive_common_session_key(mk, concat({c.atc, hex("000000000000")}));
  EXPECT_EQ(c.iad.size(), 7u);
  // The IAD must be 7 bytes long; its last four, bytes 3 to 6, are the CVR the MAC covers.
  const Bytes cvr(c.iad.begin() + 3, c.iad.end());
  return emv::mac_iso9797_alg3(sk, concat({cdol_data, aip, c.atc, cvr}));
}

// ARPC method 1 over the card's AC and the given ARC, using the same session key as expected_ac.
Bytes arpc_for(const emv::card::Application &app, const Cryptogram &c, const Bytes &arc) {
  const Bytes mk = emv::derive_icc_master_key_a(app.issuer_master_key, "9990010000000010", 0x01);
  const Bytes sk = emv::derive_common_session_key(mk, concat({c.atc, hex("000000000000")}));
  return emv::arpc_method1(sk, c.ac, arc);
}

// Wraps a card and the application read through it. Construction selects and reads the first
// application, so GENERATE AC and EXTERNAL AUTHENTICATE can follow. profile_ is declared before
// card_ so that the card is built from an initialised profile.
class Transaction {
 public:
  explicit Transaction(emv::card::Profile p) : profile_(std::move(p)), card_(profile_) {
    read_ = read_application(card_, app().aid);
  }
  const emv::card::Application &app() const { return profile_.applications[0]; }
  const ReadApplication &read() const { return read_; }
  // CDOL data are filled from the same terminal_data on every call, so repeated calls give the
  // same bytes the card MACed.
  Bytes cdol1() const { return dol_data(read_.get(0x8C), terminal_data()); }
  Bytes cdol2() const { return dol_data(read_.get(0x8D), terminal_data()); }
  Cryptogram first(uint8_t p1) { return parse_cryptogram(send(card_, emv::generate_ac(p1, cdol1()))); }
  Cryptogram second(uint8_t p1) { return parse_cryptogram(send(card_, emv::generate_ac(p1, cdol2()))); }
  uint16_t external_authenticate(const Bytes &data) { return send(card_, emv::external_authenticate(data)).sw; }

 private:
  emv::card::Profile profile_;
  VirtualCard card_;
  ReadApplication read_;
};

// None skips EXTERNAL AUTHENTICATE, Good sends an ARPC computed for the first AC with ARC 3030,
// and Console sends console_issuer_auth.
enum class IssuerAuth { None, Good, Console };

// The request in P1 and the CID the card must return at each GENERATE AC, plus the status EXTERNAL
// AUTHENTICATE must get.
struct OnlineCase {
  const char *name;
  const char *profile;
  uint8_t first_request;
  uint8_t first_cid;
  IssuerAuth issuer_auth;
  uint16_t issuer_auth_sw;
  uint8_t second_request;
  uint8_t second_cid;
};

void PrintTo(const OnlineCase &c, std::ostream *os) { *os << c.name; }

class OnlineTransactions : public testing::TestWithParam<OnlineCase> {};

TEST_P(OnlineTransactions, CardDecidesEachGenerateAc) {
  const OnlineCase &k = GetParam();
  Transaction t(profile(k.profile));
  const Cryptogram first = t.first(k.first_request);
  ASSERT_EQ(first.sw, 0x9000);
  EXPECT_EQ(first.cid, k.first_cid);
  EXPECT_EQ(first.ac, expected_ac(t.app(), t.cdol1(), t.read().aip, first));
  if (k.issuer_auth != IssuerAuth::None) {
    const Bytes data = k.issuer_auth == IssuerAuth::Good
                           ? concat({arpc_for(t.app(), first, hex("3030")), hex("3030")})
                           : console_issuer_auth;
    EXPECT_EQ(t.external_authenticate(data), k.issuer_auth_sw);
  }
  const Cryptogram second = t.second(k.second_request);
  ASSERT_EQ(second.sw, 0x9000);
  EXPECT_EQ(second.cid, k.second_cid);
  // Both cryptograms of one transaction share the ATC.
  EXPECT_EQ(second.atc, first.atc);
  EXPECT_EQ(second.ac, expected_ac(t.app(), t.cdol2(), t.read().aip, second));
  // CVR byte 2: issuer authentication performed (bit 4) and failed (bit 5).
  const uint8_t ia_bits = second.iad.at(4) & 0x18;
  EXPECT_EQ(ia_bits, k.issuer_auth == IssuerAuth::None ? 0x00 : k.issuer_auth == IssuerAuth::Good ? 0x08 : 0x18);
}

// These online cards answer a first TC request with an ARQC. With issuer_auth_mandatory, the
// second TC becomes an AAC unless a good ARPC was accepted, and a second ARQC request always gets
// an AAC.
INSTANTIATE_TEST_SUITE_P(
    Card, OnlineTransactions,
    testing::Values(
        OnlineCase{"default_approves_online_despite_the_console_arpc", "default", tc, arqc, IssuerAuth::Console,
                   0x6300, tc, tc},
        OnlineCase{"default_with_good_arpc", "default", arqc, arqc, IssuerAuth::Good, 0x9000, tc, tc},
        OnlineCase{"default_without_issuer_authentication", "default", arqc, arqc, IssuerAuth::None, 0, tc, tc},
        OnlineCase{"terminal_declines_after_online", "default", arqc, arqc, IssuerAuth::Good, 0x9000, aac, aac},
        OnlineCase{"second_arqc_is_declined", "default", arqc, arqc, IssuerAuth::Good, 0x9000, arqc, aac},
        OnlineCase{"mandatory_declines_on_console_arpc", "issuer_auth_mandatory", tc, arqc, IssuerAuth::Console,
                   0x6300, tc, aac},
        OnlineCase{"mandatory_declines_without_issuer_authentication", "issuer_auth_mandatory", arqc, arqc,
                   IssuerAuth::None, 0, tc, aac},
        OnlineCase{"mandatory_approves_with_good_arpc", "issuer_auth_mandatory", arqc, arqc, IssuerAuth::Good, 0x9000,
                   tc, tc},
        OnlineCase{"format_1_card", "dda", tc, arqc, IssuerAuth::Good, 0x9000, tc, tc}),
    [](const auto &info) { return std::string(info.param.name); });

struct OfflineCase {
  const char *name;
  CardRisk risk;
  uint8_t request;
  uint8_t cid;
};

void PrintTo(const OfflineCase &c, std::ostream *os) { *os << c.name; }

class FirstGenerateAcOnly : public testing::TestWithParam<OfflineCase> {};

// After a TC or an AAC the transaction is over: EXTERNAL AUTHENTICATE and any further GENERATE AC
// both answer 6985.
TEST_P(FirstGenerateAcOnly, EndsTheTransactionUnlessOnline) {
  auto p = emv::card::default_profile();
  p.applications[0].card_risk = GetParam().risk;
  Transaction t(p);
  const Cryptogram first = t.first(GetParam().request);
  EXPECT_EQ(first.cid, GetParam().cid);
  EXPECT_EQ(first.ac, expected_ac(t.app(), t.cdol1(), t.read().aip, first));
  // Only an ARQC leaves room for issuer authentication and a second GENERATE AC.
  EXPECT_EQ(t.external_authenticate(console_issuer_auth), 0x6985);
  EXPECT_EQ(t.second(tc).sw, 0x6985);
}

// An offline card grants a TC, a declining card answers AAC to any request, and an AAC request is
// granted even by an online card.
INSTANTIATE_TEST_SUITE_P(Card, FirstGenerateAcOnly,
                         testing::Values(OfflineCase{"offline_card_grants_tc", CardRisk::Offline, tc, tc},
                                         OfflineCase{"declining_card_refuses_tc", CardRisk::Decline, tc, aac},
                                         OfflineCase{"declining_card_refuses_arqc", CardRisk::Decline, arqc, aac},
                                         OfflineCase{"aac_request_is_granted", CardRisk::Online, aac, aac}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(CardCryptogram, ExternalAuthenticateOnlyOncePerTransaction) {
  Transaction t(emv::card::default_profile());
  const Cryptogram first = t.first(arqc);
  // The wrong ARPC gets 6300 and also uses up the single EXTERNAL AUTHENTICATE allowed.
  EXPECT_EQ(t.external_authenticate(console_issuer_auth), 0x6300);
  // A second try, even with the right ARPC, cannot repair the failure.
  EXPECT_EQ(t.external_authenticate(concat({arpc_for(t.app(), first, hex("3030")), hex("3030")})), 0x6985);
}

TEST(CardCryptogram, ThirdGenerateAcIsRefused) {
  Transaction t(emv::card::default_profile());
  t.first(arqc);
  t.second(tc);
  // After two GENERATE ACs, a third one answers 6985.
  EXPECT_EQ(t.second(tc).sw, 0x6985);
}

TEST(CardCryptogram, CryptogramDependsOnTheTerminalData) {
  Transaction t(emv::card::default_profile());
  const Cryptogram first = t.first(arqc);
  Bytes other = t.cdol1();
  // Flipping the lowest bit of the first amount byte is enough to change the MAC.
  other[0] ^= 0x01;
  EXPECT_NE(first.ac, expected_ac(t.app(), other, t.read().aip, first));
}

// A CDA signature recovered with the ICC key, and the ICC dynamic data it
// carries: number length, number, CID, AC, transaction data hash code.
struct CdaSignature {
  Recovered sdad;
  uint8_t cid = 0xFF;
  Bytes ac, transaction_data_hash;
};

// Recovers 9F4B with the ICC key, hashing the unpredictable number 9F37. The dynamic data must be
// 38 bytes: length 1, number 8, CID 1, AC 8 and hash 20, which puts the CID at offset 9, the AC at
// 10 to 17 and the hash at 18 to 37.
CdaSignature open_cda_signature(const PublicKey &icc, const Cryptogram &c) {
  CdaSignature s;
  s.sdad = recover(icc, c.sdad, terminal_data().at(0x9F37));
  if (!s.sdad.framed) return s;
  EXPECT_EQ(s.sdad.block[1], 0x05);
  const size_t ldd = s.sdad.block[3];
  EXPECT_EQ(ldd, 1u + 8 + 1 + 8 + 20);
  // If the length differs, the fields stay unset, so the offsets below never reach past the block.
  if (ldd != 38) return s;
  const auto dynamic = s.sdad.block.begin() + 4;
  s.cid = dynamic[9];
  s.ac.assign(dynamic + 10, dynamic + 18);
  s.transaction_data_hash.assign(dynamic + 18, dynamic + 38);
  return s;
}

// What the transaction data hash code must cover: PDOL data, CDOL1 data,
// CDOL2 data at the second GENERATE AC, then the returned objects.
Bytes transaction_data_hash(const Transaction &t, int step, const Cryptogram &c) {
  // The first step hashes the PDOL and CDOL1 data, and the second adds the CDOL2 data; both end
  // with the objects returned in that answer.
  const Bytes terminal = concat({t.read().pdol_data, t.cdol1(), step == 0 ? Bytes{} : t.cdol2()});
  return emv::sha1(concat({terminal, c.returned_objects}));
}

// Step 0: the first GENERATE AC asking for an ARQC; step 1: the second asking for a TC.
Cryptogram generate_ac_with_cda(Transaction &t, int step) { return step == 0 ? t.first(arqc | cda) : t.second(tc | cda); }

const char *step_name(int step) { return step == 0 ? "first GENERATE AC" : "second GENERATE AC"; }

Bytes expected_ac_at(const Transaction &t, int step, const Cryptogram &c) {
  return expected_ac(t.app(), step == 0 ? t.cdol1() : t.cdol2(), t.read().aip, c);
}

class CdaCards : public testing::TestWithParam<const char *> {};

TEST_P(CdaCards, SignedDynamicDataCarriesTheCryptogramAndTransactionHash) {
  Transaction t(profile(GetParam()));
  const Chain chain = recover_chain(t.read());
  ASSERT_TRUE(chain.icc_certificate.hash_ok);
  for (int step = 0; step < 2; ++step) {
    SCOPED_TRACE(step_name(step));
    const Cryptogram c = generate_ac_with_cda(t, step);
    ASSERT_EQ(c.sw, 0x9000);
    EXPECT_EQ(c.cid, step == 0 ? arqc : tc);
    // With CDA the AC never appears in clear as 9F26, only inside the signature.
    EXPECT_TRUE(c.ac.empty()) << "with CDA the AC is only inside the signature";
    const CdaSignature s = open_cda_signature(chain.icc, c);
    ASSERT_TRUE(s.sdad.framed);
    EXPECT_TRUE(s.sdad.hash_ok);
    EXPECT_EQ(s.cid, c.cid);
    EXPECT_EQ(s.ac, expected_ac_at(t, step, c));
    EXPECT_EQ(s.transaction_data_hash, transaction_data_hash(t, step, c));
    // CVR byte 2 bit 7: CDA performed.
    EXPECT_EQ(c.iad.at(4) & 0x40, 0x40);
  }
}

INSTANTIATE_TEST_SUITE_P(Card, CdaCards, testing::Values("default", "cda"));

// The cda profile with one fault set on its first application.
emv::card::Profile cda_card_with(CdaFault fault) {
  auto p = profile("cda");
  p.applications[0].cda_fault = fault;
  return p;
}

// Faults that keep a signature verifying with the ICC key: only one field
// inside it is wrong, at every GENERATE AC the card signs.
struct CdaFaultCase {
  const char *name;
  CdaFault fault;
  // The Cid fault signs TC where ARQC was returned and ARQC where TC was returned, while its hash
  // stays correct.
  uint8_t signed_cid[2];  // at the first (ARQC answered) and second (TC answered)
  bool hash_as_the_rule_says;
};

void PrintTo(const CdaFaultCase &c, std::ostream *os) { *os << c.name; }

class CdaFaults : public testing::TestWithParam<CdaFaultCase> {};

TEST_P(CdaFaults, SignatureVerifiesButOneSignedFieldIsWrong) {
  const CdaFaultCase &k = GetParam();
  Transaction t(cda_card_with(k.fault));
  const Chain chain = recover_chain(t.read());
  for (int step = 0; step < 2; ++step) {
    SCOPED_TRACE(step_name(step));
    const Cryptogram c = generate_ac_with_cda(t, step);
    ASSERT_EQ(c.sw, 0x9000);
    EXPECT_EQ(c.cid, step == 0 ? arqc : tc);
    const CdaSignature s = open_cda_signature(chain.icc, c);
    ASSERT_TRUE(s.sdad.framed);
    EXPECT_TRUE(s.sdad.hash_ok);
    EXPECT_EQ(s.cid, k.signed_cid[step]);
    // Compares whether the hash matches the rule with the flag, so the TransactionDataHash fault
    // must make it differ at both steps.
    EXPECT_EQ(s.transaction_data_hash == transaction_data_hash(t, step, c), k.hash_as_the_rule_says);
    EXPECT_EQ(s.ac, expected_ac_at(t, step, c));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Card, CdaFaults,
    testing::Values(CdaFaultCase{"transaction_data_hash", CdaFault::TransactionDataHash, {arqc, tc}, false},
                    CdaFaultCase{"cid", CdaFault::Cid, {tc, arqc}, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(CardCryptogram, CdaWithheldAnswersTheCryptogramInClearInFormat2) {
  auto p = cda_card_with(CdaFault::NoSignature);
  // Even with format 1 set, a CDA request is answered in format 2, here with 9F27, 9F36, 9F26 and
  // 9F10 in that order and no 9F4B.
  p.applications[0].ac_response_format = 1;  // CDA asked for still means format 2
  Transaction t(p);
  for (int step = 0; step < 2; ++step) {
    SCOPED_TRACE(step_name(step));
    const Cryptogram c = generate_ac_with_cda(t, step);
    ASSERT_EQ(c.sw, 0x9000);
    EXPECT_TRUE(c.sdad.empty());
    EXPECT_EQ(c.ac, expected_ac_at(t, step, c));
    EXPECT_EQ(c.returned_objects, concat({emv::tlv_encode(0x9F27, Bytes{c.cid}), emv::tlv_encode(0x9F36, c.atc),
                                          emv::tlv_encode(0x9F26, c.ac), emv::tlv_encode(0x9F10, c.iad)}));
    EXPECT_EQ(c.iad.at(4) & 0x40, 0) << "no CDA performed";
  }
}

// Neither an AAC request with CDA nor a DDA-only card asked for CDA gets a 9F4B; the DDA card
// returns its 8-byte AC in clear.
TEST(CardCryptogram, CdaIsNotGivenForAnAacNorByANonCdaCard) {
  Transaction declined(emv::card::default_profile());
  EXPECT_TRUE(declined.first(aac | cda).sdad.empty());
  Transaction dda_only(profile("dda"));
  const Cryptogram c = dda_only.first(arqc | cda);
  EXPECT_TRUE(c.sdad.empty());
  EXPECT_EQ(c.ac.size(), 8u);
}

}  // namespace
