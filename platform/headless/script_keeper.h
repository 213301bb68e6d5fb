// A headless script keeps its promises whatever a library does. The script
// runs on the UI thread, so a library call there that never returns (a
// kernel's init, a reader's open or close) would hold its waits and its
// close for ever. When the UI thread has not come back to the backend's loop
// for kHeldAfter, this keeper's thread goes on with the script as far as it
// can without it:
// - waits and sleeps run as they would on the UI thread;
// - at `close`, or the script's end or failure, closing begins: the process
//   ends within the close deadline unless the UI thread comes back and
//   closes first;
// - a command that needs the UI thread (a press, a typed text) waits for it,
//   while the time of the first wait after it runs: when that is up, the
//   wait times out as it would have (exit status 3).
// As soon as the UI thread is back, the script is handed back to it.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/headless/session.h"

namespace platform::headless {

class ScriptKeeper {
 public:
  // Long beside a press of the console's (milliseconds), short beside any
  // wait's time.
  static constexpr auto kHeldAfter = std::chrono::seconds(1);

  // Starts watching; stop() ends it.
  ScriptKeeper(Script &script, ErrorStream &errors, LoggedText &logged, Waker &waker);
  void stop();

  // UI thread. The next command for the UI thread to run (nothing when none
  // is there yet), unless the keeper has the script: then false, and the UI
  // thread takes nothing. A command taken counts as running until beat().
  bool take_for_ui(std::optional<Command> &command);
  // UI thread: it is at the backend's loop, not inside a command.
  void beat();

 private:
  void run();
  bool stopping();
  // Under mutex_: the UI thread has been inside one command for kHeldAfter.
  bool ui_held_locked() const;
  bool take_over();
  bool hand_back();
  void keep_going();
  void wait_for_ui();
  void begin_closing(const std::string &why);

  Script &script_;
  ErrorStream &errors_;
  LoggedText &logged_;
  Waker &waker_;

  std::mutex mutex_;  // guards the three below and stopping_
  bool keeper_has_script_ = false;
  bool ui_in_command_ = false;
  Clock::time_point command_taken_;
  bool stopping_ = false;
  std::condition_variable stop_changed_;

  // The keeper's thread only.
  uint64_t seen_ = 0;
  // While a command waits for the UI thread: when the first wait after it
  // runs out.
  std::optional<Clock::time_point> blocked_until_;
  bool closing_begun_ = false;
  std::thread thread_;
};

}  // namespace platform::headless
