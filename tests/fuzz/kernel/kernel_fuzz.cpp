// Whole transactions against a card whose every answer comes from the fuzzer
// input: no crash, no hang, and always one of the kernel's result codes.
//
// Input: a sequence of answers, each one length byte then that many bytes
// (data then SW1 SW2). When the input runs out the card is gone.
#include <cstdlib>
#include <cstring>
#include <set>

#include "libs/emv_ker/setup_file.h"
#include "libs/emv_ker/transaction.h"

using namespace emv;
using namespace emv::kernel;

namespace {

// Card transport driven by the input. Each exchange ignores the command, returns the next
// length-prefixed slice, and fails once the input is used up.
class FuzzTransport : public CardTransport {
 public:
  FuzzTransport(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  bool power_on(Bytes &atr) override {
    atr = {0x3B, 0x00};
    return true;
  }
  bool exchange(const Bytes &, Bytes &rapdu) override {
    if (pos_ >= size_) return false;
    size_t length = data_[pos_++];
    // A length longer than what remains is cut: with a length byte of 10 and 3 bytes left, the
    // answer is those 3 bytes.
    length = std::min(length, size_ - pos_);
    rapdu.assign(data_ + pos_, data_ + pos_ + length);
    pos_ += length;
    return true;
  }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t pos_ = 0;
};

// Fixed bytes that host_swop returns as the host's answer.
const uint8_t kIssuerResponse[] = {0x91, 0x0A, 0x99, 0x36, 0x80, 0xED, 0x37, 0xFC, 0x09, 0x53,
                                   0x30, 0x30, 0x8A, 0x02, 0x30, 0x30};

uint8_t sel_lang(uint32_t, uint8_t *lang, uint32_t) {
  lang[0] = 'E';
  lang[1] = 'N';
  return 2;
}
// Picks index 1 when there is more than one candidate, and index 0 otherwise.
uint8_t sel_app(uint32_t count, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) { return count > 1 ? 1 : 0; }
uint8_t get_tr_data(uint32_t, uint8_t *tr) {
  const uint8_t data[EMV_TR_DATA_LEN] = {0x00, 0x00, 0x08, 0x40, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00};
  std::memcpy(tr, data, sizeof data);
  return 0;
}
uint8_t get_crypt_pin(uint32_t, uint8_t *block, uint8_t *length, uint32_t) {
  std::memset(block, 0x5A, EMV_PIN_BLOCK_LEN);
  *length = EMV_PIN_BLOCK_LEN;
  return 0;
}
uint8_t get_pin(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) { return 0; }
uint8_t host_swop(uint32_t, uint32_t, uint32_t, uint8_t *resp, uint32_t *len, uint32_t capacity, uint32_t, uint32_t *,
                  uint32_t, uint32_t, uint32_t *, uint32_t) {
  // Copies only when capacity is strictly larger than the response; otherwise nothing is written
  // and *len keeps its value.
  if (capacity > sizeof kIssuerResponse) {
    std::memcpy(resp, kIssuerResponse, sizeof kIssuerResponse);
    *len = sizeof kIssuerResponse;
  }
  return 0;
}
void view_pin_res(uint32_t, uint32_t) {}

// Loaded once for all runs. A setup that fails to load aborts, which shows up as a crash before
// any input is tried.
const TerminalSetup &setup() {
  static const TerminalSetup loaded = [] {
    TerminalSetup s;
    std::string error;
    if (!load_setup_file(EMV_KER_SHIPPED_SETUP, s, error)) std::abort();
    return s;
  }();
  return loaded;
}

Callbacks callbacks() {
  Callbacks c;
  c.slots[EMV_CB_SEL_LANG] = reinterpret_cast<void *>(sel_lang);
  c.slots[EMV_CB_SEL_APP] = reinterpret_cast<void *>(sel_app);
  c.slots[EMV_CB_GET_TR_DATA] = reinterpret_cast<void *>(get_tr_data);
  c.slots[EMV_CB_GET_CRYPT_PIN] = reinterpret_cast<void *>(get_crypt_pin);
  c.slots[EMV_CB_GET_PIN] = reinterpret_cast<void *>(get_pin);
  c.slots[EMV_CB_HOST_SWOP] = reinterpret_cast<void *>(host_swop);
  c.slots[EMV_CB_VIEW_PIN_RES] = reinterpret_cast<void *>(view_pin_res);
  return c;
}

// A fixed clock and random number, so each input replays the same transaction.
Environment fixed_environment() {
  Environment env;
  env.now = [] {
    std::tm t{};
    t.tm_year = 126;
    t.tm_mon = 11;
    t.tm_mday = 12;
    return t;
  };
  env.random = [] { return 0x11223344u; };
  return env;
}

const std::set<uint8_t> kResultCodes = {0x00, 0x02, 0x03, 0x05, 0x10, 0x12, 0x17, 0x19, 0x55, 0x66};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Callbacks are built on the first run and kept, while the transport, stores and context are
  // fresh for each input.
  static const Callbacks registered = callbacks();
  FuzzTransport transport(data, size);
  Trace trace;
  CardChannel card(transport, trace);
  DataStore store, presets;
  TransactionContext ctx(setup(), registered, card, trace, store, fixed_environment());
  uint8_t result = run_transaction(ctx, transport, 1, presets);
  if (!kResultCodes.count(result)) std::abort();
  return 0;
}
