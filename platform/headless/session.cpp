/*
 * Holds the state that the UI thread, the logging threads and the script keeper's thread share,
 * each piece behind its own mutex. Waker counts wake-ups, and a waiter hands in the last count it
 * saw, so a wake that came before the wait began still ends the wait at once. ErrorStream writes
 * logged chunks and whole note lines to standard error, turning CRs into newlines and starting
 * each note on a fresh line. Script fills its command queue from the line source only when asked
 * for a command, and is over once it has failed, been stopped, or used up an ended source.
 * run_wait and run_sleep check their state at least every kIdlePoll and wake early on the Waker.
 */
#include "platform/headless/session.h"

#include <algorithm>
#include <cstdio>

#include "platform/dialogs/text_utils.h"
#include "platform/process.h"
#include "platform/winapi.h"

namespace platform::headless {

void Waker::wake() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++wakes_;
  changed_.notify_all();
}

void Waker::wait_until(Clock::time_point deadline, uint64_t &seen) {
  std::unique_lock<std::mutex> lock(mutex_);
  // If a wake came after `seen` was last updated, the predicate already holds and the call returns
  // without blocking.
  changed_.wait_until(lock, deadline, [&] { return wakes_ != seen; });
  // This is updated on a time-out too, so the next wait only counts wake-ups that come after this
  // one.
  seen = wakes_;
}

void ErrorStream::log_text(std::string_view chunk) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string out;
  for (char c : chunk) {
    // A CR LF split over two updates still makes one newline.
    bool joins_cr = c == '\n' && pending_cr_;
    pending_cr_ = c == '\r';
    // A note line already ended the line the log's next line starts.
    bool after_note = note_ended_line_ && (c == '\r' || c == '\n');
    note_ended_line_ = false;
    if (!joins_cr && !after_note)
      out += c == '\r' ? '\n' : c;
  }
  write(out);
}

void ErrorStream::line(const std::string &text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!at_line_start_)
    write("\n");
  write(text);
  note_ended_line_ = true;
}

void ErrorStream::end_line() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!at_line_start_)
    write("\n");
}

// A reader of standard error that went away makes the write fail (SIGPIPE
// is ignored); the text is dropped and the session goes on.
void ErrorStream::write(const std::string &text) {
  if (text.empty())
    return;
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  // line() and end_line() use this to decide whether a newline is needed first.
  at_line_start_ = text.back() == '\n';
}

bool Script::over() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return over_locked();
}

int Script::exit_code() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return exit_code_;
}

std::optional<Command> Script::first_unrun() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (commands_.empty())
    return std::nullopt;
  return commands_.front();
}

std::optional<Command> Script::next() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::optional<Command> command = peek_locked();
  if (command)
    commands_.pop_front();
  return command;
}

std::optional<Command> Script::peek() {
  std::lock_guard<std::mutex> lock(mutex_);
  return peek_locked();
}

std::optional<Command> Script::peek_locked() {
  read_lines_locked(false);
  if (commands_.empty() || over_locked())
    return std::nullopt;
  return commands_.front();
}

std::optional<Command> Script::next_wait_or_close() {
  std::lock_guard<std::mutex> lock(mutex_);
  read_lines_locked(true);
  if (over_locked())
    return std::nullopt;
  for (const Command &command : commands_)
    if (command.action == Action::Wait || is_close(command))
      return command;
  return std::nullopt;
}

bool Script::source_ended() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return source_ended_;
}

void Script::fail(int line, const std::string &message, int exit_code) {
  std::lock_guard<std::mutex> lock(mutex_);
  fail_locked(line, message, exit_code);
}

void Script::stop_for_close() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopped_ = true;
  commands_.clear();
}

// A nonzero exit code is what marks a failure, so fail_locked never leaves it at zero with a
// nonzero code passed in.
bool Script::over_locked() const { return exit_code_ != 0 || stopped_ || (source_ended_ && commands_.empty()); }

// Reads lines until there is a command, or all the source has for now.
void Script::read_lines_locked(bool all_there_are) {
  // With all_there_are false, reading stops at the first command; blank and comment lines add
  // nothing, so the loop keeps going past them.
  while (exit_code_ == 0 && !stopped_ && !source_ended_ && (all_there_are || commands_.empty())) {
    ScriptLine line;
    LineState state = source_->next(line);
    if (state == LineState::NotYet)
      return;
    if (state == LineState::Ended) {
      source_ended_ = true;
      return;
    }
    ParsedLine parsed = parse_script_line(line.text, line.number);
    if (parsed.error) {
      fail_locked(line.number, *parsed.error, kExitBadLine);
      return;
    }
    commands_.insert(commands_.end(), parsed.commands.begin(), parsed.commands.end());
  }
}

void Script::fail_locked(int line, const std::string &message, int exit_code) {
  errors_.line("script line " + std::to_string(line) + ": " + message + "\n");
  // Only the first failure sets the status; a later one still prints its message.
  if (exit_code_ == 0) {
    exit_code_ = exit_code;
    platform::note_exit_status(exit_code);
  }
  // An empty queue makes peek and next return nothing from now on.
  commands_.clear();
}

bool is_close(const Command &command) {
  return command.action == Action::Press && command.target == Target::Bottom && command.control_id == IDCANCEL;
}

// Every logged message wakes the waiter, so the wait sees it at once.
void run_wait(const Command &command, Script &script, LoggedText &logged, ErrorStream &errors, Waker &waker,
              uint64_t &seen, const std::function<bool()> &serve) {
  Clock::time_point deadline = Clock::now() + command.span();
  for (;;) {
    // serve is checked first, so a false result ends the wait before any timeout is reported.
    if (!serve() || script.over() || logged.take_match(command.text))
      return;
    if (Clock::now() >= deadline)
      break;
    // Waits at most one kIdlePoll, so serve and over() are checked again even when nothing wakes
    // it.
    waker.wait_until(std::min(deadline, Clock::now() + kIdlePoll), seen);
  }
  script.fail(command.line, wait_timeout_report(command, logged), kExitWaitTimeout);
  errors.end_line();
}

void run_sleep(const Command &command, Script &script, Waker &waker, uint64_t &seen,
               const std::function<bool()> &serve) {
  Clock::time_point deadline = Clock::now() + command.span();
  while (serve() && Clock::now() < deadline && !script.over())
    waker.wait_until(std::min(deadline, Clock::now() + kIdlePoll), seen);
}

}  // namespace platform::headless
