#include "platform/headless/script_keeper.h"

#include "platform/process.h"

namespace platform::headless {

ScriptKeeper::ScriptKeeper(Script &script, ErrorStream &errors, LoggedText &logged, Waker &waker)
    : script_(script), errors_(errors), logged_(logged), waker_(waker), thread_([this] { run(); }) {}

void ScriptKeeper::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  stop_changed_.notify_all();
  if (thread_.joinable())
    thread_.join();
}

bool ScriptKeeper::take_for_ui(std::optional<Command> &command) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (keeper_has_script_)
    return false;
  command = script_.next();
  if (command) {
    ui_in_command_ = true;
    command_taken_ = Clock::now();
  }
  return true;
}

void ScriptKeeper::beat() {
  std::lock_guard<std::mutex> lock(mutex_);
  ui_in_command_ = false;
}

bool ScriptKeeper::stopping() {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopping_;
}

bool ScriptKeeper::ui_held_locked() const {
  return ui_in_command_ && Clock::now() - command_taken_ >= kHeldAfter;
}

void ScriptKeeper::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_changed_.wait_for(lock, kIdlePoll, [this] { return stopping_; })) {
    lock.unlock();
    // Once closing has begun, by whatever asked for it, it is bounded in
    // time already and the script's remaining lines are not run.
    if (!platform::close_started() && (take_over() || !hand_back()))
      keep_going();
    lock.lock();
  }
}

// True when the keeper took the script just now.
bool ScriptKeeper::take_over() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (keeper_has_script_ || !ui_held_locked())
      return false;
    keeper_has_script_ = true;
  }
  blocked_until_.reset();
  errors_.line("headless: the user-interface thread has not come back from a call for " +
               std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kHeldAfter).count()) +
               " s; the script goes on without it as far as it can\n");
  return true;
}

// True when the UI thread has the script (again).
bool ScriptKeeper::hand_back() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (keeper_has_script_ && !ui_in_command_) {
    keeper_has_script_ = false;
    blocked_until_.reset();
  }
  return !keeper_has_script_;
}

// One step of the script without the UI thread.
void ScriptKeeper::keep_going() {
  auto go_on = [this] { return !stopping() && !platform::close_started(); };
  std::optional<Command> next = script_.peek();
  if (!next) {
    if (script_.over())
      begin_closing("the script is over");
  } else if (next->action == Action::Wait) {
    run_wait(*script_.next(), script_, logged_, errors_, waker_, seen_, go_on);
  } else if (next->action == Action::Sleep) {
    run_sleep(*script_.next(), script_, waker_, seen_, go_on);
  } else if (is_close(*next)) {
    begin_closing("line " + std::to_string(next->line) + " closes");
  } else {
    wait_for_ui();
  }
}

// The next command needs the UI thread. It is left for it, but not for
// longer than the first wait after it would wait, nor past a close.
void ScriptKeeper::wait_for_ui() {
  std::optional<Command> bound = script_.next_wait_or_close();
  if (!bound) {
    if (script_.source_ended())
      begin_closing("the script ends");
    return;
  }
  if (is_close(*bound)) {
    begin_closing("line " + std::to_string(bound->line) + " closes");
    return;
  }
  if (!blocked_until_)
    blocked_until_ = Clock::now() + bound->span();
  if (Clock::now() < *blocked_until_)
    return;
  std::optional<Command> waiting = script_.peek();
  std::string why = "line " + std::to_string(waiting ? waiting->line : bound->line) +
                    " was never run: the user-interface thread did not come back from a call";
  script_.fail(bound->line, wait_timeout_report(*bound, logged_, why), kExitWaitTimeout);
  errors_.end_line();
}

// Closing is what the script asks for next; with the UI thread held only
// the close deadline can bring it about.
void ScriptKeeper::begin_closing(const std::string &why) {
  if (closing_begun_)
    return;
  closing_begun_ = true;
  errors_.line("headless: " + why + " while the user-interface thread is held: closing, within " +
               std::to_string(kCloseDeadlineMs / 1000) + " s\n");
  platform::arm_close_watchdog();
}

}  // namespace platform::headless
