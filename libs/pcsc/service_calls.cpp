#include "libs/pcsc/service_calls.h"

#include <condition_variable>
#include <algorithm>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

namespace emv::pcsc {

namespace {

// How long the destructor lets queued calls (releasing a context, letting a
// card go) finish before leaving them to the process's end.
constexpr auto drain_time = std::chrono::milliseconds(1000);

}  // namespace

// Shared with the thread, which may outlive the object when held up.
struct ServiceCalls::State {
  struct Call {
    uint64_t number;
    std::function<void()> run;
  };

  std::mutex mutex;
  std::condition_variable work;      // the thread waits for calls
  std::condition_variable finished;  // callers wait for theirs
  std::deque<Call> queue;
  uint64_t queued = 0;    // number of the last call queued
  uint64_t done = 0;      // every call up to this number has ended
  uint64_t held_up = 0;   // number of the last call given up on
  bool stopping = false;

  bool held_up_now() const { return done < held_up; }

  uint64_t enqueue(std::function<void()> run) {
    queue.push_back({++queued, std::move(run)});
    work.notify_one();
    return queued;
  }

  void serve() {
    std::unique_lock lock(mutex);
    for (;;) {
      work.wait(lock, [this] { return stopping || !queue.empty(); });
      if (queue.empty()) return;
      Call call = std::move(queue.front());
      queue.pop_front();
      lock.unlock();
      call.run();
      call.run = nullptr;  // what it holds goes before the caller hears of it
      lock.lock();
      done = call.number;
      finished.notify_all();
    }
  }
};

ServiceCalls::ServiceCalls() : state_(std::make_shared<State>()) {
  thread_ = std::thread([state = state_] { state->serve(); });
}

ServiceCalls::~ServiceCalls() {
  std::unique_lock lock(state_->mutex);
  state_->stopping = true;
  state_->work.notify_one();
  const bool drained = !state_->held_up_now() &&
                       state_->finished.wait_for(lock, drain_time, [this] { return state_->done == state_->queued; });
  lock.unlock();
  if (drained)
    thread_.join();
  else
    thread_.detach();
}

ServiceCalls::Outcome ServiceCalls::run(std::function<void()> call, std::chrono::milliseconds timeout,
                                        const std::atomic<bool> *give_up) {
  std::unique_lock lock(state_->mutex);
  if (state_->held_up_now()) return Outcome::refused;
  const uint64_t number = state_->enqueue(std::move(call));
  auto asked_to_give_up = [give_up] { return give_up && give_up->load(); };
  state_->finished.wait_for(lock, timeout, [&] { return state_->done >= number || asked_to_give_up(); });
  if (state_->done >= number) return Outcome::done;
  state_->held_up = std::max(state_->held_up, number);
  return asked_to_give_up() ? Outcome::abandoned : Outcome::timed_out;
}

void ServiceCalls::post(std::function<void()> call) {
  std::lock_guard lock(state_->mutex);
  state_->enqueue(std::move(call));
}

void ServiceCalls::wake_waiters() {
  std::lock_guard lock(state_->mutex);
  state_->finished.notify_all();
}

std::shared_ptr<ServiceCalls> service_calls() {
  static const auto calls = std::make_shared<ServiceCalls>();
  return calls;
}

}  // namespace emv::pcsc
