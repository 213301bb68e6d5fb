// The thread PC/SC calls run on: a call that does not come back holds no
// caller past its time-out, nor closing, nor the calls queued behind it once
// it is back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "libs/pcsc/service_calls.h"

namespace {

using emv::pcsc::ServiceCalls;
using Outcome = ServiceCalls::Outcome;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// What "at once" means in these tests: far below the bounds of the calls,
// with room for a loaded machine and the sanitizers.
constexpr auto at_once = std::chrono::milliseconds(300);

// Stands for a service that hangs until let go; after five seconds in any
// case, so that a fault fails a test rather than hanging it.
class Hang {
 public:
  void operator()() {
    std::unique_lock lock(mutex_);
    released_.wait_for(lock, std::chrono::seconds(5), [this] { return free_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    free_ = true;
    released_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool free_ = false;
};

template <typename Call>
Clock::duration time_of(Call call) {
  const auto start = Clock::now();
  call();
  return Clock::now() - start;
}

TEST(ServiceCalls, HungCallHoldsItsCallerForItsTimeOutOnlyAndTheRestNotAtAll) {
  ServiceCalls calls;
  auto hang = std::make_shared<Hang>();
  auto order = std::make_shared<std::string>();  // written on the calls' thread only

  Outcome outcome{};
  EXPECT_LT(time_of([&] { outcome = calls.run([hang, order] { (*hang)(); *order += "hung "; }, 100ms); }), 500ms);
  EXPECT_EQ(outcome, Outcome::timed_out);
  EXPECT_LT(time_of([&] { outcome = calls.run([order] { *order += "refused "; }, 2s); }), at_once);
  EXPECT_EQ(outcome, Outcome::refused);
  calls.post([order] { *order += "posted "; });

  hang->release();
  // Once the hung call is back, calls are taken again, after the posted one.
  const auto deadline = Clock::now() + 2s;
  while ((outcome = calls.run([order] { *order += "next"; }, 1s)) == Outcome::refused && Clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(outcome, Outcome::done);
  EXPECT_EQ(*order, "hung posted next");
}

// Closing from another thread ends the wait of a call in progress at once.
TEST(ServiceCalls, GivingUpEndsAWaitAtOnce) {
  ServiceCalls calls;
  auto hang = std::make_shared<Hang>();
  std::atomic<bool> give_up{false};
  Outcome outcome{};
  Clock::time_point returned;
  std::thread caller([&] {
    outcome = calls.run([hang] { (*hang)(); }, 10s, &give_up);
    returned = Clock::now();
  });
  std::this_thread::sleep_for(100ms);
  const auto asked = Clock::now();
  give_up = true;
  calls.wake_waiters();
  caller.join();
  EXPECT_EQ(outcome, Outcome::abandoned);
  EXPECT_LT(returned - asked, at_once);
  hang->release();
}

// A library being unloaded or a process ending must not wait for a service
// that hangs; calls merely queued still get their chance.
TEST(ServiceCalls, EndingWaitsForQueuedCallsButNotForAHungOne) {
  auto ran = std::make_shared<std::atomic<bool>>(false);
  {
    ServiceCalls calls;
    calls.post([ran] {
      std::this_thread::sleep_for(50ms);
      *ran = true;
    });
  }
  EXPECT_TRUE(*ran);

  auto hang = std::make_shared<Hang>();
  auto calls = std::make_unique<ServiceCalls>();
  ASSERT_EQ(calls->run([hang] { (*hang)(); }, 50ms), Outcome::timed_out);
  calls->post([ran] { *ran = false; });
  EXPECT_LT(time_of([&] { calls.reset(); }), at_once);
  // The thread left behind finishes its calls once the service is back.
  hang->release();
  const auto deadline = Clock::now() + 2s;
  while (*ran && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(*ran);
}

}  // namespace
