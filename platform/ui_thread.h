// The user-interface thread and the work other threads hand to it. Internal
// to the layer: the dialog backends post control-text calls here, and waits
// made on the UI thread (WaitForSingleObject, WaitForMultipleObjects, Sleep)
// keep running what is posted, so a worker never deadlocks on a waiting UI.
#pragma once

#include <functional>

namespace platform {

// Marks the calling thread as the user-interface thread.
void ui_set_thread();
bool ui_is_thread();

// Queues work for the UI thread and wakes it (its event loop through the
// backend's wake-up function, or a wait it is blocked in).
void ui_post(std::function<void()> work);
// Runs everything queued so far, on the UI thread.
void ui_run_pending();
// How the dialog backend's event loop is woken when work is posted.
void ui_set_wakeup(std::function<void()> wake);

}  // namespace platform
