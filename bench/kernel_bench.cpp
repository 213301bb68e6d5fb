// One whole kernel transaction against the in-process virtual card, RSA
// included, with callbacks that answer at once (no operator, no polling).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>

#include "libs/card/virtual_card.h"
#include "libs/emv_ker/exports.h"
#include "libs/emv_ker/kernel.h"

namespace {

using emv::Bytes;

// Stands in for a reader. Each power-on resets the shared virtual card and returns its ATR, and
// each command APDU goes straight to the card, so every exchange succeeds.
class CardInProcess : public emv::kernel::CardTransport {
 public:
  explicit CardInProcess(std::shared_ptr<emv::card::VirtualCard> card) : card_(std::move(card)) {}
  bool power_on(Bytes &atr) override {
    card_->reset();
    atr = card_->atr();
    return true;
  }
  bool exchange(const Bytes &capdu, Bytes &rapdu) override {
    rapdu = card_->transmit(capdu);
    ++exchanges;
    return true;
  }

  // Static inline, so every transport the factory makes adds to one count.
  static inline long exchanges = 0;  // over all runs, to report APDUs per run

 private:
  std::shared_ptr<emv::card::VirtualCard> card_;
};

// ---- Terminal answers, as the console gives them after the operator ------

uint8_t Sel_Lang(uint32_t, uint8_t *lang, uint32_t) {
  // Writes a two-byte language code and returns its length 2.
  lang[0] = 'E';
  lang[1] = 'N';
  return 2;
}

uint8_t Get_TrData(uint32_t, uint8_t *tr_data) {
  // Type 00, currency 0840, amount 000000100000 (packed decimal).
  const uint8_t data[EMV_TR_DATA_LEN] = {0x00, 0x00, 0x08, 0x40, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00};
  memcpy(tr_data, data, sizeof data);
  return 0;
}

uint8_t Get_CryptPin(uint32_t, uint8_t *block, uint8_t *length, uint32_t) {
  const uint8_t pin[EMV_PIN_BLOCK_LEN] = {0x5C, 0x0E, 0x9A, 0x7B, 0x3D, 0x1F, 0x24, 0x68};
  memcpy(block, pin, sizeof pin);
  *length = EMV_PIN_BLOCK_LEN;
  return 0;
}

uint8_t Host_Swop(uint32_t, uint32_t, uint32_t, uint8_t *resp, uint32_t *resp_len, uint32_t capacity, uint32_t,
                  uint32_t *script_1, uint32_t, uint32_t, uint32_t *script_2, uint32_t) {
  // Authorisation response code "00".
  const uint8_t response[] = {0x8A, 0x02, 0x30, 0x30};
  *script_1 = 0;
  *script_2 = 0;
  // When resp is too small, resp_len is left unchanged and 0 is still returned.
  if (capacity >= sizeof response) {
    memcpy(resp, response, sizeof response);
    *resp_len = sizeof response;
  }
  return 0;
}

// These stubs have the callback shapes whose answers need no data. Each returns 0 or nothing.
uint8_t Answer_Zero6(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) { return 0; }
uint8_t Answer_Zero5(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) { return 0; }
uint8_t Answer_Zero4(uint32_t, uint32_t, uint32_t, uint32_t) { return 0; }
void Ignore4(uint32_t, uint32_t, uint32_t, uint32_t) {}
void Ignore2(uint32_t, uint32_t) {}

bool Register_Terminal(uint32_t kernel) {
  // Pairs each callback index with its function, cast to void * for emv_kernel_registry.
  const std::pair<uint32_t, void *> table[] = {
      {EMV_CB_APP_SELECTED, reinterpret_cast<void *>(Ignore4)},
      {EMV_CB_SEL_LANG, reinterpret_cast<void *>(Sel_Lang)},
      {EMV_CB_SEL_APP, reinterpret_cast<void *>(Answer_Zero6)},
      {EMV_CB_ATT_GET_TR_DATA, reinterpret_cast<void *>(Answer_Zero5)},
      {EMV_CB_GET_TR_DATA, reinterpret_cast<void *>(Get_TrData)},
      {EMV_CB_GET_CRYPT_PIN, reinterpret_cast<void *>(Get_CryptPin)},
      {EMV_CB_GET_PIN, reinterpret_cast<void *>(Answer_Zero6)},
      {EMV_CB_HOST_SWOP, reinterpret_cast<void *>(Host_Swop)},
      {EMV_CB_VIEW_PIN_RES, reinterpret_cast<void *>(Ignore2)},
      {EMV_CB_SELECT_ACCOUNT, reinterpret_cast<void *>(Answer_Zero4)},
  };
  for (const auto &[index, callback] : table)
    if ((emv_kernel_registry(kernel, index, callback) & 0xFF) != 0) return false;
  return true;
}

// The default card with `extra` more unsigned records in SFI 3, one data
// object each, to show how the run grows with the records read.
emv::card::Profile Card_With_Records(int extra) {
  emv::card::Profile profile = emv::card::default_profile();
  // With no extra records, the default card is used unchanged.
  if (extra == 0) return profile;
  emv::card::Application &app = profile.applications.front();
  // One AFL entry covers records 1 through extra of SFI 3. extra is cast to uint8_t, so it must
  // stay at most 255.
  app.afl.push_back({3, 1, static_cast<uint8_t>(extra), 0});
  for (int i = 1; i <= extra; ++i) {
    uint32_t tag = 0xDF00u + static_cast<uint32_t>(i);  // proprietary, one per record
    app.records.push_back({3, static_cast<uint8_t>(i), {tag}});
    // Each record carries 32 bytes of its own number, so every record's data differs.
    app.data[tag] = Bytes(32, static_cast<uint8_t>(i));
  }
  return profile;
}

uint8_t Run_Once(uint32_t kernel) {
  // The kernel gets the text length and the buffer's full capacity, so each run starts from a
  // fresh copy of EMV_KER_SETUP.
  char setup[512] = EMV_KER_SETUP;
  uint32_t length = static_cast<uint32_t>(strlen(setup));
  return static_cast<uint8_t>(emv_kernel_run(kernel, 0, 0, setup, &length, sizeof setup));
}

void BM_KernelTransaction(benchmark::State &state) {
  // range(0) is the number of extra records. One card is built per argument and shared by every
  // transport the factory makes.
  auto card = std::make_shared<emv::card::VirtualCard>(Card_With_Records(static_cast<int>(state.range(0))));
  emv::kernel::set_transport_factory(
      [card](std::string &) { return std::make_unique<CardInProcess>(card); });
  uint32_t kernel = emv_kernelInit(0);
  // A zero handle means the kernel did not initialise.
  if (kernel == 0 || !Register_Terminal(kernel)) {
    state.SkipWithError("kernel did not start");
    return;
  }
  // One untimed run checks that card and terminal reach the expected result before timing starts.
  uint8_t result = Run_Once(kernel);
  // 0x10: approved online, what the default card gives this terminal.
  if (result != 0x10) {
    char error[256] = {};
    emv_kernelGetErrData(error, sizeof error);
    state.SkipWithError(("unexpected result " + std::to_string(result) + ": " + error).c_str());
  }
  // Resetting here leaves only the timed runs in the count. kAvgIterations then divides it by the
  // iterations to give APDUs per run.
  CardInProcess::exchanges = 0;
  for (auto _ : state) benchmark::DoNotOptimize(Run_Once(kernel));
  emv_kernelUnInit(&kernel);
  // The factory is cleared after unloading, so the next argument installs its own card.
  emv::kernel::set_transport_factory(nullptr);
  state.counters["extra_records"] = static_cast<double>(state.range(0));
  state.counters["apdus"] = benchmark::Counter(static_cast<double>(CardInProcess::exchanges),
                                               benchmark::Counter::kAvgIterations);
}
// The card gets 0, 4, 16 or 64 extra records, and times are reported in milliseconds.
BENCHMARK(BM_KernelTransaction)->Arg(0)->Arg(4)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
