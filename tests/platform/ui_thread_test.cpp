#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/ui_thread.h"
#include "platform/winapi.h"

namespace {

using Clock = std::chrono::steady_clock;

long long ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// What a worker's control-text call does: hand work to the UI thread and
// wait until it has run.
struct HandOff {
  HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::string text;
  bool ran_on_ui = false;
  Clock::time_point posted, ran;
  ~HandOff() { CloseHandle(done); }
};

DWORD post_and_wait(LPVOID parameter) {
  HandOff *hand_off = static_cast<HandOff *>(parameter);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  hand_off->posted = Clock::now();
  platform::ui_post([hand_off] {
    hand_off->ran = Clock::now();
    hand_off->ran_on_ui = platform::ui_is_thread();
    hand_off->text = "from the worker";
    SetEvent(hand_off->done);
  });
  WaitForSingleObject(hand_off->done, INFINITE);
  return 0;
}

class UiThreadTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::ui_set_thread(); }
};

// The UI thread waits for a worker that waits for the UI thread: the wait
// must run the worker's posted work or both hang for ever.
TEST_F(UiThreadTest, WaitOnTheUiThreadRunsPostedWork) {
  HandOff hand_off;
  HANDLE worker = CreateThread(nullptr, 0, post_and_wait, &hand_off, 0, nullptr);
  ASSERT_NE(worker, nullptr);
  ASSERT_EQ(WaitForSingleObject(worker, 5000), WAIT_OBJECT_0) << "deadlock: posted work was not served";
  EXPECT_EQ(hand_off.text, "from the worker");
  EXPECT_TRUE(hand_off.ran_on_ui);
  CloseHandle(worker);
}

TEST_F(UiThreadTest, WaitsWakeForPostedWorkAtOnce) {
  HandOff hand_off;
  HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE worker = CreateThread(nullptr, 0, post_and_wait, &hand_off, 0, nullptr);
  HANDLE handles[] = {never};
  EXPECT_EQ(WaitForMultipleObjects(1, handles, FALSE, 600), WAIT_TIMEOUT);
  EXPECT_EQ(hand_off.text, "from the worker");
  EXPECT_LT(ms_between(hand_off.posted, hand_off.ran), 200) << "work waited for the end of the wait";
  WaitForSingleObject(worker, INFINITE);
  CloseHandle(worker);
  CloseHandle(never);
}

TEST_F(UiThreadTest, SleepServesPostedWorkAndStillSleepsItsTime) {
  HandOff hand_off;
  HANDLE worker = CreateThread(nullptr, 0, post_and_wait, &hand_off, 0, nullptr);
  Clock::time_point start = Clock::now();
  Sleep(400);
  EXPECT_GE(ms_between(start, Clock::now()), 400);
  EXPECT_EQ(hand_off.text, "from the worker");
  EXPECT_LT(ms_between(hand_off.posted, hand_off.ran), 200);
  WaitForSingleObject(worker, INFINITE);
  CloseHandle(worker);
}

// A Windows UI thread handles the messages sent to it when it checks its
// queue; here that check runs the work handed to the UI thread, and only
// there, and finds no message.
TEST_F(UiThreadTest, MessageCheckRunsPostedWorkOnTheUiThreadOnly) {
  bool ran = false;
  platform::ui_post([&ran] { ran = true; });
  MSG message;
  std::thread other([&message] { EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE)); });
  other.join();
  EXPECT_FALSE(ran) << "ran off the UI thread";
  EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_TRUE(ran);
  platform::ui_run_pending();  // nothing of this test left queued, whatever failed
}

TEST_F(UiThreadTest, PostWakesTheBackendAndRunPendingRunsInOrder) {
  std::atomic<int> wakeups{0};
  platform::ui_set_wakeup([&] { ++wakeups; });
  std::string order;
  std::thread poster([&] {
    platform::ui_post([&] { order += "a"; });
    platform::ui_post([&] { order += "b"; });
  });
  poster.join();
  EXPECT_EQ(wakeups.load(), 2);
  EXPECT_EQ(order, "") << "nothing runs before the UI thread asks";
  platform::ui_run_pending();
  EXPECT_EQ(order, "ab");
  platform::ui_run_pending();
  EXPECT_EQ(order, "ab");
  platform::ui_set_wakeup(nullptr);
}

// Work posted before the backend set its wake-up (a close signal during
// start-up) must wake it as soon as it does, not wait for the next post.
TEST_F(UiThreadTest, WakeUpSetLateIsCalledForWorkAlreadyPosted) {
  std::atomic<int> wakeups{0};
  platform::ui_set_wakeup(nullptr);
  platform::ui_run_pending();
  std::thread([] { platform::ui_post([] {}); }).join();
  platform::ui_set_wakeup([&] { ++wakeups; });
  EXPECT_EQ(wakeups.load(), 1);
  platform::ui_run_pending();
  platform::ui_set_wakeup([&] { ++wakeups; });
  EXPECT_EQ(wakeups.load(), 1) << "nothing was waiting";
  platform::ui_set_wakeup(nullptr);
}

TEST(UiThread, OtherThreadsAreNotTheUiThreadAndDoNotServeIt) {
  platform::ui_set_thread();
  bool worker_is_ui = true;
  std::thread([&] { worker_is_ui = platform::ui_is_thread(); }).join();
  EXPECT_TRUE(platform::ui_is_thread());
  EXPECT_FALSE(worker_is_ui);

  bool ran = false;
  platform::ui_post([&] { ran = true; });
  std::thread([] { Sleep(20); }).join();
  EXPECT_FALSE(ran) << "a worker's sleep ran UI work";
  platform::ui_run_pending();
  EXPECT_TRUE(ran);
}

}  // namespace
