// Test kernel library: every export of the kernel contract, answering as the
// control exports say and recording what it is given.
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "binding/emv_ker_api.h"
#include "tests/testlibs/testlib_control.h"
#include "tests/testlibs/testlib_emit.h"
#include "tests/testlibs/testlib_stuck.h"

namespace {

// Steps of the script that emv_kernel_run plays in order: call the callback registered under
// index, sleep, or wait until a release token is available.
struct CallStep { uint32_t index; };
struct SleepStep { uint32_t milliseconds; };
struct BlockStep {};
using Step = std::variant<CallStep, SleepStep, BlockStep>;

// One emv_kernel_registry call, kept even when refused. accepted is true when the low byte of the
// result was zero, so 0x0300 accepts and 0x0301 refuses.
struct Registration {
  uint32_t index;
  void *callback;
  bool accepted;
};

// Every setting and recording of the kernel. TestKer_Reset replaces it whole with these defaults.
struct KernelState {
  uint32_t init_result = TESTKER_DEFAULT_HANDLE;
  // Result per index for emv_kernel_registry. An index without an entry answers 0, which accepts.
  std::map<uint32_t, uint32_t> registry_results;
  std::vector<Registration> registrations;
  uint32_t run_result = 0;
  std::vector<Step> script;
  uint32_t host_swop_capacity = 256;
  std::vector<TestKerCapture> captures;
  std::map<uint32_t, std::vector<uint8_t>> card_data;
  bool report_full_length = false;
  std::vector<uint8_t> last_dol;
  // Releases not yet used by a block step. A Release that comes before the block lets it pass at
  // once, and two block steps need two Releases.
  uint32_t release_tokens = 0;
  bool blocked = false;
};

// Guards every field of state. state_changed wakes a block step on Release, and wakes WaitBlocked
// when a block starts.
std::mutex state_mutex;
std::condition_variable state_changed;
KernelState state;

// Two uppercase hex digits per byte, high nibble first, e.g. bytes 9F 02 give "9F02". A len of 0
// gives an empty string.
std::string hex_of(const uint8_t *bytes, uint32_t len) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (uint32_t i = 0; i < len; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 0x0F];
  }
  return text;
}

// The lock is dropped before the callback runs. A callback that calls a control export, which
// locks the same non-recursive mutex, would otherwise deadlock.
void *registered_callback(uint32_t index) {
  std::lock_guard lock(state_mutex);
  void *found = nullptr;
  // The latest accepted registration of an index wins; a refused one is
  // never called.
  for (const Registration &r : state.registrations)
    if (r.index == index && r.accepted) found = r.callback;
  return found;
}

// A buffer of stated size followed by a guard, all at the sentinel.
TestKerCapture fresh_capture(uint32_t index, uint32_t size) {
  TestKerCapture capture{};
  capture.index = index;
  capture.size = size;
  std::memset(capture.buf, TESTKER_SENTINEL, sizeof capture.buf);
  // Lengths are filled byte by byte, so each uint32_t length starts as 0xA5A5A5A5 and pin_len as
  // 0xA5. A length the callback leaves untouched stays visible.
  std::memset(&capture.pin_len, TESTKER_SENTINEL, sizeof capture.pin_len);
  std::memset(&capture.resp_len, TESTKER_SENTINEL, sizeof capture.resp_len);
  std::memset(&capture.len8, TESTKER_SENTINEL, sizeof capture.len8);
  std::memset(&capture.len11, TESTKER_SENTINEL, sizeof capture.len11);
  return capture;
}

// Keeps the stated size within buf so the guard bytes stay behind it, e.g. 4096 becomes 1024 while
// 256 passes unchanged.
uint32_t clamp_capacity(uint32_t capacity) {
  return capacity > TESTKER_MAX_CAPTURE ? TESTKER_MAX_CAPTURE : capacity;
}

// Calls the callback with the parameters its index takes; the unnamed ones
// are 0.
TestKerCapture call_callback(uint32_t index, void *callback, uint32_t host_swop_capacity) {
  // The callback writes straight into the capture's buf and lengths, so the returned copy carries
  // what it left. An unknown index calls nothing and gives size 0 and result 0.
  switch (index) {
    case EMV_CB_APP_SELECTED: {
      TestKerCapture c = fresh_capture(index, 0);
      reinterpret_cast<emv_fAppSelected_t>(callback)(0, 0, 0, 0);
      return c;
    }
    case EMV_CB_SEL_LANG: {
      TestKerCapture c = fresh_capture(index, TESTKER_LANG_BUFFER);
      c.result = reinterpret_cast<emv_fSelLang_t>(callback)(0, c.buf, 0);
      return c;
    }
    case EMV_CB_SEL_APP: {
      TestKerCapture c = fresh_capture(index, 0);
      c.result = reinterpret_cast<emv_fSelApp_t>(callback)(0, 0, 0, 0, 0, 0);
      return c;
    }
    case EMV_CB_ATT_GET_TR_DATA: {
      TestKerCapture c = fresh_capture(index, 0);
      c.result = reinterpret_cast<emv_fAttGetTrData_t>(callback)(0, 0, 0, 0, 0);
      return c;
    }
    case EMV_CB_GET_TR_DATA: {
      TestKerCapture c = fresh_capture(index, EMV_TR_DATA_LEN);
      c.result = reinterpret_cast<emv_fGetTrData_t>(callback)(0, c.buf);
      return c;
    }
    case EMV_CB_GET_CRYPT_PIN: {
      TestKerCapture c = fresh_capture(index, EMV_PIN_BLOCK_LEN);
      c.result = reinterpret_cast<emv_fGetCryptPin_t>(callback)(0, c.buf, &c.pin_len, 0);
      return c;
    }
    case EMV_CB_GET_PIN: {
      TestKerCapture c = fresh_capture(index, 0);
      c.result = reinterpret_cast<emv_fGetPin_t>(callback)(0, 0, 0, 0, 0, 0);
      return c;
    }
    case EMV_CB_HOST_SWOP: {
      // The clamped capacity is both the stated size and the capacity argument, so a callback that
      // keeps to it never reaches the guard.
      TestKerCapture c = fresh_capture(index, clamp_capacity(host_swop_capacity));
      c.result = reinterpret_cast<emv_fHostSwop_t>(callback)(0, 0, 0, c.buf, &c.resp_len, c.size, 0,
                                                             &c.len8, 0, 0, &c.len11, 0);
      return c;
    }
    case EMV_CB_VIEW_PIN_RES: {
      TestKerCapture c = fresh_capture(index, 0);
      reinterpret_cast<emv_fViewPinRes_t>(callback)(0, 0);
      return c;
    }
    case EMV_CB_SELECT_ACCOUNT: {
      TestKerCapture c = fresh_capture(index, 0);
      c.result = reinterpret_cast<emv_fSelectAccount_t>(callback)(0, 0, 0, 0);
      return c;
    }
    default:
      return fresh_capture(index, 0);
  }
}

// The host-swop capacity is read when the step runs, so TestKer_SetHostSwopCapacity called while a
// run is blocked affects the later calls of that run.
void run_call_step(const CallStep &step) {
  void *callback = registered_callback(step.index);
  if (callback == nullptr) {
    TestLib_Emit("callback %u not registered", step.index);
    return;
  }
  uint32_t capacity;
  {
    std::lock_guard lock(state_mutex);
    capacity = state.host_swop_capacity;
  }
  TestKerCapture capture = call_callback(step.index, callback, capacity);
  TestLib_Emit("callback %u -> %X", step.index, capture.result);
  std::lock_guard lock(state_mutex);
  state.captures.push_back(capture);
}

// Marks the run blocked and notifies so TestKer_WaitBlocked wakes. It then waits, with the mutex
// released, until a token is there, and consumes exactly one.
void run_block_step() {
  std::unique_lock lock(state_mutex);
  state.blocked = true;
  state_changed.notify_all();
  state_changed.wait(lock, [] { return state.release_tokens > 0; });
  --state.release_tokens;
  state.blocked = false;
}

void run_step(const Step &step) {
  if (const auto *call = std::get_if<CallStep>(&step)) {
    run_call_step(*call);
  } else if (const auto *sleep = std::get_if<SleepStep>(&step)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(sleep->milliseconds));
  } else {
    run_block_step();
  }
}

// Appends at the end. A run already playing has its own copy, so steps added now only affect later
// runs.
void add_step(Step step) {
  std::lock_guard lock(state_mutex);
  state.script.push_back(step);
}

__attribute__((destructor)) void record_unload() { TestLib_Emit("emv_ker unloaded"); }

}  // namespace

extern "C" {

// ---- Control -----------------------------------------------------------------

void TestKer_Reset(void) {
  TestLib_ClearStuck();
  std::lock_guard lock(state_mutex);
  state = KernelState{};
}

void TestKer_SetStuck(const char *export_name) { TestLib_SetStuck(export_name); }

void TestKer_SetInitResult(uint32_t handle) {
  std::lock_guard lock(state_mutex);
  state.init_result = handle;
}

void TestKer_SetRegistryResult(uint32_t index, uint32_t result) {
  std::lock_guard lock(state_mutex);
  state.registry_results[index] = result;
}

uint32_t TestKer_RegistrationCount(void) {
  std::lock_guard lock(state_mutex);
  return static_cast<uint32_t>(state.registrations.size());
}

// Registrations are numbered in call order and include refused ones. On 0 the out parameters are
// left untouched.
int TestKer_GetRegistration(uint32_t n, uint32_t *index, void **callback) {
  std::lock_guard lock(state_mutex);
  if (n >= state.registrations.size()) return 0;
  *index = state.registrations[n].index;
  *callback = state.registrations[n].callback;
  return 1;
}

void TestKer_SetRunResult(uint32_t result) {
  std::lock_guard lock(state_mutex);
  state.run_result = result;
}

void TestKer_ScriptClear(void) {
  std::lock_guard lock(state_mutex);
  state.script.clear();
}

void TestKer_ScriptCall(uint32_t index) { add_step(CallStep{index}); }
void TestKer_ScriptSleep(uint32_t milliseconds) { add_step(SleepStep{milliseconds}); }
void TestKer_ScriptBlock(void) { add_step(BlockStep{}); }

// Adds a token rather than setting a flag, so a Release made before the run reaches its block step
// is not lost.
void TestKer_Release(void) {
  std::lock_guard lock(state_mutex);
  ++state.release_tokens;
  state_changed.notify_all();
}

// Returns 1 at once when a run is already blocked, and 0 when timeout_ms passes without one. The
// predicate also covers spurious wakeups.
int TestKer_WaitBlocked(uint32_t timeout_ms) {
  std::unique_lock lock(state_mutex);
  return state_changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                [] { return state.blocked; })
             ? 1
             : 0;
}

void TestKer_SetHostSwopCapacity(uint32_t capacity) {
  std::lock_guard lock(state_mutex);
  state.host_swop_capacity = capacity;
}

uint32_t TestKer_CaptureCount(void) {
  std::lock_guard lock(state_mutex);
  return static_cast<uint32_t>(state.captures.size());
}

int TestKer_GetCapture(uint32_t n, TestKerCapture *out) {
  std::lock_guard lock(state_mutex);
  if (n >= state.captures.size()) return 0;
  *out = state.captures[n];
  return 1;
}

void TestKer_SetCardData(uint32_t tag, const uint8_t *value, uint32_t len) {
  std::lock_guard lock(state_mutex);
  // Replaces any earlier value of tag. A len of 0 stores an empty value, which
  // emv_kernelGetCardData answers with result 0 and length 0.
  state.card_data[tag].assign(value, value + len);
}

void TestKer_SetReportFullLength(int on) {
  std::lock_guard lock(state_mutex);
  state.report_full_length = on != 0;
}

// Copies at most capacity bytes but returns the full length, e.g. a 6-byte DOL with capacity 4
// copies 4 and returns 6.
uint32_t TestKer_GetLastDol(uint8_t *buf, uint32_t capacity) {
  std::lock_guard lock(state_mutex);
  uint32_t len = static_cast<uint32_t>(state.last_dol.size());
  uint32_t copied = len < capacity ? len : capacity;
  if (copied > 0) std::memcpy(buf, state.last_dol.data(), copied);
  return len;
}

// ---- Kernel contract -----------------------------------------------------------

uint32_t emv_kernelInit(uint32_t reserved) {
  // The stuck check comes first, so a stuck init records no emv_kernelInit event.
  TestLib_StickIfAsked("emv_kernelInit");
  TestLib_Emit("emv_kernelInit(%u)", reserved);
  std::lock_guard lock(state_mutex);
  return state.init_result;
}

uint32_t emv_kernel_registry(uint32_t kernel, uint32_t index, void *callback) {
  TestLib_Emit("emv_kernel_registry(%X, %u)", kernel, index);
  std::lock_guard lock(state_mutex);
  auto set = state.registry_results.find(index);
  uint32_t result = set == state.registry_results.end() ? 0 : set->second;
  state.registrations.push_back({index, callback, (result & 0xFF) == 0});
  return result;
}

// Writes 0 into the caller's handle after recording its old value. The result is always 0.
uint32_t emv_kernelUnInit(uint32_t *kernel) {
  TestLib_StickIfAsked("emv_kernelUnInit");
  TestLib_Emit("emv_kernelUnInit(%X)", *kernel);
  *kernel = 0;
  return 0;
}

uint32_t emv_kernel_run(uint32_t kernel, uint32_t reserved, uint8_t reserved8, char *setup_buf,
                        uint32_t *setup_len, uint32_t setup_capacity) {
  // Recorded before the stuck check, so a stuck run still shows its arguments. strnlen stops the
  // setup text at setup_capacity when it has no terminator.
  TestLib_Emit("emv_kernel_run(%X, %u, %u, %.*s, %u, %u)", kernel, reserved, reserved8,
               static_cast<int>(strnlen(setup_buf, setup_capacity)), setup_buf, *setup_len,
               setup_capacity);
  TestLib_StickIfAsked("emv_kernel_run");
  // Copied under the lock and played without it, so Release and WaitBlocked work during the run,
  // and script changes don't affect it.
  std::vector<Step> script;
  uint32_t result;
  {
    std::lock_guard lock(state_mutex);
    script = state.script;
    result = state.run_result;
  }
  for (const Step &step : script) run_step(step);
  TestLib_Emit("emv_kernel_run -> %X", result);
  return result;
}

uint32_t emv_kernelGetCardData(uint32_t tag, uint8_t *buf, uint32_t *len, uint32_t max) {
  TestLib_Emit("emv_kernelGetCardData(%X, %u)", tag, max);
  std::lock_guard lock(state_mutex);
  // An unknown tag answers TESTKER_NO_DATA with buf and len untouched.
  auto found = state.card_data.find(tag);
  if (found == state.card_data.end()) return TESTKER_NO_DATA;
  const std::vector<uint8_t> &value = found->second;
  // E.g. a 10-byte value with max 4 writes 4 bytes and stores 4 as the length, or 10 when
  // report_full_length is on.
  uint32_t written = value.size() < max ? static_cast<uint32_t>(value.size()) : max;
  if (written > 0) std::memcpy(buf, value.data(), written);
  *len = state.report_full_length ? static_cast<uint32_t>(value.size()) : written;
  return 0;
}

// Records only the tag and length. The value is not stored, so emv_kernelGetCardData does not see
// it.
uint32_t emv_kernelSetCardData(uint32_t tag, const uint8_t *, uint32_t len) {
  TestLib_Emit("emv_kernelSetCardData(%X, %u)", tag, len);
  return 0;
}

uint32_t emv_kernelSetBerTlvData(const uint8_t *, uint32_t len) {
  TestLib_Emit("emv_kernelSetBerTlvData(%u)", len);
  return 0;
}

uint32_t emv_kernelGetCamData(uint8_t *, uint32_t *len, uint32_t max) {
  TestLib_Emit("emv_kernelGetCamData(%u)", max);
  *len = 0;
  return 0;
}

uint32_t emv_kernelGetErrData(char *buf, uint32_t max) {
  TestLib_Emit("emv_kernelGetErrData(%u)", max);
  if (max > 0) buf[0] = '\0';
  return 0;
}

uint32_t emv_kernelClearData(void) {
  TestLib_Emit("emv_kernelClearData()");
  return 0;
}

// Always TESTKER_NO_DATA with length 0, regardless of values given to TestKer_SetCardData.
uint32_t emv_kernelGetDataByTag(uint32_t tag, uint8_t *, uint32_t *len, uint32_t max) {
  TestLib_Emit("emv_kernelGetDataByTag(%X, %u)", tag, max);
  *len = 0;
  return TESTKER_NO_DATA;
}

uint32_t emv_GetTLVBufByDOL(uint32_t reserved, const uint8_t *dol, uint32_t dol_len, uint8_t *,
                            uint32_t *out_len, uint32_t out_capacity) {
  TestLib_Emit("emv_GetTLVBufByDOL(%u, %s, %u, %u)", reserved, hex_of(dol, dol_len).c_str(),
               dol_len, out_capacity);
  std::lock_guard lock(state_mutex);
  // Kept for TestKer_GetLastDol. The output buffer is never written and its length is reported as
  // 0.
  state.last_dol.assign(dol, dol + dol_len);
  *out_len = 0;
  return 0;
}

uint32_t emv_GetTLVBufByCDOL(uint32_t which, uint8_t *, uint32_t *out_len, uint32_t out_capacity) {
  TestLib_Emit("emv_GetTLVBufByCDOL(%u, %u)", which, out_capacity);
  *out_len = 0;
  return 0;
}

}  // extern "C"
