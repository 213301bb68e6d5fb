// GENERATE AC, online processing with the issuer's answer, issuer scripts.
#include <cstring>

#include "kernel_test_support.h"
#include "libs/emv_ker/generate_ac.h"
#include "libs/emv_ker/issuer_scripts.h"
#include "libs/emv_ker/online.h"
#include "libs/emv_ker/result_codes.h"
#include "libs/emv_ker/transaction.h"

namespace emv::kernel::test {
namespace {

// Format 1 response: tag 80 holding CID (1 byte), ATC 0001 (2), cryptogram 1122334455667788 (8),
// then issuer application data 0110, followed by status 9000.
std::string format1(const char *cid) { return tlv(0x80, std::string(cid) + "0001" "1122334455667788" "0110") + "9000"; }

// CDOL1 lists 9F02 of 6 bytes and 9F37 of 4, so its data is 10 bytes (Lc 0A); CDOL2 lists 8A of 2
// and 9F37 of 4, which is 6 bytes.
void with_cdols(StepHarness &h) {
  h.set(0x8C, "9F02069F3704");
  h.set(0x8D, "8A029F3704");
  h.set(0x9F02, "000000001234");
}

TEST(GenerateAc, SendsCdolDataAndStoresTheAnswer) {
  // The expected command is GENERATE AC with P1 80 (ARQC) and Lc 0A, followed by the amount
  // 000000001234 and the unpredictable number 11223344, which the harness supplies since the test
  // never sets 9F37.
  StepHarness h({{"80AE80000A00000000123411223344", format1("80")}});
  with_cdols(h);
  uint8_t cid = 0;
  ASSERT_EQ(generate_ac(h.ctx, AcRound::First, Cryptogram::Arqc, cid), Flow::Continue) << h.ctx.error;
  EXPECT_EQ(cid, 0x80);
  EXPECT_EQ(h.get(0x9F26), "1122334455667788");
  EXPECT_EQ(h.get(0x9F36), "0001");
  EXPECT_EQ(h.get(0x9F10), "0110");
  EXPECT_EQ(to_hex(h.ctx.cdol1_data), "00000000123411223344");
  EXPECT_EQ(h.get(0x9B), "2000");

  // Format 2 wraps the same items in template 77 as separate TLVs; P1 40 asks for a TC, and Lc 06
  // fits CDOL2.
  StepHarness format2({{"80AE400006", tlv(0x77, tlv(0x9F27, "40") + tlv(0x9F36, "0002") + tlv(0x9F26, "0102030405060708")) +
                                          "9000"}});
  with_cdols(format2);
  format2.set(0x8A, ascii("00"));
  ASSERT_EQ(generate_ac(format2.ctx, AcRound::Second, Cryptogram::Tc, cid), Flow::Continue) << format2.ctx.error;
  EXPECT_EQ(cid, 0x40);
  // CDOL2 data is 8A "00" as ASCII bytes 3030 followed by the unpredictable number 11223344.
  EXPECT_EQ(to_hex(format2.ctx.cdol2_data), "303011223344");
}

struct AcFault {
  const char *name;
  AcRound round;
  Cryptogram requested;
  std::string response;
};

class GenerateAcFaults : public ::testing::TestWithParam<AcFault> {};

TEST_P(GenerateAcFaults, AreCardErrors) {
  // The script names only 80AE, the class and instruction bytes, so every row below is answered
  // whatever P1 and data are sent.
  StepHarness h({{"80AE", GetParam().response}});
  with_cdols(h);
  uint8_t cid = 0;
  EXPECT_EQ(generate_ac(h.ctx, GetParam().round, GetParam().requested, cid), Flow::End);
  EXPECT_EQ(h.ctx.result, result::kCardError);
}

// ShortFormat1's tag 80 is 3 bytes long, so it holds only the CID and ATC with no cryptogram;
// IssuerDataOver32Bytes appends 66 hex zeros, which is 33 bytes of issuer data.
INSTANTIATE_TEST_SUITE_P(
    Table, GenerateAcFaults,
    ::testing::Values(AcFault{"Refused", AcRound::First, Cryptogram::Arqc, "6985"},
                      AcFault{"CardGone", AcRound::First, Cryptogram::Arqc, ""},
                      AcFault{"ShortFormat1", AcRound::First, Cryptogram::Arqc, "80038000019000"},
                      AcFault{"Format2WithoutCryptogram", AcRound::First, Cryptogram::Arqc,
                              tlv(0x77, tlv(0x9F27, "80") + tlv(0x9F36, "0001")) + "9000"},
                      // A second CID after the first: which one would count?
                      AcFault{"CidTwice", AcRound::First, Cryptogram::Arqc,
                              tlv(0x77, tlv(0x9F27, "80") + tlv(0x9F36, "0001") + tlv(0x9F26, "0102030405060708") +
                                            tlv(0x9F27, "40")) + "9000"},
                      AcFault{"CidOfTwoBytes", AcRound::First, Cryptogram::Arqc,
                              tlv(0x77, tlv(0x9F27, "8000") + tlv(0x9F36, "0001") + tlv(0x9F26, "0102030405060708")) +
                                  "9000"},
                      AcFault{"IssuerDataOver32Bytes", AcRound::First, Cryptogram::Arqc,
                              tlv(0x80, "80" "0001" "1122334455667788" + std::string(66, '0')) + "9000"},
                      AcFault{"Garbage", AcRound::First, Cryptogram::Arqc, "FFFF9000"}),
    [](const auto &info) { return info.param.name; });

struct RankCase {
  AcRound round;
  Cryptogram requested;
  const char *answered_cid;
  bool taken;
};

// EMV's order is AAC < ARQC < TC: the card may answer lower than asked, never higher.
TEST(GenerateAc, TakesTheCryptogramAskedForOrALowerOne) {
  // In the first round, asking for a TC accepts TC, ARQC or AAC, and asking for an ARQC accepts
  // ARQC or AAC. In the second round, asking for a TC accepts TC or AAC but not ARQC. C0 matches
  // none of the three types and is refused.
  const RankCase table[] = {
      {AcRound::First, Cryptogram::Tc, "40", true},    {AcRound::First, Cryptogram::Tc, "80", true},
      {AcRound::First, Cryptogram::Tc, "00", true},    {AcRound::First, Cryptogram::Arqc, "80", true},
      {AcRound::First, Cryptogram::Arqc, "00", true},  {AcRound::First, Cryptogram::Arqc, "40", false},
      {AcRound::First, Cryptogram::Aac, "00", true},   {AcRound::First, Cryptogram::Aac, "80", false},
      {AcRound::First, Cryptogram::Aac, "40", false},  {AcRound::First, Cryptogram::Tc, "C0", false},
      {AcRound::Second, Cryptogram::Tc, "40", true},   {AcRound::Second, Cryptogram::Tc, "00", true},
      {AcRound::Second, Cryptogram::Tc, "80", false},  {AcRound::Second, Cryptogram::Aac, "40", false},
      {AcRound::Second, Cryptogram::Aac, "00", true},
  };
  for (const RankCase &row : table) {
    StepHarness h({{"80AE", format1(row.answered_cid)}});
    with_cdols(h);
    uint8_t cid = 0;
    Flow flow = generate_ac(h.ctx, row.round, row.requested, cid);
    // The trace is opened before the checks, so a failing row reports its round, request and
    // answer.
    SCOPED_TRACE(std::string("round ") + (row.round == AcRound::First ? "1" : "2") + ", asked " +
                 std::to_string(static_cast<int>(row.requested)) + ", answered " + row.answered_cid);
    EXPECT_EQ(flow, row.taken ? Flow::Continue : Flow::End);
    EXPECT_EQ(h.ctx.result, row.taken ? 0 : result::kCardError);
  }
}

TEST(GenerateAc, ResultCodesFollowTheCryptogramAndAdvice) {
  struct {
    uint8_t cid;
    uint8_t first, second;
  } table[] = {{0x40, result::kApproved, result::kOnlineApproved},
               {0x00, result::kDeclined, result::kOnlineDeclined},
               {0x08, result::kDeclinedAdvice, result::kOnlineDeclinedAdvice},
               {0x48, result::kApproved, result::kOnlineApprovedAdvice},
               {0x01, result::kDeclined, result::kOnlineDeclined}};
  // 0x48 is the TC bits 0x40 plus advice bit 0x08, giving approved after the first AC and online
  // approved with advice after the second; 0x01 has no type bits set and is read as an AAC.
  for (auto row : table) {
    EXPECT_EQ(result_after_first_ac(row.cid), row.first) << int(row.cid);
    EXPECT_EQ(result_after_second_ac(row.cid), row.second) << int(row.cid);
  }
}

TEST(GenerateAc, TcHashValueComesFromTheTdol) {
  // P1 40 asks for a TC; the scripted answer carries CID 40.
  StepHarness h({{"80AE4000", format1("40")}});
  // CDOL1 asks only for tag 98 with 0x14 = 20 bytes, the hash of the data listed by the card's
  // TDOL 97, here 9F02 of 6 bytes.
  h.set(0x8C, "9814");
  h.set(0x97, "9F0206");
  h.set(0x9F02, "000000001234");
  uint8_t cid = 0;
  ASSERT_EQ(generate_ac(h.ctx, AcRound::First, Cryptogram::Tc, cid), Flow::Continue);
  // SHA-1 of 000000001234.
  EXPECT_EQ(h.get(0x98).size(), 40u);
  // With 98 the only CDOL1 entry, the CDOL1 data sent is exactly the 20-byte hash.
  EXPECT_EQ(to_hex(h.ctx.cdol1_data), h.get(0x98));
  EXPECT_EQ(h.tvr(), "0000000000") << "the card's own TDOL is no default";
}

// --- Online processing ------------------------------------------------------

Bytes g_issuer_response;
// Host callback state shared across tests; each test sets the response and result it needs, and
// g_host_calls is reset only where it is checked.
uint32_t g_host_capacity = 0;
uint8_t g_host_result = 0;
uint32_t g_host_cid = 0;
int g_host_calls = 0;
uint8_t host(uint32_t cid, uint32_t, uint32_t, uint8_t *resp, uint32_t *len, uint32_t capacity, uint32_t, uint32_t *,
             uint32_t, uint32_t, uint32_t *, uint32_t) {
  ++g_host_calls;
  g_host_capacity = capacity;
  g_host_cid = cid;
  // At most capacity bytes are copied, but the full size is reported, which lets a test claim more
  // bytes than the buffer holds.
  std::copy_n(g_issuer_response.begin(), std::min<size_t>(g_issuer_response.size(), capacity), resp);
  *len = static_cast<uint32_t>(g_issuer_response.size());
  return g_host_result;
}

const char kConsoleResponse[] = "910A993680ED37FC095330308A023030";

struct OnlineCase {
  const char *name;
  std::string response;
  const char *aip;
  std::vector<Exchange> script;
  Cryptogram decision;
  std::string arc;  // 8A afterwards, hex
  const char *tvr;
  const char *tsi;
};

class OnlineProcessing : public ::testing::TestWithParam<OnlineCase> {};

TEST_P(OnlineProcessing, ReadsTheIssuerAnswer) {
  const OnlineCase &c = GetParam();
  StepHarness h(c.script);
  h.set(0x82, c.aip);
  // The last TVR byte's 80 is the bit that the default action codes act on.
  h.set(0x95, "0000008000");  // floor limit exceeded: in the default action codes
  h.callbacks.slots[EMV_CB_HOST_SWOP] = reinterpret_cast<void *>(host);
  g_issuer_response = hex(c.response);
  g_host_result = 0;
  Cryptogram decision = Cryptogram::Arqc;
  EXPECT_EQ(online_processing(h.ctx, 0x80, decision), Flow::Continue);
  EXPECT_EQ(decision, c.decision);
  EXPECT_EQ(h.get(0x8A), c.arc);
  EXPECT_EQ(h.tvr(), c.tvr);
  EXPECT_EQ(h.get(0x9B), c.tsi);
  // The kernel always offers its fixed response capacity and passes the CID it was given.
  EXPECT_EQ(g_host_capacity, kIssuerResponseCapacity);
  EXPECT_EQ(g_host_cid, 0x80u);
  // Every scripted card exchange must have been used, so a missing EXTERNAL AUTHENTICATE also
  // fails the row.
  EXPECT_EQ(h.transport.remaining(), 0u);
}

// With AIP 3D00 (bit 04 of the first byte set), the 91 value is sent in EXTERNAL AUTHENTICATE as
// its 10 data bytes; a 6300 answer sets 40 in the TVR's last byte, and TSI becomes 1000. With 3900
// no command is sent and TSI stays 0000. An absent, empty or unparsable answer gives AAC with Z3.
// A 4-byte 91 counts as failed without any card command.
INSTANTIATE_TEST_SUITE_P(
    Table, OnlineProcessing,
    ::testing::Values(
        OnlineCase{"ConsoleAnswerArpcRejected", kConsoleResponse, "3D00",
                   {{"008200000A993680ED37FC09533030", "6300"}}, Cryptogram::Tc, "3030", "0000008040", "1000"},
        OnlineCase{"ArpcAccepted", kConsoleResponse, "3D00", {{"0082", "9000"}}, Cryptogram::Tc, "3030", "0000008000",
                   "1000"},
        OnlineCase{"CardChecksThroughCdol2", kConsoleResponse, "3900", {}, Cryptogram::Tc, "3030", "0000008000", "0000"},
        OnlineCase{"IssuerDeclines", "8A023035", "3D00", {}, Cryptogram::Aac, "3035", "0000008000", "0000"},
        OnlineCase{"NoResponseCode", "910A993680ED37FC09533030", "3D00", {}, Cryptogram::Aac, ascii("Z3"),
                   "0000008000", "0000"},
        // The console's response text taken as bytes is no valid TLV.
        OnlineCase{"MalformedAnswer", "302C630147AE72DE943062084E678723", "3D00", {}, Cryptogram::Aac,
                   ascii("Z3"), "0000008000", "0000"},
        OnlineCase{"EmptyAnswer", "", "3D00", {}, Cryptogram::Aac, ascii("Z3"), "0000008000", "0000"},
        OnlineCase{"ShortIssuerData", "910499368000" "8A023030", "3D00", {}, Cryptogram::Tc, "3030", "0000008040",
                   "1000"}),
    [](const auto &info) { return info.param.name; });

TEST(OnlineProcessing, UnableToGoOnlineApprovesWhenTheDefaultCodesAllow) {
  StepHarness h;
  h.set(0x95, "0000000000");
  Cryptogram decision = Cryptogram::Arqc;
  // With no host callback the kernel is unable to go online; with a zero TVR the default codes
  // allow approval, giving TC and Y3.
  online_processing(h.ctx, 0x80, decision);  // no callback registered
  EXPECT_EQ(decision, Cryptogram::Tc);
  EXPECT_EQ(h.get(0x8A), ascii("Y3"));

  h.callbacks.slots[EMV_CB_HOST_SWOP] = reinterpret_cast<void *>(host);
  g_issuer_response = hex(kConsoleResponse);
  // A non-zero result other than cancel counts as unable to go online; the floor-limit bit set
  // next makes the defaults decline, giving AAC and Z3.
  g_host_result = 1;  // the host callback says it failed
  h.set(0x95, "0000008000");
  online_processing(h.ctx, 0x80, decision);
  EXPECT_EQ(decision, Cryptogram::Aac);
  EXPECT_EQ(h.get(0x8A), ascii("Z3"));
}

TEST(OnlineProcessing, CancelledHostEndsWithAbortAndReversal) {
  StepHarness h;  // no card command may follow
  h.callbacks.slots[EMV_CB_HOST_SWOP] = reinterpret_cast<void *>(host);
  g_issuer_response = hex(kConsoleResponse);
  g_host_result = EMV_CB_CANCELLED;
  // With online_requested set, a cancel from the host ends the transaction as aborted with
  // reversal instead of falling back to an offline decision.
  h.ctx.online_requested = true;
  Cryptogram decision = Cryptogram::Arqc;
  EXPECT_EQ(online_processing(h.ctx, 0x80, decision), Flow::End);
  EXPECT_EQ(h.ctx.result, result::kAbortedReversal);
  EXPECT_EQ(h.ctx.error, "cancelled by the terminal in emv_fHostSwop");
  EXPECT_TRUE(h.transport.sent().empty());
}

TEST(OnlineProcessing, AnOfflineOnlyTerminalHasNoHostToAsk) {
  TerminalSetup offline_only = step_setup();
  // With 9F35 set to 23 the host callback is never called, and the transaction approves offline
  // with Y3.
  offline_only.terminal_data[0x9F35] = hex("23");
  StepHarness h({}, offline_only);
  h.callbacks.slots[EMV_CB_HOST_SWOP] = reinterpret_cast<void *>(host);
  g_issuer_response = hex(kConsoleResponse);
  g_host_result = 0;
  g_host_calls = 0;
  Cryptogram decision = Cryptogram::Arqc;
  EXPECT_EQ(online_processing(h.ctx, 0x80, decision), Flow::Continue);
  EXPECT_EQ(g_host_calls, 0);
  EXPECT_EQ(decision, Cryptogram::Tc);
  EXPECT_EQ(h.get(0x8A), ascii("Y3"));
}

TEST(OnlineProcessing, ALengthBeyondTheBufferIsNoAnswer) {
  StepHarness h;
  h.callbacks.slots[EMV_CB_HOST_SWOP] = reinterpret_cast<void *>(host);
  g_issuer_response = hex(kConsoleResponse);
  // 300 is over the 256-byte capacity: the copy stops at 256, but the reported length is 300, and
  // the kernel treats this like having no answer.
  g_issuer_response.resize(300, 0);  // the callback claims 300 bytes in a 256-byte buffer
  g_host_result = 0;
  Cryptogram decision = Cryptogram::Arqc;
  online_processing(h.ctx, 0x80, decision);
  EXPECT_EQ(h.get(0x8A), ascii("Y3"));
}

// --- Issuer scripts ---------------------------------------------------------

TEST(IssuerScripts, RunInOrderAndAFailureStopsOnlyItsScript) {
  // Three script commands; in the script below, b is answered with 6985 and a and c with 9000.
  std::string command_a = tlv(0x86, "8418000000"), command_b = tlv(0x86, "8424000000"), command_c = tlv(0x86, "841E000000");
  StepHarness h({{"8418000000", "9000"}, {"8424000000", "6985"}, {"841E000000", "9000"}});
  // The first 71 template holds a, b, a and the second holds c. The failure of b stops the rest of
  // its own script, so the trailing a is never sent, while c in the next template still runs.
  h.set(0x71, tlv(0x71, command_a + command_b + command_a) + tlv(0x71, command_c));
  run_issuer_scripts(h.ctx, 0x71);
  // The failure sets 20 in the TVR's last byte, and TSI gets 04 in its first byte.
  EXPECT_EQ(h.tvr(), "0000000020");
  EXPECT_EQ(h.get(0x9B), "0400");
  EXPECT_EQ(h.transport.remaining(), 0u);

  StepHarness after({{"8418000000", "6283"}});
  // A script identifier 9F18 before the command is allowed, and a 6283 warning does not count as a
  // failure, so the TVR stays zero.
  after.set(0x72, tlv(0x72, tlv(0x9F18, "00000001") + command_a));
  run_issuer_scripts(after.ctx, 0x72);
  EXPECT_EQ(after.tvr(), "0000000000");
  // With no 71 stored, nothing is sent, so the count stays at the one command from the 72 script.
  run_issuer_scripts(after.ctx, 0x71);  // none there: nothing sent
  EXPECT_EQ(after.transport.sent().size(), 1u);
}

TEST(IssuerScripts, MalformedCommandFailsTheScript) {
  StepHarness h;
  // An 86 of one byte cannot hold a command header, so the script fails with 10 in the TVR's last
  // byte and nothing reaches the card.
  h.set(0x72, tlv(0x72, tlv(0x86, "84")));
  run_issuer_scripts(h.ctx, 0x72);
  EXPECT_EQ(h.tvr(), "0000000010");
  EXPECT_TRUE(h.transport.sent().empty());
}

}  // namespace
}  // namespace emv::kernel::test
