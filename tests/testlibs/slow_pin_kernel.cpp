// A kernel that computes after the PIN: the bench's stand-in kernel, loaded
// from beside this library as emv_ker_inner, with every export passed on to
// it, except that once the operator's PIN block has come back from
// emv_fGetCryptPin the kernel works for TESTKER_PIN_COMPUTE_MS milliseconds
// (1500 when unset) before it goes on, as a kernel enciphering and checking
// it would. What the console does meanwhile (a stop, say) meets a real
// kernel that is busy, not a mock.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "binding/emv_ker_api.h"
#include "tests/testlibs/inner_library.h"

namespace {

// What an export answers when the inner kernel is not there.
constexpr uint32_t kNoKernel = 1;

// Loaded on first use, let go when this library is.
void *Inner_Kernel() {
  static struct InnerKernel {
    void *library = Inner_Open("emv_ker_inner");
    ~InnerKernel() {
      if (library) Inner_Close(library);
    }
  } inner;
  return inner.library;
}

template <typename Export>
Export Inner_Export(const char *name) {
  void *library = Inner_Kernel();
  return library ? reinterpret_cast<Export>(Inner_Symbol(library, name)) : nullptr;
}

std::chrono::milliseconds Compute_Time() {
  const char *text = std::getenv("TESTKER_PIN_COMPUTE_MS");
  return std::chrono::milliseconds(text && *text ? std::strtoul(text, nullptr, 10) : 1500);
}

std::atomic<emv_fGetCryptPin_t> console_pin{nullptr};

uint8_t EMV_KER_CALL Pin_ThenCompute(uint32_t p1, uint8_t *pin_block, uint8_t *pin_len, uint32_t p4) {
  emv_fGetCryptPin_t pin = console_pin.load();
  uint8_t answer = pin ? pin(p1, pin_block, pin_len, p4) : EMV_CB_CANCELLED;
  if (answer == 0) std::this_thread::sleep_for(Compute_Time());
  return answer;
}

}  // namespace

#define FORWARD(name, parameters, arguments)                              \
  uint32_t EMV_KER_CALL name parameters {                                 \
    name##_t inner = Inner_Export<name##_t>(#name);                       \
    return inner ? inner arguments : kNoKernel;                           \
  }

extern "C" {

FORWARD(emv_kernelInit, (uint32_t reserved), (reserved))
FORWARD(emv_kernelUnInit, (uint32_t *kernel), (kernel))
FORWARD(emv_kernel_run,
        (uint32_t kernel, uint32_t reserved, uint8_t reserved8, char *setup_buf, uint32_t *setup_len,
         uint32_t setup_capacity),
        (kernel, reserved, reserved8, setup_buf, setup_len, setup_capacity))
FORWARD(emv_kernelGetCardData, (uint32_t tag, uint8_t *buf, uint32_t *len, uint32_t max), (tag, buf, len, max))
FORWARD(emv_kernelSetCardData, (uint32_t tag, const uint8_t *value, uint32_t len), (tag, value, len))
FORWARD(emv_kernelSetBerTlvData, (const uint8_t *tlv, uint32_t len), (tlv, len))
FORWARD(emv_kernelGetCamData, (uint8_t *buf, uint32_t *len, uint32_t max), (buf, len, max))
FORWARD(emv_kernelGetErrData, (char *buf, uint32_t max), (buf, max))
FORWARD(emv_kernelClearData, (void), ())
FORWARD(emv_kernelGetDataByTag, (uint32_t tag, uint8_t *buf, uint32_t *len, uint32_t max), (tag, buf, len, max))
FORWARD(emv_GetTLVBufByDOL,
        (uint32_t reserved, const uint8_t *dol, uint32_t dol_len, uint8_t *out, uint32_t *out_len,
         uint32_t out_capacity),
        (reserved, dol, dol_len, out, out_len, out_capacity))
FORWARD(emv_GetTLVBufByCDOL, (uint32_t which, uint8_t *out, uint32_t *out_len, uint32_t out_capacity),
        (which, out, out_len, out_capacity))

// The console's PIN callback is kept, and the kernel gets ours in its place.
uint32_t EMV_KER_CALL emv_kernel_registry(uint32_t kernel, uint32_t index, void *callback) {
  auto inner = Inner_Export<emv_kernel_registry_t>("emv_kernel_registry");
  if (!inner) return kNoKernel;
  if (index != EMV_CB_GET_CRYPT_PIN) return inner(kernel, index, callback);
  console_pin = reinterpret_cast<emv_fGetCryptPin_t>(callback);
  return inner(kernel, index, reinterpret_cast<void *>(&Pin_ThenCompute));
}

}  // extern "C"
