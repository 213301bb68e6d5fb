// Who listens on the debug channel (OutputDebugStringA). Internal to the
// layer: a backend installs its listener for the time it runs.
#pragma once

namespace platform {

typedef void (*DebugListener)(const char *text);

// Installs the listener (null: none) and returns the one it replaces. The
// listener is called on the logging thread and must not wait for the UI
// thread.
DebugListener set_debug_listener(DebugListener listener);

}  // namespace platform
