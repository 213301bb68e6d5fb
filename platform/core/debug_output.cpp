/*
 * Debug text reaches at most one listener, held atomically so any thread may output while another
 * swaps it.
 */
#include <atomic>

#include "platform/debug_output.h"
#include "platform/winapi.h"

namespace {

std::atomic<platform::DebugListener> listener{nullptr};

}  // namespace

void OutputDebugStringA(LPCSTR text) {
  platform::DebugListener current = listener.load();
  if (text && current)
    current(text);
}

namespace platform {

// Returns the previous listener so a caller can restore it.
DebugListener set_debug_listener(DebugListener replacement) { return listener.exchange(replacement); }

}  // namespace platform
