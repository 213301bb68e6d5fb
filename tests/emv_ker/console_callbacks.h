// Callbacks that answer the kernel the way the console does, recording the
// order of the calls, registered through the exports themselves.
#pragma once

#include <string>
#include <vector>

#include "libs/emv_ker/exports.h"

namespace emv::kernel::test {

struct ConsoleLike {
  std::vector<std::string> calls;  // callback names, in call order
  std::string pan_seen;            // 5A read inside emv_fGetTrData, hex
  std::string amount = "000000010000";
  uint8_t sel_app_answer = 0;
  std::vector<uint32_t> pin_results;  // first parameter of emv_fViewPinRes
  uint32_t *stop_kernel_in_get_tr_data = nullptr;  // handle to stop from inside the callback
  std::string cancel_in;           // the callback that answers EMV_CB_CANCELLED
  const int *exchanges = nullptr;  // card exchanges made so far, read when cancelling
  int exchanges_at_cancel = -1;
};

// The one recorder the C callbacks write to; reset by register_console_callbacks.
ConsoleLike &console();
// Registers all ten callbacks; false when the kernel refuses one.
bool register_console_callbacks(uint32_t kernel);
// Registers one index with a null callback (as if the terminal had none).
void unregister(uint32_t kernel, EmvCallbackIndex index);

}  // namespace emv::kernel::test
