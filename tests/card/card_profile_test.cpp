// Card profiles: the shipped files load and run a whole online transaction,
// the compiled-in default is default.json, and bad profiles are refused.
#include <gtest/gtest.h>

#include "libs/card/magstripe.h"
#include "tests/card/card_test_support.h"

namespace {

using namespace card_test;
using emv::card::VirtualCard;

struct ShippedCase {
  const char *name;
  uint8_t final_cid;  // after ARQC, the console's issuer response and a TC request
};

void PrintTo(const ShippedCase &c, std::ostream *os) { *os << c.name; }

// CID of a GENERATE AC answer in format 1 (80: CID first) or 2 (77 with 9F27).
Bytes cid_of(const emv::ResponseApdu &r) { return r.data.at(0) == 0x80 ? Bytes{r.data.at(2)} : find(r.data, 0x9F27); }

class ShippedProfiles : public testing::TestWithParam<ShippedCase> {};

// For each application: read it, ask for a TC, send the issuer response, then ask again with CDOL2
// data.
TEST_P(ShippedProfiles, RunTheConsolesOnlineTransaction) {
  VirtualCard card(profile(GetParam().name));
  for (const auto &app : card.profile().applications) {
    const ReadApplication read = read_application(card, app.aid);
    EXPECT_FALSE(read.get(0x5A).empty());
    // CDOL1 comes from the records the terminal read, so each shipped AFL must name a record
    // holding 8C.
    auto first = send(card, emv::generate_ac(0x40, dol_data(read.get(0x8C), terminal_data())));
    ASSERT_EQ(first.sw, 0x9000);
    EXPECT_EQ(cid_of(first), hex("80")) << "every shipped card goes online";
    // The 10 bytes are an 8-byte ARPC followed by ARC 3030. Every shipped card answers 6300 and
    // still takes the second GENERATE AC.
    EXPECT_EQ(send(card, emv::external_authenticate(hex("993680ED37FC09533030"))).sw, 0x6300);
    // CDOL2 data takes 8A 3030 from terminal_data.
    auto second = send(card, emv::generate_ac(0x40, dol_data(read.get(0x8D), terminal_data())));
    ASSERT_EQ(second.sw, 0x9000);
    // Only issuer_auth_mandatory ends in an AAC (00); the others end in a TC.
    EXPECT_EQ(cid_of(second), Bytes{GetParam().final_cid});
  }
}

// The lambda turns case names into test names, so each name must be letters, digits and
// underscores only.
INSTANTIATE_TEST_SUITE_P(Card, ShippedProfiles,
                         testing::Values(ShippedCase{"default", 0x40}, ShippedCase{"issuer_auth_mandatory", 0x00},
                                         ShippedCase{"sda", 0x40}, ShippedCase{"dda", 0x40}, ShippedCase{"cda", 0x40},
                                         ShippedCase{"two_apps", 0x40}, ShippedCase{"pin_blocked", 0x40},
                                         ShippedCase{"expired", 0x40}, ShippedCase{"corrupted_issuer_cert", 0x40}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(CardProfile, CompiledInDefaultIsTheShippedDefaultFile) {
  // Compares the ATR, the application count and the first application's data, private exponent and
  // encoded AFL; other fields and later applications are not compared.
  const auto compiled = emv::card::default_profile();
  const auto file = profile("default");
  EXPECT_EQ(compiled.atr, file.atr);
  ASSERT_EQ(compiled.applications.size(), file.applications.size());
  const auto &a = compiled.applications[0], &b = file.applications[0];
  EXPECT_EQ(a.data, b.data);
  EXPECT_EQ(a.icc_key->private_exponent, b.icc_key->private_exponent);
  EXPECT_EQ(emv::card::encode_afl(a), emv::card::encode_afl(b));
}

TEST(CardProfile, ExpiredCardCarriesAPastExpirationDate) {
  VirtualCard card(profile("expired"));
  EXPECT_EQ(read_application(card, hex("F0000000011010")).get(0x5F24), hex("200131"));
}

// Track 1 runs from % to ? with ^ between fields, and track 2 runs from ; to ? with = as its
// separator.
TEST(CardProfile, StripeTracksCarryTheirSentinels) {
  const auto p = emv::card::default_profile();
  EXPECT_EQ(emv::card::track1_text(p), "%B9990010000000010^TEST/CARDHOLDER^30122010000000000?");
  EXPECT_EQ(emv::card::track2_text(p), ";9990010000000010=30122010000000000?");
  // The stripe is track 1, a carriage return, then track 2, as raw bytes.
  const std::string stripe = emv::card::track1_text(p) + "\r" + emv::card::track2_text(p);
  EXPECT_EQ(emv::card::stripe_bytes(p), Bytes(stripe.begin(), stripe.end()));
}

// Each case spoils one place in a freshly parsed default.json; `reason` must appear somewhere in
// the error.
struct BadProfile {
  const char *name;
  std::function<void(nlohmann::json &)> spoil;
  const char *reason;  // part of the error text
};

void PrintTo(const BadProfile &c, std::ostream *os) { *os << c.name; }

class BadProfiles : public testing::TestWithParam<BadProfile> {};

TEST_P(BadProfiles, AreRefusedWithAReason) {
  // The file is parsed again for each case, so no case sees another's change.
  std::ifstream in(std::string(CARD_PROFILES_DIR) + "/default.json");
  auto j = nlohmann::json::parse(in);
  GetParam().spoil(j);
  std::string error;
  // Dumping back to text sends the spoiled profile through the same parser a file would use.
  EXPECT_FALSE(emv::card::parse_profile(j.dump(), &error).has_value());
  // An empty reason matches any error, since find("") returns 0; the not_json case relies on this
  // and checks only the refusal.
  EXPECT_NE(error.find(GetParam().reason), std::string::npos) << error;
}

// Non-const operator[] reaches the first application object and would create the entry if it were
// absent.
nlohmann::json &app0(nlohmann::json &j) { return j["applications"][0]; }

// Worked numbers: 500 hex characters make 250 bytes, and 65536 is one past what two bytes hold.
// not_json turns the root into the JSON string "{", which dumps as a quoted string instead of an
// object.
INSTANTIATE_TEST_SUITE_P(
    Card, BadProfiles,
    testing::Values(
        BadProfile{"atr_missing", [](auto &j) { j.erase("atr"); }, "atr"},
        BadProfile{"atr_not_hex", [](auto &j) { j["atr"] = "3B6G"; }, "atr"},
        BadProfile{"no_applications", [](auto &j) { j["applications"] = nlohmann::json::array(); }, "no applications"},
        BadProfile{"aid_too_short", [](auto &j) { app0(j)["aid"] = "F000"; }, "aid"},
        BadProfile{"aip_of_one_byte", [](auto &j) { app0(j)["aip"] = "3D"; }, "aip"},
        BadProfile{"afl_names_missing_record", [](auto &j) { app0(j)["afl"][0]["last"] = 3; }, "missing record"},
        BadProfile{"afl_signs_more_than_it_names", [](auto &j) { app0(j)["afl"][0]["offline_auth"] = 3; },
                   "record range"},
        BadProfile{"record_names_tag_without_data", [](auto &j) { app0(j)["data"].erase("5F20"); }, "5F20"},
        BadProfile{"record_too_long", [](auto &j) { app0(j)["data"]["5F20"] = std::string(500, 'A'); }, "254"},
        BadProfile{"cdol1_missing", [](auto &j) { app0(j)["data"].erase("8C"); app0(j)["records"][1]["tags"].erase(13); },
                   "8C"},
        BadProfile{"atc_beyond_two_bytes", [](auto &j) { app0(j)["atc"] = 65536; }, "atc"},
        BadProfile{"card_risk_unknown", [](auto &j) { app0(j)["card_risk"] = "sometimes"; }, "card_risk"},
        BadProfile{"response_format_3", [](auto &j) { app0(j)["ac_response_format"] = 3; }, "ac_response_format"},
        BadProfile{"issuer_master_key_short", [](auto &j) { app0(j)["keys"]["issuer_master_key"] = "0123"; },
                   "issuer_master_key"},
        BadProfile{"pin_tries_above_limit", [](auto &j) { j["pin"]["tries_left"] = 4; }, "tries_left"},
        BadProfile{"pin_not_digits", [](auto &j) { j["pin"]["digits"] = "12a4"; }, "digits"},
        BadProfile{"forced_cid_of_two_bytes", [](auto &j) { app0(j)["first_cid"] = "4000"; }, "first_cid"},
        BadProfile{"canned_answer_without_command",
                   [](auto &j) { j["answers"] = nlohmann::json::parse(R"([{"command": "", "response": "9000"}])"); },
                   "empty command"},
        BadProfile{"canned_answer_without_status_word",
                   [](auto &j) { j["answers"] = nlohmann::json::parse(R"([{"command": "80A8", "response": "90"}])"); },
                   "response"},
        BadProfile{"appended_bytes_not_hex", [](auto &j) { app0(j)["records"][0]["append"] = "8Z"; }, "append"},
        BadProfile{"trailing_bytes_not_hex", [](auto &j) { app0(j)["records"][0]["trailing"] = "8Z"; }, "trailing"},
        BadProfile{"trailing_bytes_overflow_the_answer",
                   [](auto &j) { app0(j)["records"][0]["trailing"] = std::string(500, 'A'); }, "254"},
        BadProfile{"cda_fault_unknown", [](auto &j) { app0(j)["cda_fault"] = "sometimes"; }, "cda_fault"},
        BadProfile{"issuer_identifier_of_two_digits", [](auto &j) { app0(j)["pki"]["issuer_identifier"] = "99"; },
                   "issuer_identifier"},
        BadProfile{"issuer_identifier_of_nine_digits",
                   [](auto &j) { app0(j)["pki"]["issuer_identifier"] = "999001000"; }, "issuer_identifier"},
        BadProfile{"issuer_identifier_not_digits", [](auto &j) { app0(j)["pki"]["issuer_identifier"] = "99900F"; },
                   "issuer_identifier"},
        BadProfile{"icc_certificate_pan_of_twenty_digits",
                   [](auto &j) { app0(j)["pki"]["icc_certificate_pan"] = "99900100000000000010"; },
                   "icc_certificate_pan"},
        BadProfile{"icc_certificate_pan_as_a_number",
                   [](auto &j) { app0(j)["pki"]["icc_certificate_pan"] = 9990010000000028; }, "icc_certificate_pan"},
        BadProfile{"not_json", [](auto &j) { j = "{"; }, ""}),
    [](const auto &info) { return std::string(info.param.name); });

// The error must name the path that failed, not only say that loading failed.
TEST(CardProfile, MissingFileIsReported) {
  std::string error;
  EXPECT_FALSE(emv::card::load_profile_file("/nonexistent/card.json", &error).has_value());
  EXPECT_NE(error.find("/nonexistent/card.json"), std::string::npos);
}

}  // namespace
