// How the program ends, whatever a library does: closing is bounded in time,
// SIGTERM, SIGINT and SIGHUP close the program as its window's close box
// does, and a process with a thread still inside a library ends without the
// libraries' finalizers (one of them may wait for that thread for ever).
// Internal to the layer.
#pragma once

#include <functional>
#include <string>

namespace platform {

// How long closing may take before the process is ended: the console's own
// wait for a running transaction is 5 s, the rest is for shutting down.
constexpr unsigned kCloseDeadlineMs = 8000;

// Exit status of a forced end (closing past kCloseDeadlineMs, or a second
// signal while closing), so that it never passes for a clean close. A
// failure noted before (a wait that timed out, say) keeps its own status:
// it is what went wrong first.
constexpr int kExitForcedEnd = 4;

// Before anything else of the process opens a descriptor: 0 to 2 are open
// (on /dev/null where they were closed), so that no pipe or file of ours
// takes their place; and a write to a pipe whose reader went away fails
// instead of killing the process (SIGPIPE ignored).
void make_standard_streams_safe();

// The exit status closing would give now (a failed script line, say); 0
// until noted. Used when the process has to end without the UI returning.
void note_exit_status(int code);
int noted_exit_status();

// What must still be written when the process ends at once (the pane file).
// Called on any thread, at most once; false when it could not write.
void set_final_writer(std::function<bool()> write);

// Runs the final writer, flushes standard output and error (each bounded in
// time, so a blocked pipe cannot hold the end), then ends the process at
// once with the noted status, without atexit handlers or finalizers.
[[noreturn]] void end_process_now(const std::string &why);
// end_process_now with kExitForcedEnd, unless a failure was noted before.
[[noreturn]] void end_process_forced(const std::string &why);

// Only a program's own run (PlatformMain) bounds its closing; code that
// runs dialogs inside a longer-lived process (tests) never has it ended.
// Turning it off also disarms it.
void enable_close_watchdog(bool on);
// Closing has started: unless disarmed, the process ends as end_process_now
// does once kCloseDeadlineMs have passed. True when this call armed it;
// false when it was armed already or is not enabled.
bool arm_close_watchdog();
void disarm_close_watchdog();
bool close_started();

// Waits up to milliseconds for every thread started by CreateThread to
// return; false when one is still running.
bool threads_end_within(unsigned milliseconds);

// While a program runs, SIGTERM, SIGINT and SIGHUP run request_close with
// the signal's name on the UI thread (through ui_post) and start the close
// deadline; a signal once closing has started ends the process at once.
// After release, a signal has its earlier effect again, unless the process
// is ending, when it ends it at once.
void catch_close_signals(std::function<void(const std::string &why)> request_close);
void release_close_signals(bool process_ending);
// While on, there is nothing to close yet (the headless script is being
// read, perhaps from a pipe whose writer never ends): a close signal ends
// the process at once, with the status of a close.
void end_at_once_on_signal(bool on);

}  // namespace platform
