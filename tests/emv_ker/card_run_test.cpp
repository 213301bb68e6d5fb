// Whole transactions through the exports against the virtual card's
// profiles, with console-like callbacks.
#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>

#include "console_callbacks.h"
#include "kernel_test_support.h"
#include "libs/card/virtual_card.h"
#include "libs/emv_ker/kernel.h"
#include "libs/emv_ker/setup_file.h"

namespace emv::kernel::test {
namespace {

// The virtual card in its reader; pulled out after `exchanges_left` commands.
class VirtualCardTransport : public CardTransport {
 public:
  // `exchanges_made` points at a counter owned by the fixture, so the count survives the
  // transport. A negative `exchanges_left` never reaches 0 by decrement, so -1 means unlimited.
  VirtualCardTransport(std::shared_ptr<card::VirtualCard> card, int exchanges_left, int *exchanges_made)
      : card_(std::move(card)), exchanges_left_(exchanges_left), exchanges_made_(exchanges_made) {}
  bool power_on(Bytes &atr) override {
    // Reset on every power-on, so each run starts from a fresh card state.
    card_->reset();
    atr = card_->atr();
    return true;
  }
  bool exchange(const Bytes &capdu, Bytes &rapdu) override {
    // Once the allowance is used up, every further exchange fails, as a card pulled from the
    // reader would.
    if (exchanges_left_ == 0) return false;
    --exchanges_left_;
    ++*exchanges_made_;
    rapdu = card_->transmit(capdu);
    return true;
  }

 private:
  std::shared_ptr<card::VirtualCard> card_;
  int exchanges_left_;
  int *exchanges_made_;
};

std::shared_ptr<card::VirtualCard> load_card(const std::string &profile) {
  std::string error;
  auto loaded = card::load_profile_file(std::string(EMV_CARD_PROFILES) + "/" + profile + ".json", &error);
  EXPECT_TRUE(loaded.has_value()) << error;
  // A failed load is recorded as a test failure. The default profile stands in so the test can
  // still run to its end.
  return std::make_shared<card::VirtualCard>(loaded.value_or(card::default_profile()));
}

struct RunOutcome {
  uint8_t result = 0;
  std::string tvr, tsi, cvm_results, error;
};

std::string read_hex(uint32_t tag) {
  uint8_t buffer[64];
  uint32_t length = 0;
  // A nonzero return from the export means the tag is not available. "absent" can never equal a
  // hex value.
  if (emv_kernelGetCardData(tag, buffer, &length, sizeof buffer) != 0) return "absent";
  return to_hex(std::span(buffer, length));
}

class CardRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fixed environment (date, time, random number) must be in place before init, and console
    // callbacks must be registered before any run. The console also gets the exchange counter so
    // it can note the count at a cancel.
    set_environment(fixed_environment());
    handle_ = emv_kernelInit(0);
    ASSERT_NE(handle_, 0u);
    ASSERT_TRUE(register_console_callbacks(handle_));
    console().exchanges = &exchanges_made_;
  }
  void TearDown() override {
    // Restores the global transport factory and environment, so later tests do not inherit the
    // virtual card or the fixed clock.
    emv_kernelUnInit(&handle_);
    set_transport_factory(nullptr);
    set_environment(system_environment());
  }

  RunOutcome run(std::shared_ptr<card::VirtualCard> card, const char *setup = EMV_KER_SHIPPED_SETUP,
                 int exchanges_left = -1) {
    exchanges_made_ = 0;
    // Each transport the kernel asks for gets the same card, the same limit and the same counter.
    set_transport_factory([this, card, exchanges_left](std::string &) {
      return std::make_unique<VirtualCardTransport>(card, exchanges_left, &exchanges_made_);
    });
    char buffer[512] = {};
    // The buffer is zeroed and at most 511 bytes are copied, so it stays terminated. `length`
    // passes the used size, and sizeof passes the capacity.
    std::strncpy(buffer, setup, sizeof buffer - 1);
    uint32_t length = static_cast<uint32_t>(std::strlen(buffer));
    RunOutcome outcome;
    outcome.result = static_cast<uint8_t>(emv_kernel_run(handle_, 0, 0, buffer, &length, sizeof buffer));
    outcome.tvr = read_hex(0x95);
    outcome.tsi = read_hex(0x9B);
    outcome.cvm_results = read_hex(0x9F34);
    char error[256];
    emv_kernelGetErrData(error, sizeof error);
    outcome.error = error;
    return outcome;
  }

  uint32_t handle_ = 0;
  int exchanges_made_ = 0;
};

std::string joined(const std::vector<std::string> &calls) {
  std::string text;
  // Joins the calls with single spaces and no leading space, for example "SelLang AppSelected".
  for (const auto &call : calls) text += (text.empty() ? "" : " ") + call;
  return text;
}

TEST_F(CardRun, DefaultCardIsApprovedOnlineDespiteFailedIssuerAuthentication) {
  RunOutcome outcome = run(load_card("default"));
  EXPECT_EQ(outcome.result, 0x10) << outcome.error;
  EXPECT_EQ(joined(console().calls),
            "SelLang AppSelected SelectAccount AttGetTrData GetTrData GetCryptPin ViewPinRes HostSwop");
  EXPECT_EQ(console().pan_seen, "9990010000000010");
  // TVR: online PIN entered, floor limit (0) exceeded, issuer authentication failed.
  EXPECT_EQ(outcome.tvr, "0000048040");
  // TSI: ODA, CVM, card risk management, issuer authentication, terminal risk management.
  EXPECT_EQ(outcome.tsi, "F800");
  EXPECT_EQ(outcome.cvm_results, "420300");
  EXPECT_EQ(read_hex(0x9F27), "40");
  EXPECT_EQ(read_hex(0x9C), "00");
  EXPECT_EQ(read_hex(0x9F02), "000000010000");
  EXPECT_EQ(read_hex(0x5F2A), "0840");
  // Response code "00" in ASCII. 9F26 must be 8 bytes (16 hex digits) and 9F36 2 bytes.
  EXPECT_EQ(read_hex(0x8A), "3030");
  EXPECT_EQ(read_hex(0x99), "123456789ABCDEF0");
  EXPECT_EQ(read_hex(0x9F26).size(), 16u);
  EXPECT_EQ(read_hex(0x9F36).size(), 4u);
  EXPECT_EQ(outcome.error, "");
}

TEST_F(CardRun, SetupFileIsReadFromTheCurrentDirectoryUnderTheConsolesName) {
  std::filesystem::path previous = std::filesystem::current_path();
  // The run gets a bare file name, so it must be found relative to the changed working directory.
  // The previous directory is restored before the assertions.
  std::filesystem::current_path(std::filesystem::path(EMV_KER_SHIPPED_SETUP).parent_path());
  RunOutcome outcome = run(load_card("default"), "test_ttype14.cfg");
  std::filesystem::current_path(previous);
  EXPECT_EQ(outcome.result, 0x10) << outcome.error;
}

struct ProfileCase {
  const char *profile;
  uint8_t result;
  std::string tvr_set;    // TVR bits that must be set (hex mask)
  std::string tvr_clear;  // and those that must not be
};

class CardProfiles : public CardRun, public ::testing::WithParamInterface<ProfileCase> {};

// True when every bit of the mask is also set in the TVR. With TVR 0800000000 and mask 0800000000
// it holds, but with mask 0C00000000 it does not.
bool bits_set(const std::string &tvr_hex, const std::string &mask_hex) {
  Bytes tvr = hex(tvr_hex), mask = hex(mask_hex);
  for (size_t i = 0; i < 5; ++i)
    if ((tvr[i] & mask[i]) != mask[i]) return false;
  return true;
}

// True when none of the mask's bits are set in the TVR.
bool bits_clear(const std::string &tvr_hex, const std::string &mask_hex) {
  Bytes tvr = hex(tvr_hex), mask = hex(mask_hex);
  for (size_t i = 0; i < 5; ++i)
    if (tvr[i] & mask[i]) return false;
  return true;
}

TEST_P(CardProfiles, GiveTheirResultAndTvr) {
  const ProfileCase &c = GetParam();
  RunOutcome outcome = run(load_card(c.profile));
  EXPECT_EQ(outcome.result, c.result) << outcome.error << " TVR " << outcome.tvr;
  // Guards the checks below: "absent" or a short TVR would make hex() throw or the 5-byte loops
  // overrun.
  ASSERT_EQ(outcome.tvr.size(), 10u);
  EXPECT_TRUE(bits_set(outcome.tvr, c.tvr_set)) << "TVR " << outcome.tvr;
  EXPECT_TRUE(bits_clear(outcome.tvr, c.tvr_clear)) << "TVR " << outcome.tvr;
}

// ODA bits: 80 not performed, 40 SDA failed, 20 ICC data missing, 08 DDA failed, 04 CDA failed.
INSTANTIATE_TEST_SUITE_P(
    Table, CardProfiles,
    ::testing::Values(
        ProfileCase{"default", 0x10, "0000000040", "EC00000000"},
        ProfileCase{"issuer_auth_mandatory", 0x12, "0000000040", "EC00000000"},
        // The issuer's denial code covers expiry: declined at the first GENERATE AC.
        ProfileCase{"expired", 0x02, "0040000000", "EC00000000"},
        ProfileCase{"pin_blocked", 0x10, "0000200000", "EC00800000"},
        ProfileCase{"sda", 0x10, "0200000000", "EC00000000"},
        ProfileCase{"dda", 0x10, "0000000000", "EE00000000"},
        ProfileCase{"cda", 0x10, "0000000000", "EE00000000"},
        ProfileCase{"two_apps", 0x10, "0000000000", "EC00000000"},
        ProfileCase{"corrupted_issuer_cert", 0x10, "0800000000", "E400000000"}),
    [](const auto &info) { return std::string(info.param.profile); });

TEST_F(CardRun, TwoApplicationsAskTheCardholderAndTakeTheChoice) {
  // Answering 1 to the selection callback picks the application whose AID the test then expects in
  // 4F.
  console().sel_app_answer = 1;
  RunOutcome outcome = run(load_card("two_apps"));
  EXPECT_EQ(outcome.result, 0x10) << outcome.error;
  EXPECT_EQ(console().calls.front(), "SelApp");
  EXPECT_EQ(read_hex(0x4F), "F0000000012010");
}

struct HostileCase {
  const char *name;
  const char *profile;
  std::function<void(card::Profile &)> change;
  uint8_t result;
  const char *error;
  const char *pan;  // of the application that went on, when checked
};

class HostileCards : public CardRun, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileCards, EndAsEmvRequires) {
  const HostileCase &c = GetParam();
  // Each case copies a loaded profile, applies `change` to it, and runs against a new card built
  // from the copy.
  card::Profile profile = load_card(c.profile)->profile();
  c.change(profile);
  RunOutcome outcome = run(std::make_shared<card::VirtualCard>(profile));
  EXPECT_EQ(outcome.result, c.result) << outcome.error;
  EXPECT_EQ(outcome.error, c.error);
  if (c.pan) {
    EXPECT_EQ(read_hex(0x5A), c.pan);
  }
}

// InternalAuthenticateRefused ends with result 0x66 and the card-error text. The first case must
// still be approved, on the second application's PAN.
INSTANTIATE_TEST_SUITE_P(
    Table, HostileCards,
    ::testing::Values(
        // Credit answers GET PROCESSING OPTIONS with 6985; debit has no PDOL,
        // so credit's PDOL data would be one the card cannot take.
        HostileCase{"FirstRefusesGpoNextWithoutPdol", "two_apps",
                    [](card::Profile &p) {
                      p.answers.push_back({hex("80A8"), hex("6985"), 1});
                      p.applications[1].pdol.clear();
                    },
                    0x10, "", "9990010000000028"},
        HostileCase{"InternalAuthenticateRefused", "dda",
                    [](card::Profile &p) { p.answers.push_back({hex("0088"), hex("6985"), 0}); }, 0x66,
                    "card error: INTERNAL AUTHENTICATE refused", nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(CardRun, AFailedRunLeavesNothingOfTheRunBefore) {
  ASSERT_EQ(run(load_card("default")).result, 0x10);
  // A run that fails on its setup file must clear the data of the earlier successful run. This
  // covers tags read back and the CDOL buffer.
  RunOutcome outcome = run(load_card("default"), "/nonexistent/test_ttype14.cfg");
  EXPECT_EQ(outcome.result, 0x77);
  EXPECT_EQ(read_hex(0x9F02), "absent");
  EXPECT_EQ(read_hex(0x9C), "absent");
  uint8_t out[64];
  uint32_t length = 0;
  EXPECT_NE(emv_GetTLVBufByCDOL(1, out, &length, sizeof out), 0u);
}

TEST_F(CardRun, MissingTransactionDataCallbackAborts) {
  // Without the transaction-data callback the run aborts (0x03), and the error names the missing
  // callback.
  unregister(handle_, EMV_CB_GET_TR_DATA);
  RunOutcome outcome = run(load_card("default"));
  EXPECT_EQ(outcome.result, 0x03);
  EXPECT_NE(outcome.error.find("emv_fGetTrData"), std::string::npos) << outcome.error;
}

TEST_F(CardRun, WithoutHostTheDefaultActionDecides) {
  unregister(handle_, EMV_CB_HOST_SWOP);
  RunOutcome outcome = run(load_card("default"));
  // Floor limit exceeded is in the default action codes: declined, "unable to go online".
  EXPECT_EQ(outcome.result, 0x12) << outcome.error;
  // Z3 in ASCII is the response code set when the terminal cannot go online.
  EXPECT_EQ(read_hex(0x8A), ascii("Z3"));
}

TEST_F(CardRun, CardPulledOutAtAnyPointIsACardError) {
  RunOutcome whole = run(load_card("default"));
  ASSERT_EQ(whole.result, 0x10);
  // The uncut run sets the number of exchanges. Every shorter allowance, from 0 up to one less,
  // must then end as a card error with the "card error: " prefix.
  int total = exchanges_made_;
  ASSERT_GT(total, 10);
  for (int exchanges = 0; exchanges < total; ++exchanges) {
    // The console callbacks are registered again before each cut run.
    register_console_callbacks(handle_);
    RunOutcome outcome = run(load_card("default"), EMV_KER_SHIPPED_SETUP, exchanges);
    EXPECT_EQ(outcome.result, 0x66) << "after " << exchanges << " exchanges: " << outcome.error;
    EXPECT_EQ(outcome.error.rfind("card error: ", 0), 0u) << outcome.error;
  }
}

TEST_F(CardRun, CdolDataOfBothCryptogramsCanBeReadBack) {
  ASSERT_EQ(run(load_card("default")).result, 0x10);
  uint8_t out[256];
  uint32_t length = 0;
  // CDOL1 has 29 bytes: 6 + 6 + 2 + 5 + 2 + 3 + 1 + 4, in the order of the comment below. Its
  // first 6 bytes are the amount 000000010000, and CDOL2 starts with the response code 3030.
  ASSERT_EQ(emv_GetTLVBufByCDOL(1, out, &length, sizeof out), 0u);
  // CDOL1: 9F02 9F03 9F1A 95 5F2A 9A 9C 9F37.
  EXPECT_EQ(length, 6u + 6 + 2 + 5 + 2 + 3 + 1 + 4);
  EXPECT_EQ(to_hex(std::span(out, 6)), "000000010000");
  ASSERT_EQ(emv_GetTLVBufByCDOL(2, out, &length, sizeof out), 0u);
  EXPECT_EQ(to_hex(std::span(out, 2)), "3030");
}

TEST_F(CardRun, KernelStoppedInsideACallbackStillEndsTheRun) {
  uint32_t handle_copy = handle_;
  // The console stops the kernel from inside GetTrData through this copy, which is then set to 0.
  console().stop_kernel_in_get_tr_data = &handle_copy;
  RunOutcome outcome = run(load_card("default"));
  EXPECT_EQ(handle_copy, 0u);
  // The run finishes on the kernel it started with; afterwards there is none.
  EXPECT_EQ(console().calls.back(), "HostSwop");
  EXPECT_EQ(outcome.tvr, "absent");
  // The handle is gone, so uninit reports an error in its low byte. handle_ is cleared so TearDown
  // does not act on it again.
  EXPECT_NE(emv_kernelUnInit(&handle_) & 0xFF, 0u);
  handle_ = 0;
}

struct CancelCase {
  const char *callback;  // the one that answers EMV_CB_CANCELLED
  const char *profile;
  const char *cvm_list;  // replaces the card's, when given
  uint8_t result;
};

class CancelledCallbacks : public CardRun, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelledCallbacks, EndTheTransactionAtOnce) {
  const CancelCase &c = GetParam();
  auto card = load_card(c.profile);
  // A given CVM list replaces 8E of the first application, so offline PIN (41) is reached and
  // GetPin can cancel.
  if (c.cvm_list) {
    card::Profile profile = card->profile();
    profile.applications[0].data[0x8E] = hex(c.cvm_list);
    card = std::make_shared<card::VirtualCard>(profile);
  }
  console().cancel_in = c.callback;
  RunOutcome outcome = run(card);
  EXPECT_EQ(outcome.result, c.result);
  EXPECT_EQ(outcome.error, std::string("cancelled by the terminal in emv_f") + c.callback);
  // Nothing follows: no callback, no card command.
  EXPECT_EQ(console().calls.back(), c.callback);
  // The exchange count must match the one noted at the cancel: no card command follows it.
  EXPECT_EQ(exchanges_made_, console().exchanges_at_cancel);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CancelledCallbacks,
    ::testing::Values(CancelCase{"SelApp", "two_apps", nullptr, 0x03},
                      CancelCase{"SelLang", "default", nullptr, 0x03},
                      CancelCase{"SelectAccount", "default", nullptr, 0x03},
                      CancelCase{"AttGetTrData", "default", nullptr, 0x03},
                      CancelCase{"GetTrData", "default", nullptr, 0x03},
                      CancelCase{"GetCryptPin", "default", nullptr, 0x03},
                      CancelCase{"GetPin", "default", "000000000000000041031F03", 0x03},
                      // After the card's ARQC the authorisation must be reversed.
                      CancelCase{"HostSwop", "default", nullptr, 0x14}),
    [](const auto &info) { return std::string(info.param.callback); });

TEST_F(CardRun, ShippedCaKeyIsTheTestCertificationAuthority) {
  std::ifstream in(EMV_CARD_TEST_CA);
  nlohmann::json ca = nlohmann::json::parse(in);
  TerminalSetup setup;
  std::string error;
  ASSERT_TRUE(load_setup_file(EMV_KER_SHIPPED_SETUP, setup, error)) << error;
  // The CA key is looked up by the RID and the first byte of the index from the JSON. Modulus and
  // exponent must match it byte for byte.
  const CaPublicKey *key = setup.find_ca_key(hex(ca["rid"].get<std::string>()), hex(ca["index"].get<std::string>())[0]);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(to_hex(key->modulus), ca["modulus"].get<std::string>());
  EXPECT_EQ(to_hex(key->exponent), ca["exponent"].get<std::string>());
}

TEST_F(CardRun, TraceRecordsExchangesAndSteps) {
  auto path = std::filesystem::temp_directory_path() / "emv_ker_trace_test.txt";
  std::filesystem::remove(path);
  // Tracing is turned on through the environment for this run only. The file is removed before and
  // after, so stale lines cannot be read.
  setenv("EMV_KERNEL_TRACE", path.c_str(), 1);
  RunOutcome outcome = run(load_card("default"));
  unsetenv("EMV_KERNEL_TRACE");
  EXPECT_EQ(outcome.result, 0x10);
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::filesystem::remove(path);
  ASSERT_GT(lines.size(), 10u);
  EXPECT_EQ(lines.front(), "STEP: start");
  EXPECT_EQ(lines.back(), "STEP: end");
  // The outcome closes the trace, for tools that see no more of the run.
  std::vector<std::string> last(lines.end() - 4, lines.end() - 1);
  EXPECT_EQ(last, (std::vector<std::string>{"DATA: 95 0000048040", "DATA: 9B F800", "DATA: 9F34 420300"}));
  EXPECT_EQ(lines[1], "STEP: power on");
  EXPECT_EQ(lines[2], "STEP: application selection");
  // The first command is a SELECT of a 14-byte name, sent right after the application-selection
  // step.
  EXPECT_EQ(lines[3], "C-APDU: 00A404000E315041592E5359532E444446303100");
  EXPECT_EQ(lines[4].rfind("R-APDU: 6F", 0), 0u) << lines[4];
  for (const std::string &line : lines) {
    // The offsets 8 and 6 are the lengths of "C-APDU: " (or "R-APDU: ") and "DATA: ". The rest
    // must be uppercase hex, and DATA lines may also contain spaces.
    bool well_formed = line.rfind("STEP: ", 0) == 0 ||
                       ((line.rfind("C-APDU: ", 0) == 0 || line.rfind("R-APDU: ", 0) == 0) &&
                        line.find_first_not_of("0123456789ABCDEF", 8) == std::string::npos) ||
                       (line.rfind("DATA: ", 0) == 0 && line.find_first_not_of("0123456789ABCDEF ", 6) == std::string::npos);
    EXPECT_TRUE(well_formed) << line;
  }
}

}  // namespace
}  // namespace emv::kernel::test
