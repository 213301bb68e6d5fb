/*
 * Stands in for a terminal console in kernel tests. Each C callback records its name in one shared
 * ConsoleLike. It answers EMV_CB_CANCELLED when the test has put that name in cancel_in, and
 * otherwise gives a fixed answer: language EN, a set PIN block, the stored amount or a fixed
 * issuer response. register_console_callbacks resets that shared record and installs the ten
 * callbacks through emv_kernel_registry. A test therefore registers before running the kernel and
 * reads console() afterwards to check the call order and the data each callback saw.
 */
#include "console_callbacks.h"

#include <cstring>

#include "kernel_test_support.h"

namespace emv::kernel::test {
namespace {

// Shared by every callback and by console(); only register_console_callbacks replaces it with a
// fresh ConsoleLike, so without that call one test's record carries into the next.
ConsoleLike g_console;

// The fixed issuer response of the console: 91 (ARPC and response code) and 8A "00".
const uint8_t kIssuerResponse[] = {0x91, 0x0A, 0x99, 0x36, 0x80, 0xED, 0x37, 0xFC, 0x09, 0x53,
                                   0x30, 0x30, 0x8A, 0x02, 0x30, 0x30};

// Records the call; true when this callback is to cancel.
bool cancels(const char *name) {
  // The name is recorded before the cancel check, so when a callback cancels, calls ends with its
  // own name.
  g_console.calls.push_back(name);
  if (g_console.cancel_in != name) return false;
  // Snapshots the card exchange count at the moment of cancelling; -1 means the test gave no
  // counter to read.
  g_console.exchanges_at_cancel = g_console.exchanges ? *g_console.exchanges : -1;
  return true;
}

void app_selected(uint32_t, uint32_t, uint32_t, uint32_t) { g_console.calls.push_back("AppSelected"); }

uint8_t sel_lang(uint32_t, uint8_t *lang, uint32_t) {
  if (cancels("SelLang")) return EMV_CB_CANCELLED;
  // Two language bytes are written and 2 is returned, matching the count written.
  lang[0] = 'E';
  lang[1] = 'N';
  return 2;
}

uint8_t sel_app(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
  if (cancels("SelApp")) return EMV_CB_CANCELLED;
  return g_console.sel_app_answer;
}

uint8_t att_get_tr_data(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
  if (cancels("AttGetTrData")) return EMV_CB_CANCELLED;
  return 0;
}

uint8_t get_tr_data(uint32_t, uint8_t *tr_data) {
  if (cancels("GetTrData")) return EMV_CB_CANCELLED;
  // When a handle is set, the kernel is uninitialised here, from inside its own callback and
  // before 5A is read below.
  if (g_console.stop_kernel_in_get_tr_data) emv_kernelUnInit(g_console.stop_kernel_in_get_tr_data);
  uint8_t pan[10] = {};
  uint32_t length = 0;
  // pan_seen is set only when the read returns 0; the 10-byte buffer size is passed as the
  // capacity.
  if (emv_kernelGetCardData(0x5A, pan, &length, sizeof pan) == 0) g_console.pan_seen = to_hex(std::span(pan, length));
  // The first four bytes are fixed; bytes 4 to 9 take the 6-byte amount, e.g. the default
  // 000000010000 decodes to 00 00 00 01 00 00; any further bytes stay zero.
  uint8_t data[EMV_TR_DATA_LEN] = {0x00, 0x00, 0x08, 0x40};
  Bytes amount = hex(g_console.amount);
  std::memcpy(data + 4, amount.data(), 6);
  std::memcpy(tr_data, data, sizeof data);
  return 0;
}

uint8_t get_crypt_pin(uint32_t, uint8_t *block, uint8_t *length, uint32_t) {
  if (cancels("GetCryptPin")) return EMV_CB_CANCELLED;
  const uint8_t pin[EMV_PIN_BLOCK_LEN] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
  std::memcpy(block, pin, sizeof pin);
  *length = EMV_PIN_BLOCK_LEN;
  return 0;
}

uint8_t get_pin(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
  if (cancels("GetPin")) return EMV_CB_CANCELLED;
  return 0;
}

uint8_t host_swop(uint32_t, uint32_t, uint32_t, uint8_t *resp, uint32_t *resp_len, uint32_t capacity, uint32_t,
                  uint32_t *script_1, uint32_t, uint32_t, uint32_t *script_2, uint32_t) {
  if (cancels("HostSwop")) return EMV_CB_CANCELLED;
  *script_1 = 0;
  *script_2 = 0;
  // The 16-byte answer is written only when the capacity is strictly larger; otherwise resp and
  // resp_len are left as they were and 0 is still returned.
  if (capacity > sizeof kIssuerResponse) {
    std::memcpy(resp, kIssuerResponse, sizeof kIssuerResponse);
    *resp_len = sizeof kIssuerResponse;
  }
  return 0;
}

void view_pin_res(uint32_t outcome, uint32_t) {
  g_console.calls.push_back("ViewPinRes");
  g_console.pin_results.push_back(outcome);
}

uint8_t select_account(uint32_t, uint32_t, uint32_t, uint32_t) {
  if (cancels("SelectAccount")) return EMV_CB_CANCELLED;
  return 0;
}

}  // namespace

ConsoleLike &console() { return g_console; }

bool register_console_callbacks(uint32_t kernel) {
  // The reset clears calls, cancel_in and the pointers, so a test sets those fields after
  // registering, not before.
  g_console = ConsoleLike{};
  const std::pair<uint32_t, void *> table[] = {
      {EMV_CB_APP_SELECTED, reinterpret_cast<void *>(app_selected)},
      {EMV_CB_SEL_LANG, reinterpret_cast<void *>(sel_lang)},
      {EMV_CB_SEL_APP, reinterpret_cast<void *>(sel_app)},
      {EMV_CB_ATT_GET_TR_DATA, reinterpret_cast<void *>(att_get_tr_data)},
      {EMV_CB_GET_TR_DATA, reinterpret_cast<void *>(get_tr_data)},
      {EMV_CB_GET_CRYPT_PIN, reinterpret_cast<void *>(get_crypt_pin)},
      {EMV_CB_GET_PIN, reinterpret_cast<void *>(get_pin)},
      {EMV_CB_HOST_SWOP, reinterpret_cast<void *>(host_swop)},
      {EMV_CB_VIEW_PIN_RES, reinterpret_cast<void *>(view_pin_res)},
      {EMV_CB_SELECT_ACCOUNT, reinterpret_cast<void *>(select_account)},
  };
  // Only the low byte of the registry's return is tested; the loop stops at the first refusal, and
  // the entries before it stay registered.
  for (const auto &[index, callback] : table)
    if ((emv_kernel_registry(kernel, index, callback) & 0xFF) != 0) return false;
  return true;
}

// A null pointer is passed for this index, leaving the other registrations as they are.
void unregister(uint32_t kernel, EmvCallbackIndex index) { emv_kernel_registry(kernel, index, nullptr); }

}  // namespace emv::kernel::test
