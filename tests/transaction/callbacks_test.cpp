// The kernel callbacks called directly, with the kernel's entry points
// replaced by fakes that record what they are asked.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "app/operator_input.h"
#include "binding/binding.h"
#include "common/log.h"
#include "common/run_control.h"
#include "transaction/callbacks.h"
#include "transaction/transaction.h"

namespace {

// Stands in for the kernel. card_data answers emv_kernelGetCardData, and the call records show
// what the callbacks asked for.
struct FakeKernel {
  std::map<uint32_t, std::vector<uint8_t>> card_data;
  uint32_t reported_len_override = 0;  // non-zero: the length the kernel claims
  std::vector<std::pair<uint32_t, uint32_t>> card_data_calls;  // tag, max
  std::vector<uint8_t> dol;
  int dol_calls = 0;
};
// A global, because the fakes are plain function pointers with no context; SetUp replaces it
// before each test.
FakeKernel fake;

// Copies at most max bytes of the tag's value and reports that count, or reported_len_override
// when it is set, to play a kernel that claims more than it gave. A tag it lacks answers 0x6A88
// and leaves buf and len alone.
uint32_t Fake_GetCardData(uint32_t tag, uint8_t *buf, uint32_t *len, uint32_t max) {
  fake.card_data_calls.push_back({tag, max});
  auto found = fake.card_data.find(tag);
  if (found == fake.card_data.end()) return 0x6A88;
  uint32_t n = std::min<uint32_t>(found->second.size(), max);
  memcpy(buf, found->second.data(), n);
  *len = fake.reported_len_override ? fake.reported_len_override : n;
  return 0;
}

// Keeps the last DOL it was asked for and counts the calls. It never writes the output buffer and
// always reports an empty result.
uint32_t Fake_GetTLVBufByDOL(uint32_t, const uint8_t *dol, uint32_t dol_len, uint8_t *,
                             uint32_t *out_len, uint32_t) {
  fake.dol.assign(dol, dol + dol_len);
  fake.dol_calls++;
  *out_len = 0;
  return 0;
}

// The operator's amount and PIN block, which SetUp copies into OperatorInput; the callbacks hand
// these bytes to the kernel.
const uint8_t kFixedAmount[6] = {0x00, 0x00, 0x00, 0x10, 0x00, 0x00};
const uint8_t kFixedPin[8] = {0x5C, 0x0E, 0x9A, 0x7B, 0x3D, 0x1F, 0x24, 0x68};
// Only its address is used, as a non-null hWnd_Main.
char pane_dummy;

class CallbacksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    memset(log_buffer, 0, sizeof log_buffer);
    hWnd_Main = reinterpret_cast<HWND>(&pane_dummy);  // not a live dialog
    // Each test starts from a fresh fake and a zeroed EmvKernelProcs table, so every entry point
    // except the two faked ones is null.
    fake = FakeKernel{};
    EmvKernelProcs = EmvKernelProcsTable{};
    EmvKernelProcs.emv_kernelGetCardData = Fake_GetCardData;
    EmvKernelProcs.emv_GetTLVBufByDOL = Fake_GetTLVBufByDOL;
    memcpy(OperatorInput.amount, kFixedAmount, 6);
    memcpy(OperatorInput.cryptPin, kFixedPin, 8);
    // Init then Reset leaves no stop requested at the start of each test.
    RunControl_Init();
    RunControl_Reset();
    // Manual-reset events, created unsignalled. A wait passes only after SetEvent, and the event
    // stays signalled until it is reset, so one SetEvent serves several calls.
    hEvent_GetAmount = CreateEventA(nullptr, TRUE, FALSE, "amount");
    hEvent_GetCryptPin = CreateEventA(nullptr, TRUE, FALSE, "pin");
  }
  void TearDown() override {
    CloseHandle(hEvent_GetAmount);
    CloseHandle(hEvent_GetCryptPin);
    hEvent_GetAmount = nullptr;
    hEvent_GetCryptPin = nullptr;
    // Resetting again keeps a stop requested in one test from reaching the next.
    RunControl_Reset();
  }
  // log_buffer is cleared in SetUp, so this returns everything logged since then.
  static std::string Log() { return log_buffer; }
};

TEST_F(CallbacksTest, RegistrationTableInOrder) {
  struct Row {
    uint32_t index;
    const char *name;
    void *callback;
  };
  const Row expected[] = {
      {1, "emv_fAppSelected", reinterpret_cast<void *>(&emv_fAppSelected)},
      {2, "emv_fSelLang", reinterpret_cast<void *>(&emv_fSelLang)},
      {3, "emv_fSelApp", reinterpret_cast<void *>(&emv_fSelApp)},
      {4, "emv_fAttGetTrData", reinterpret_cast<void *>(&emv_fAttGetTrData)},
      {5, "emv_fGetTrData", reinterpret_cast<void *>(&emv_fGetTrData)},
      {6, "emv_fGetCryptPin", reinterpret_cast<void *>(&emv_fGetCryptPin)},
      {7, "emv_fGetPin", reinterpret_cast<void *>(&emv_fGetPin)},
      {8, "emv_fHostSwop", reinterpret_cast<void *>(&emv_fHostSwop)},
      {11, "emv_fViewPinRes", reinterpret_cast<void *>(&emv_fViewPinRes)},
      {14, "emv_fSelectAccount", reinterpret_cast<void *>(&emv_fSelectAccount)},
  };
  // Only the first ten rows are compared. The indices skip 9, 10, 12 and 13, so a row's position
  // and its index differ after the eighth row.
  for (size_t i = 0; i < 10; ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(kCallbackTable[i].index, expected[i].index);
    EXPECT_STREQ(kCallbackTable[i].name, expected[i].name);
    EXPECT_EQ(kCallbackTable[i].callback, expected[i].callback);
  }
}

TEST_F(CallbacksTest, SimpleCallbacksLogOneLineAndGiveTheirResult) {
  struct Case {
    const char *name;
    uint8_t (*call)();
    uint8_t result;
    const char *line;
  };
  const Case cases[] = {
      {"SelApp", [] { return emv_fSelApp(1, 2, 3, 4, 5, 6); }, 0, "\r\nemv_fSelApp..."},
      {"AttGetTrData", [] { return emv_fAttGetTrData(1, 2, 3, 4, 5); }, 0, "\r\nemv_fAttGetTrData..."},
      {"GetPin", [] { return emv_fGetPin(1, 2, 3, 4, 5, 6); }, 0, "\r\nemv_fGetPin..."},
      {"SelectAccount", [] { return emv_fSelectAccount(1, 2, 3, 4); }, 0, "\r\nemv_fSelectAccount..."},
      {"AppSelected", [] { emv_fAppSelected(1, 2, 3, 4); return uint8_t{0}; }, 0,
       "\r\nemv_fAppSelected()..."},
  };
  // The log is cleared for each case, so each case expects exactly its own single line.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    memset(log_buffer, 0, sizeof log_buffer);
    EXPECT_EQ(c.call(), c.result);
    EXPECT_EQ(Log(), c.line);
  }
}

TEST_F(CallbacksTest, SelLangWritesExactlyTwoLetters) {
  uint8_t lang[8];
  // The 0xA5 fill shows which bytes the callback wrote; only the first two may change.
  memset(lang, 0xA5, sizeof lang);
  EXPECT_EQ(emv_fSelLang(0, lang, 0), 2);
  const uint8_t expected[8] = {0x45, 0x4E, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5};
  EXPECT_EQ(0, memcmp(lang, expected, 8));
  EXPECT_EQ(Log(), "\r\nemv_fSelLang...");
}

TEST_F(CallbacksTest, ViewPinResContinuesTheCurrentLine) {
  Print_Log("\r\nCVM");
  // emv_fViewPinRes logs without a leading "\r\n", so its name lands on the line that Print_Log
  // left open.
  emv_fViewPinRes(0, 0);
  EXPECT_EQ(Log(), "\r\nCVMemv_fViewPinRes");
}

TEST_F(CallbacksTest, GetTrDataAfterConfirmationDeliversTransactionData) {
  fake.card_data[0x5A] = {0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0x34, 0x56};
  // Signalled before the call, so the wait ends at once and the test needs no second thread.
  SetEvent(hEvent_GetAmount);
  // Four guard bytes beyond the kernel's 17-byte buffer catch any write past its end.
  uint8_t tr_data[17 + 4];
  memset(tr_data, 0xA5, sizeof tr_data);
  EXPECT_EQ(emv_fGetTrData(0, tr_data), 0);
  // Bytes 4 to 9 are the six bytes of kFixedAmount. The same 17 bytes must reach both the kernel's
  // buffer and TransactionData.
  const uint8_t expected[17] = {0x00, 0x00, 0x08, 0x40, 0x00, 0x00, 0x00, 0x10, 0x00,
                                0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(0, memcmp(tr_data, expected, 17));
  EXPECT_EQ(0, memcmp(TransactionData, expected, 17));
  EXPECT_EQ(tr_data[17], 0xA5) << "written past the 17 bytes";
  // The PAN line prints each of the eight card bytes as two hex digits: 12 34 ... 56 reads
  // 1234567890123456.
  EXPECT_EQ(Log(),
            "\r\nemv_fGetTrData() Start waiting of hEvent_GetAmount..."
            "\r\nemv_fGetTrData() End wait hEvent_GetAmount..."
            "\r\nPAN = 1234567890123456");
  ASSERT_EQ(fake.card_data_calls.size(), 1u);
  // Exactly one read: tag 0x5A, with room for 10 bytes.
  EXPECT_EQ(fake.card_data_calls[0], std::make_pair(0x5Au, 10u));
}

TEST_F(CallbacksTest, PanLineFollowsWhatTheKernelGives) {
  struct Case {
    const char *name;
    std::vector<uint8_t> pan;  // empty: the kernel has none
    uint32_t claimed_len;      // 0: the true length
    bool bound;
    const char *pan_line;
  };
  // In the overstated case the fake claims 200 bytes, but the line still shows ten, so the
  // callback prints no more than the 10 bytes it asked for. No PAN (the fake's 0x6A88 answer) or
  // no function at all gives no PAN line, yet the transaction data is still delivered.
  const Case cases[] = {
      {"eight bytes", {0x47, 0x61, 0x73, 0x90, 0x01, 0x01, 0x00, 0x10}, 0, true,
       "\r\nPAN = 4761739001010010"},
      {"ten bytes fill the buffer", {1, 2, 3, 4, 5, 6, 7, 8, 9, 0x10}, 0, true,
       "\r\nPAN = 01020304050607080910"},
      {"overstated length read no further than the buffer", {1, 2, 3, 4, 5, 6, 7, 8, 9, 0x10}, 200,
       true, "\r\nPAN = 01020304050607080910"},
      {"kernel has no PAN", {}, 0, true, ""},
      {"GetCardData not bound", {1, 2}, 0, false, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    memset(log_buffer, 0, sizeof log_buffer);
    fake.card_data.clear();
    if (!c.pan.empty()) fake.card_data[0x5A] = c.pan;
    fake.reported_len_override = c.claimed_len;
    EmvKernelProcs.emv_kernelGetCardData = c.bound ? Fake_GetCardData : nullptr;
    // Set again on each pass, although a manual-reset event already stays signalled.
    SetEvent(hEvent_GetAmount);
    uint8_t tr_data[17];
    EXPECT_EQ(emv_fGetTrData(0, tr_data), 0);
    EXPECT_EQ(tr_data[2], 0x08) << "transaction data delivered all the same";
    EXPECT_EQ(Log(), std::string("\r\nemv_fGetTrData() Start waiting of hEvent_GetAmount..."
                                 "\r\nemv_fGetTrData() End wait hEvent_GetAmount...") +
                         c.pan_line);
  }
}

TEST_F(CallbacksTest, GetCryptPinDeliversTheBlockAndItsLength) {
  SetEvent(hEvent_GetCryptPin);
  uint8_t block[8 + 4];
  // Four guard bytes after the 8-byte block, and a len starting at 0xA5, show exactly what the
  // callback wrote.
  memset(block, 0xA5, sizeof block);
  uint8_t len = 0xA5;
  EXPECT_EQ(emv_fGetCryptPin(0, block, &len, 0), 0);
  EXPECT_EQ(0, memcmp(block, kFixedPin, 8));
  EXPECT_EQ(block[8], 0xA5) << "written past the 8 bytes";
  EXPECT_EQ(len, 8);
  EXPECT_EQ(Log(),
            "\r\nemv_fGetCryptPin() Start waiting of hEvent_GetCryptPin..."
            "\r\nemv_fGetCryptPin() End wait hEvent_GetCryptPin..."
            "\r\nemv_fGetCryptPin...");
}

// A wait that ends without the operator's confirmation gives the kernel nothing.
TEST_F(CallbacksTest, CancelledWaitsWriteNothing) {
  struct Case {
    const char *name;
    bool stop_requested;  // else: no run, so no event to wait on
  };
  // Two ways a wait can end unconfirmed: a stop request while the events exist, or null events
  // because no run exists.
  for (const Case &c : {Case{"stop requested", true}, Case{"no running transaction", false}}) {
    SCOPED_TRACE(c.name);
    memset(log_buffer, 0, sizeof log_buffer);
    // The handles are saved and restored at the end, so TearDown still closes the events that
    // SetUp created.
    HANDLE amount = hEvent_GetAmount, pin = hEvent_GetCryptPin;
    if (c.stop_requested) {
      RunControl_RequestStop();
    } else {
      hEvent_GetAmount = hEvent_GetCryptPin = nullptr;
    }
    uint8_t tr_data[17], block[8], len = 0xA5;
    memset(tr_data, 0xA5, sizeof tr_data);
    memset(block, 0xA5, sizeof block);
    // Both callbacks answer 0xFF when their wait is cancelled, and every guard byte stays 0xA5.
    EXPECT_EQ(emv_fGetTrData(0, tr_data), 0xFF);
    EXPECT_EQ(emv_fGetCryptPin(0, block, &len, 0), 0xFF);
    for (uint8_t b : tr_data) EXPECT_EQ(b, 0xA5);
    for (uint8_t b : block) EXPECT_EQ(b, 0xA5);
    EXPECT_EQ(len, 0xA5);
    // The PAN is read only after a confirmed wait, so a cancelled wait makes no call to the fake.
    EXPECT_TRUE(fake.card_data_calls.empty()) << "no PAN read for a cancelled wait";
    EXPECT_EQ(Log(),
              "\r\nemv_fGetTrData() Start waiting of hEvent_GetAmount..."
              "\r\nemv_fGetTrData() wait of hEvent_GetAmount cancelled: no amount given."
              "\r\nemv_fGetCryptPin() Start waiting of hEvent_GetCryptPin..."
              "\r\nemv_fGetCryptPin() wait of hEvent_GetCryptPin cancelled: no PIN given.");
    hEvent_GetAmount = amount;
    hEvent_GetCryptPin = pin;
    // Clears the stop before the next case.
    RunControl_Reset();
  }
}

// Once closing has asked for a stop, every callback with a result answers
// EMV_CB_CANCELLED and gives the kernel nothing: not the host's approval,
// nor an entry the operator confirmed before the stop.
TEST_F(CallbacksTest, AfterAStopEveryCallbackIsCancelled) {
  struct Case {
    const char *name;
    uint8_t (*call)(uint8_t *buffer);
    const char *line;  // what it logs once it has been called
  };
  const Case cases[] = {
      {"SelLang", [](uint8_t *b) { return emv_fSelLang(0, b, 8); },
       "\r\nemv_fSelLang...\r\nemv_fSelLang cancelled: the console is closing."},
      {"SelApp", [](uint8_t *) { return emv_fSelApp(1, 0, 0, 0, 0, 0); },
       "\r\nemv_fSelApp...\r\nemv_fSelApp cancelled: the console is closing."},
      {"AttGetTrData", [](uint8_t *) { return emv_fAttGetTrData(0, 0, 0, 0, 0); },
       "\r\nemv_fAttGetTrData...\r\nemv_fAttGetTrData cancelled: the console is closing."},
      {"GetTrData", [](uint8_t *b) { return emv_fGetTrData(17, b); },
       "\r\nemv_fGetTrData() Start waiting of hEvent_GetAmount..."
       "\r\nemv_fGetTrData() wait of hEvent_GetAmount cancelled: no amount given."},
      {"GetCryptPin", [](uint8_t *b) { return emv_fGetCryptPin(0, b, b + 8, 8); },
       "\r\nemv_fGetCryptPin() Start waiting of hEvent_GetCryptPin..."
       "\r\nemv_fGetCryptPin() wait of hEvent_GetCryptPin cancelled: no PIN given."},
      {"GetPin", [](uint8_t *) { return emv_fGetPin(3, 2, 0, 0, 0, 0); },
       "\r\nemv_fGetPin...\r\nemv_fGetPin cancelled: the console is closing."},
      {"HostSwop",
       [](uint8_t *b) {
         // resp_len starts at a sentinel, so any length the callback writes turns the answer into
         // 0x42 and the comparison fails.
         uint32_t resp_len = 0xA5A5A5A5, len8, len11;
         uint8_t answer = emv_fHostSwop(0x80, 0, 0, b, &resp_len, 256, 0, &len8, 0, 0, &len11, 0);
         return resp_len == 0xA5A5A5A5 ? answer : uint8_t{0x42};  // 0x42: a length was written
       },
       "\r\nemv_fHostSwop cancelled: the console is closing."},
      {"SelectAccount", [](uint8_t *) { return emv_fSelectAccount(0, 0, 0, 0); },
       "\r\nemv_fSelectAccount...\r\nemv_fSelectAccount cancelled: the console is closing."},
  };
  // Both events are signalled first, so a confirmation is present and only the stop can make the
  // callbacks refuse.
  SetEvent(hEvent_GetAmount);
  SetEvent(hEvent_GetCryptPin);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    memset(log_buffer, 0, sizeof log_buffer);
    fake = FakeKernel{};
    // A fresh run record for each case, so Callbacks_CancelledInRun reflects only this case's
    // call.
    Callbacks_NewRun();
    // The stop is requested after NewRun, so the callback must notice it on entry.
    RunControl_RequestStop();
    uint8_t buffer[256];
    memset(buffer, 0xA5, sizeof buffer);
    EXPECT_EQ(c.call(buffer), EMV_CB_CANCELLED);
    // ASSERT ends the test at the first changed byte instead of reporting all 256.
    for (uint8_t b : buffer) ASSERT_EQ(b, 0xA5) << "the kernel was given something";
    // No card data read and no DOL request: the callbacks ask the kernel for nothing once the stop
    // is set.
    EXPECT_TRUE(fake.card_data_calls.empty());
    EXPECT_EQ(fake.dol_calls, 0);
    EXPECT_EQ(Log(), c.line);
    EXPECT_TRUE(Callbacks_CancelledInRun());
    // Without the stop the same call is answered as usual.
    RunControl_Reset();
    // NewRun clears the cancelled flag. The second call then gives its usual answer and leaves the
    // flag false.
    Callbacks_NewRun();
    EXPECT_NE(c.call(buffer), EMV_CB_CANCELLED);
    EXPECT_FALSE(Callbacks_CancelledInRun());
  }
}

TEST_F(CallbacksTest, HostSwopDeliversTheWholeResponseWhenItFits) {
  // 91 0A <issuer authentication data> 8A 02 "00"
  const uint8_t response[16] = {0x91, 0x0A, 0x99, 0x36, 0x80, 0xED, 0x37, 0xFC,
                                0x09, 0x53, 0x30, 0x30, 0x8A, 0x02, 0x30, 0x30};
  struct Case {
    uint32_t capacity;
    bool delivered;
  };
  // Capacity 15 is one short of the 16-byte response, so nothing is written. A capacity of 16 or
  // more gets the whole response and resp_len 16.
  for (const Case &c : {Case{15, false}, Case{16, true}, Case{17, true}, Case{256, true}}) {
    SCOPED_TRACE(c.capacity);
    memset(log_buffer, 0, sizeof log_buffer);
    uint8_t resp[256 + 4];
    memset(resp, 0xA5, sizeof resp);
    // All three lengths start at a sentinel. len8 and len11 are zeroed in every case; resp_len
    // changes only when the response fits.
    uint32_t resp_len = 0xA5A5A5A5, len8 = 0xA5A5A5A5, len11 = 0xA5A5A5A5;
    EXPECT_EQ(emv_fHostSwop(0, 0, 0, resp, &resp_len, c.capacity, 0, &len8, 0, 0, &len11, 0), 0);
    EXPECT_EQ(len8, 0u);
    EXPECT_EQ(len11, 0u);
    if (c.delivered) {
      EXPECT_EQ(0, memcmp(resp, response, 16));
      // The byte after the response stays untouched even when there is room for more.
      EXPECT_EQ(resp[16], 0xA5);
      EXPECT_EQ(resp_len, 16u);
    } else {
      for (uint8_t b : resp) EXPECT_EQ(b, 0xA5);
      EXPECT_EQ(resp_len, 0xA5A5A5A5u);
    }
    EXPECT_EQ(Log(), "\r\nemv_fHostSwop...");
  }
}

TEST_F(CallbacksTest, HostSwopAsksForTheRequestDataByWholeTags) {
  const uint8_t tags[] = {0x9F, 0x26, 0x9F, 0x27, 0x9F, 0x10, 0x9F, 0x37, 0x9F, 0x36, 0x95,
                          0x9A, 0x9C, 0x9F, 0x02, 0x5F, 0x2A, 0x82, 0x9F, 0x1A, 0x9F, 0x03,
                          0x9F, 0x33, 0x4F, 0x9F, 0x08, 0x9F, 0x34, 0x9F, 0x35, 0x9F, 0x1E,
                          0x9F, 0x53, 0x84, 0x9F, 0x09, 0x9F, 0x41, 0xCB};
  uint8_t resp[32];
  uint32_t resp_len = 0, len8, len11;
  // The answer is ignored; only what the fake recorded matters here.
  emv_fHostSwop(0, 0, 0, resp, &resp_len, sizeof resp, 0, &len8, 0, 0, &len11, 0);
  // The whole tag list reaches emv_GetTLVBufByDOL in one call, byte for byte.
  EXPECT_EQ(fake.dol, std::vector<uint8_t>(tags, tags + sizeof tags));
  // Two direct reads, each with its own maximum: tag 0x9F26 with room for 24 bytes, then tag 0xCB
  // with room for 6.
  std::vector<std::pair<uint32_t, uint32_t>> reads = {{0x9F26, 24}, {0xCB, 6}};
  EXPECT_EQ(fake.card_data_calls, reads);
}

TEST_F(CallbacksTest, HostSwopWithoutTheKernelsDataEntriesStillAnswers) {
  // With both entry points null, the callback skips them and still gives the full 16-byte
  // response.
  EmvKernelProcs.emv_kernelGetCardData = nullptr;
  EmvKernelProcs.emv_GetTLVBufByDOL = nullptr;
  uint8_t resp[16];
  uint32_t resp_len = 0, len8 = 1, len11 = 1;
  EXPECT_EQ(emv_fHostSwop(0, 0, 0, resp, &resp_len, sizeof resp, 0, &len8, 0, 0, &len11, 0), 0);
  EXPECT_EQ(resp_len, 16u);
  EXPECT_EQ(fake.dol_calls, 0);
  EXPECT_TRUE(fake.card_data_calls.empty());
}

}  // namespace
