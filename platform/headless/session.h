// What a headless run shares between the UI thread, the threads that log,
// and the thread that keeps the script going while the UI thread is held:
// standard error, the logged text the waits look at, and the script.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/headless/line_source.h"
#include "platform/headless/logged_text.h"
#include "platform/headless/script.h"

namespace platform::headless {

using Clock = std::chrono::steady_clock;

constexpr auto kIdlePoll = std::chrono::milliseconds(50);
constexpr int kExitBadLine = 2;
constexpr int kExitWaitTimeout = 3;

// Wakes waiting threads when work is posted or something is logged. Each
// waiter keeps the count of wake-ups it has seen, so none misses one that
// came just before it began to wait.
class Waker {
 public:
  void wake();
  void wait_until(Clock::time_point deadline, uint64_t &seen);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t wakes_ = 0;
};

// Standard error carries every logged message and the message boxes, which
// may come from any thread; lines are kept whole.
class ErrorStream {
 public:
  void log_text(std::string_view chunk);
  void line(const std::string &text);
  void end_line();

 private:
  void write(const std::string &text);

  std::mutex mutex_;
  bool pending_cr_ = false;
  bool at_line_start_ = true;
  bool note_ended_line_ = false;
};

// The operator script: its commands in order, read from the source as they
// are needed. Any thread.
class Script {
 public:
  Script(ErrorStream &errors, LineSource *source, std::deque<Command> commands)
      : errors_(errors), source_(source), commands_(std::move(commands)) {}

  bool over() const;
  int exit_code() const;
  std::optional<Command> first_unrun() const;

  // The next command, taken or only looked at; nothing when none is there
  // yet or the script is over.
  std::optional<Command> next();
  std::optional<Command> peek();
  // From the next command on, the first wait or close among the lines come
  // so far; nothing when there is none yet.
  std::optional<Command> next_wait_or_close();
  // Every line of the source has been read.
  bool source_ended() const;

  // Stops the script; the dialogs are then closed as at its end.
  void fail(int line, const std::string &message, int exit_code);
  // The program is being closed (a signal): what the script still holds is
  // not run and is no fault of the script.
  void stop_for_close();

 private:
  bool over_locked() const;
  std::optional<Command> peek_locked();
  void read_lines_locked(bool all_there_are);
  void fail_locked(int line, const std::string &message, int exit_code);

  ErrorStream &errors_;
  LineSource *source_;
  mutable std::mutex mutex_;
  std::deque<Command> commands_;
  bool source_ended_ = false;
  bool stopped_ = false;
  int exit_code_ = 0;
};

// The `close` command: IDCANCEL to the first dialog, as its close box.
bool is_close(const Command &command);

// Runs a wait command until its text is logged, the script is over or the
// time is up (then the script fails with kExitWaitTimeout); serve runs
// between looks, and false from it gives the wait up without a fault. seen
// is the caller's count for the waker.
void run_wait(const Command &command, Script &script, LoggedText &logged, ErrorStream &errors, Waker &waker,
              uint64_t &seen, const std::function<bool()> &serve);
// Runs a sleep command, cut short when the script is over or serve says so.
void run_sleep(const Command &command, Script &script, Waker &waker, uint64_t &seen,
               const std::function<bool()> &serve);

}  // namespace platform::headless
