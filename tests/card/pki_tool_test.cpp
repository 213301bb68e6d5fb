// The PKI tool: personalising a profile from scratch gives a card whose
// certificates and signatures verify; rerunning it changes nothing.
#include <gtest/gtest.h>

#include <filesystem>

#include "libs/tools/pki_personalise.h"
#include "libs/tools/profile_derive.h"
#include "tests/card/card_test_support.h"

namespace {

using namespace card_test;
using nlohmann::ordered_json;

// Parses a shipped profile from CARD_PROFILES_DIR by name; nlohmann's parse throws on empty or
// malformed input, so a wrong name ends the test with an exception rather than yielding an empty
// profile.
ordered_json profile_json(const std::string &name) {
  std::ifstream in(std::string(CARD_PROFILES_DIR) + "/" + name + ".json");
  return ordered_json::parse(in);
}

// The profile as written by hand: no RSA keys, no certificates.
ordered_json unpersonalised(const std::string &name) {
  ordered_json j = profile_json(name);
  for (auto &app : j["applications"]) {
    app["keys"].erase("issuer");
    app["keys"].erase("icc");
    // Dropping these data tags along with the issuer and icc key pairs leaves a profile that
    // personalise must fill in from nothing, which is the state the FreshPki cases start from.
    for (const char *tag : {"8F", "90", "92", "9F32", "93", "9F46", "9F47", "9F48"}) app["data"].erase(tag);
  }
  return j;
}

// A parse failure is recorded as a non-fatal failure and the default-constructed authority is
// still returned, so the test goes on and fails again at personalise with that error.
emv::tools::CertificationAuthority test_ca_with_private_key() {
  std::ifstream in(CARD_CA_FILE);
  emv::tools::CertificationAuthority ca;
  std::string error;
  EXPECT_TRUE(emv::tools::parse_ca(ordered_json::parse(in), ca, &error)) << error;
  return ca;
}

// The JSON is taken by value because personalise rewrites it in place; the checks then run on what
// parse_profile makes of the dumped text, and an unparsable result gives an empty Profile whose
// application loop checks nothing beyond the recorded failure.
emv::card::Profile personalised(ordered_json j, bool new_keys) {
  std::string error;
  EXPECT_TRUE(emv::tools::personalise(j, test_ca_with_private_key(), new_keys, &error)) << error;
  auto p = emv::card::parse_profile(j.dump(), &error);
  EXPECT_TRUE(p.has_value()) << error;
  return p.value_or(emv::card::Profile{});
}

// Each parameter is a profile name from CARD_PROFILES_DIR, instantiated below with three profiles.
class FreshPki : public testing::TestWithParam<const char *> {};

TEST_P(FreshPki, NewKeysGiveAVerifyingChain) {
  // new_keys is true because unpersonalised removed every key, so fresh issuer and icc keys must
  // be generated before anything can be certified.
  const auto p = personalised(unpersonalised(GetParam()), true);
  emv::card::VirtualCard card(p);
  for (const auto &app : p.applications) {
    const ReadApplication read = read_application(card, app.aid);
    const Chain chain = recover_chain(read);
    EXPECT_TRUE(chain.issuer_certificate.hash_ok);
    // The recovered issuer modulus must have exactly the requested length: a 128-byte modulus, for
    // example, satisfies issuer_bits 1024.
    EXPECT_EQ(chain.issuer.modulus.size() * 8, app.pki.issuer_bits);
    // The ICC certificate is checked only when the application asks for an ICC key (icc_bits
    // nonzero), and its recovered modulus must match the key the card holds.
    if (app.pki.icc_bits) {
      EXPECT_TRUE(chain.icc_certificate.hash_ok);
      EXPECT_EQ(chain.icc.modulus, app.icc_key->modulus);
    }
    // With sda, the signed static data in tag 0x93 must recover under the issuer key with a valid
    // hash over the static data followed by the AIP.
    if (app.pki.sda) {
      EXPECT_TRUE(recover(chain.issuer, read.get(0x93), concat({read.static_data, read.aip})).hash_ok);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Tool, FreshPki, testing::Values("default", "sda", "two_apps"));

TEST(PkiTool, CorruptionRequestSpoilsOnlyTheIssuerCertificateHash) {
  const auto p = personalised(unpersonalised("corrupted_issuer_cert"), true);
  emv::card::VirtualCard card(p);
  const Chain chain = recover_chain(read_application(card, p.applications[0].aid));
  // The block still recovers in its expected frame; only its hash check fails, so the corruption
  // touches the hash and nothing else.
  EXPECT_TRUE(chain.issuer_certificate.framed);
  EXPECT_FALSE(chain.issuer_certificate.hash_ok);
}

// No bounds check: callers must keep offset plus length within the block, which the hash_ok
// asserts before each use make likely.
Bytes slice(const Bytes &block, size_t offset, size_t length) {
  return Bytes(block.begin() + static_cast<long>(offset), block.begin() + static_cast<long>(offset + length));
}

// The fields certified, as the recovered blocks carry them: issuer public
// key certificate (format 02) and ICC public key certificate (format 04).
struct CertifiedFieldsCase {
  // name labels the generated test; the other fields are the hex expected at issuer block bytes
  // 2-5 and 6-7 and ICC block bytes 2-11 and 12-13, padded with F nibbles as the cases show.
  const char *name;
  const char *pki;  // laid over the application's "pki"
  const char *issuer_identifier, *issuer_expiry;
  const char *icc_pan, *icc_expiry;
};

// Lets gtest print a failing parameter as its name instead of raw bytes.
void PrintTo(const CertifiedFieldsCase &c, std::ostream *os) { *os << c.name; }

class CertifiedFields : public testing::TestWithParam<CertifiedFieldsCase> {};

TEST_P(CertifiedFields, AreWhatThePkiAsksForUnderAValidSignature) {
  const CertifiedFieldsCase &c = GetParam();
  ordered_json j = profile_json("default");
  // update merges the case's keys over the first application's pki, so "{}" leaves the default
  // profile's own fields in place.
  j["applications"][0]["pki"].update(ordered_json::parse(c.pki));
  // new_keys is false: the default profile already has keys, so the certificates are reissued
  // under them.
  const auto p = personalised(j, false);
  emv::card::VirtualCard card(p);
  const ReadApplication read = read_application(card, p.applications[0].aid);
  const Chain chain = recover_chain(read);
  // ASSERT rather than EXPECT so the slices below never read a block that failed to recover.
  ASSERT_TRUE(chain.issuer_certificate.hash_ok);
  ASSERT_TRUE(chain.icc_certificate.hash_ok);
  const Bytes &issuer = chain.issuer_certificate.block, &icc = chain.icc_certificate.block;
  EXPECT_EQ(slice(issuer, 2, 4), hex(c.issuer_identifier));
  EXPECT_EQ(slice(issuer, 6, 2), hex(c.issuer_expiry));
  EXPECT_EQ(slice(icc, 2, 10), hex(c.icc_pan));
  EXPECT_EQ(slice(icc, 12, 2), hex(c.icc_expiry));
  // The certified PAN may differ from the card's own, but tag 5A must still read the profile's
  // PAN.
  EXPECT_EQ(read.get(0x5A), hex("9990010000000010")) << "the card keeps its own PAN";
}

// Short values are right-padded with F: issuer "999" becomes 999FFFFF, a 16-digit PAN gets FFFF to
// fill 10 bytes, a 19-digit one gets a single F, and eight digits need no padding.
INSTANTIATE_TEST_SUITE_P(
    Tool, CertifiedFields,
    testing::Values(
        CertifiedFieldsCase{"own_fields", "{}", "999001FF", "1230", "9990010000000010FFFF", "1230"},
        CertifiedFieldsCase{"another_cards_pan", R"({"icc_certificate_pan": "9990010000000028"})", "999001FF", "1230",
                            "9990010000000028FFFF", "1230"},
        CertifiedFieldsCase{"nineteen_digit_pan", R"({"icc_certificate_pan": "9990010000000000028"})", "999001FF",
                            "1230", "9990010000000000028F", "1230"},
        CertifiedFieldsCase{"another_issuer", R"({"issuer_identifier": "123456"})", "123456FF", "1230",
                            "9990010000000010FFFF", "1230"},
        CertifiedFieldsCase{"three_digit_issuer", R"({"issuer_identifier": "999"})", "999FFFFF", "1230",
                            "9990010000000010FFFF", "1230"},
        CertifiedFieldsCase{"eight_digit_issuer", R"({"issuer_identifier": "12345678"})", "12345678", "1230",
                            "9990010000000010FFFF", "1230"},
        // December 1999: written as is, for the terminal to read YY 99 as 1999.
        CertifiedFieldsCase{"dated_1999", R"({"issuer_certificate_expiry": "1299", "icc_certificate_expiry": "1299"})",
                            "999001FF", "1299", "9990010000000010FFFF", "1299"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(PkiTool, RerunKeepsKeysAndReproducesTheShippedProfile) {
  ordered_json j = profile_json("default");
  std::string error;
  // Rerunning without new keys on the shipped default profile must leave the JSON equal to the
  // file, so that file is exactly what the tool produces.
  ASSERT_TRUE(emv::tools::personalise(j, test_ca_with_private_key(), false, &error)) << error;
  EXPECT_EQ(j, profile_json("default"));
}

TEST(PkiTool, RefusesAnIssuerKeyLongerThanTheCaKey) {
  ordered_json j = unpersonalised("default");
  // A 2048-bit issuer key is requested; the tool must refuse it and name the issuer key in its
  // error.
  j["applications"][0]["pki"]["issuer_bits"] = 2048;
  std::string error;
  EXPECT_FALSE(emv::tools::personalise(j, test_ca_with_private_key(), true, &error));
  EXPECT_NE(error.find("issuer key"), std::string::npos) << error;
}

class DerivedProfiles : public testing::Test {
 protected:
  void SetUp() override {
    // The random seed and test name make each directory distinct, so tests and repeated runs never
    // share files.
    dir_ = std::filesystem::temp_directory_path() /
           ("derive_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_ / "cases");
    // two_apps.json sits one level above cases/ so that both relative base paths below resolve.
    std::filesystem::copy_file(std::string(CARD_PROFILES_DIR) + "/two_apps.json", dir_ / "two_apps.json");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Returns the full path so tests can hand it straight to derive_profile.
  std::string write(const std::string &name, const std::string &text) {
    std::ofstream(dir_ / name) << text;
    return (dir_ / name).string();
  }
  std::filesystem::path dir_;
};

TEST_F(DerivedProfiles, LayTheirKeysOverTheBaseApplicationByApplication) {
  // Bases resolve relative to the referring file: middle names ../two_apps.json, and leaf names
  // middle.json, both from cases/.
  write("cases/middle.json", R"({"base": "../two_apps.json", "pse": false,
      "applications": [{}, {"priority": 1, "data": {"5F20": null, "9F14": "02"}}]})");
  // Applications merge by index: {} keeps the base application, a null value removes a data key,
  // and a third entry beyond the base's two is appended whole.
  const std::string path = write("cases/leaf.json", R"({"base": "middle.json", "name": "leaf",
      "applications": [{"aip": "1C00"}, {}, )" + profile_json("default")["applications"][0].dump() + "]}");
  ordered_json derived;
  std::string error;
  ASSERT_TRUE(emv::tools::derive_profile(path, derived, &error)) << error;
  const ordered_json base = profile_json("two_apps");
  EXPECT_EQ(derived["name"], "leaf");
  EXPECT_EQ(derived["pse"], false);
  // The base key is consumed by derivation and must not survive into the result.
  EXPECT_FALSE(derived.contains("base"));
  ASSERT_EQ(derived["applications"].size(), 3u);
  EXPECT_EQ(derived["applications"][0]["aip"], "1C00");
  EXPECT_EQ(derived["applications"][0]["records"], base["applications"][0]["records"]);
  EXPECT_EQ(derived["applications"][1]["priority"], 1);
  EXPECT_FALSE(derived["applications"][1]["data"].contains("5F20"));
  EXPECT_EQ(derived["applications"][1]["data"]["9F14"], "02");
  EXPECT_EQ(derived["applications"][1]["data"]["5A"], base["applications"][1]["data"]["5A"]);
  EXPECT_EQ(derived["applications"][2]["aid"], "F0000000011010");
}

TEST_F(DerivedProfiles, CarryTheHostileKeysIntoThePersonalisedCard) {
  // cda_fault and the pki overrides go only to the first application; the second overrides just
  // its fourth record's trailing bytes, keeping the first three as {}.
  const std::string path = write("hostile.json", R"({"base": "two_apps.json", "applications": [
      {"cda_fault": "cid", "pki": {"issuer_identifier": "123456", "icc_certificate_pan": "9990010000000028"}},
      {"records": [{}, {}, {}, {"trailing": "9000"}]}]})");
  ordered_json derived;
  std::string error;
  ASSERT_TRUE(emv::tools::derive_profile(path, derived, &error)) << error;
  const auto p = personalised(derived, false);
  ASSERT_EQ(p.applications.size(), 2u);
  EXPECT_EQ(p.applications[0].cda_fault, emv::card::CdaFault::Cid);
  EXPECT_EQ(p.applications[1].cda_fault, emv::card::CdaFault::None);
  EXPECT_EQ(p.applications[1].records[3].trailing, hex("9000"));
  emv::card::VirtualCard card(p);
  const Chain hostile = recover_chain(read_application(card, p.applications[0].aid));
  ASSERT_TRUE(hostile.icc_certificate.hash_ok);
  EXPECT_EQ(slice(hostile.issuer_certificate.block, 2, 4), hex("123456FF"));
  EXPECT_EQ(slice(hostile.icc_certificate.block, 2, 10), hex("9990010000000028FFFF"));
  // The other application's certificates keep its own fields.
  const Chain own = recover_chain(read_application(card, p.applications[1].aid));
  ASSERT_TRUE(own.issuer_certificate.hash_ok);
  EXPECT_EQ(slice(own.issuer_certificate.block, 2, 4), hex("999001FF"));
}

TEST_F(DerivedProfiles, AMissingBaseOrALoopIsRefused) {
  ordered_json derived;
  std::string error;
  // A missing base fails with an error naming the file that could not be found.
  EXPECT_FALSE(emv::tools::derive_profile(write("orphan.json", R"({"base": "nowhere.json"})"), derived, &error));
  EXPECT_NE(error.find("nowhere.json"), std::string::npos) << error;
  write("a.json", R"({"base": "b.json"})");
  // a.json and b.json name each other as base; derivation must stop and report the loop.
  EXPECT_FALSE(emv::tools::derive_profile(write("b.json", R"({"base": "a.json"})"), derived, &error));
  EXPECT_NE(error.find("loops"), std::string::npos) << error;
}

}  // namespace
