// Ending the process when its UI cannot: the close deadline and the end at
// once, which writes what can still be written and skips the finalizers.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "platform/process.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// Long enough for a pane file and a flush; a blocked pipe or a hung file
// system must not hold the end for longer.
constexpr auto kLastWordsLimit = std::chrono::seconds(2);

std::atomic<int> exit_status{0};

std::mutex writer_mutex;
std::function<bool()> final_writer;  // guarded by writer_mutex

struct Watchdog {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<Clock::time_point> deadline;
  bool enabled = false;
  bool thread_started = false;
};

// Never destroyed: its thread outlives main.
Watchdog &watchdog() {
  static Watchdog *state = new Watchdog;
  return *state;
}

// Runs work on a thread of its own and waits up to limit for it; the work
// may go on after a time-out, the process is about to end anyway.
bool run_bounded(const std::function<void()> &work, Clock::duration limit) {
  struct Done {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
  };
  auto done = std::make_shared<Done>();
  try {
    std::thread([done, work] {
      work();
      std::lock_guard<std::mutex> lock(done->mutex);
      done->done = true;
      done->changed.notify_all();
    }).detach();
  } catch (const std::system_error &) {
    work();  // no thread to spare: unbounded, but done
    return true;
  }
  std::unique_lock<std::mutex> lock(done->mutex);
  return done->changed.wait_for(lock, limit, [&] { return done->done; });
}

bool write_final() {
  std::function<bool()> write;
  {
    std::lock_guard<std::mutex> lock(writer_mutex);
    write.swap(final_writer);
  }
  return !write || write();
}

void watch_deadline() {
  Watchdog &w = watchdog();
  std::unique_lock<std::mutex> lock(w.mutex);
  for (;;) {
    if (!w.deadline) {
      w.changed.wait(lock);
    } else if (Clock::now() >= *w.deadline) {
      lock.unlock();
      end_process_forced("closing did not end within " + std::to_string(kCloseDeadlineMs / 1000) + " s");
    } else {
      w.changed.wait_until(lock, *w.deadline);
    }
  }
}

}  // namespace

void note_exit_status(int code) { exit_status = code; }

int noted_exit_status() { return exit_status; }

void set_final_writer(std::function<bool()> write) {
  std::lock_guard<std::mutex> lock(writer_mutex);
  final_writer = std::move(write);
}

void end_process_now(const std::string &why) {
  static std::atomic<bool> ending{false};
  // Two callers at once (the deadline and a signal): the first one ends it.
  if (ending.exchange(true))
    for (;;)
      pause();
  // Not written until the writer says so: it may still hang at the limit.
  auto written = std::make_shared<std::atomic<bool>>(false);
  run_bounded(
      [why, written] {
        *written = write_final();
        std::fprintf(stderr, "%s: the process ends now\n", why.c_str());
        std::fflush(stdout);
        std::fflush(stderr);
      },
      kLastWordsLimit);
  int code = noted_exit_status();
  // A pane file that could not be written must not pass for a clean run.
  if (!*written && code == 0)
    code = 1;
  _exit(code);
}

void end_process_forced(const std::string &why) {
  int noted = 0;
  exit_status.compare_exchange_strong(noted, kExitForcedEnd);
  end_process_now(why);
}

void enable_close_watchdog(bool on) {
  Watchdog &w = watchdog();
  std::lock_guard<std::mutex> lock(w.mutex);
  w.enabled = on;
  if (!on)
    w.deadline.reset();
  w.changed.notify_all();
}

bool arm_close_watchdog() {
  Watchdog &w = watchdog();
  std::lock_guard<std::mutex> lock(w.mutex);
  if (!w.enabled || w.deadline)
    return false;
  w.deadline = Clock::now() + std::chrono::milliseconds(kCloseDeadlineMs);
  if (!w.thread_started) {
    try {
      std::thread(watch_deadline).detach();
      w.thread_started = true;
    } catch (const std::system_error &) {
      // Without a thread there is no deadline; closing still runs.
    }
  }
  w.changed.notify_all();
  return true;
}

void disarm_close_watchdog() {
  Watchdog &w = watchdog();
  std::lock_guard<std::mutex> lock(w.mutex);
  w.deadline.reset();
  w.changed.notify_all();
}

bool close_started() {
  Watchdog &w = watchdog();
  std::lock_guard<std::mutex> lock(w.mutex);
  return w.deadline.has_value();
}

}  // namespace platform
