/*
 * Tests the event, wait, handle, thread and critical-section calls from winapi.h against the
 * Windows behaviour they imitate. Waiters starts threads that block in infinite waits and count
 * how many get through. settle polls that count for about two seconds, so scheduling delays do not
 * fail a test. Fixed 50 ms sleeps give threads time to block before an event is set. Zero-timeout
 * waits read an event's state without blocking. For an auto-reset event, such a wait also consumes
 * the signal.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/winapi.h"

namespace {

using Clock = std::chrono::steady_clock;

// duration_cast truncates, so 149.9 ms reads as 149 and the lower bounds below need the full time.
long long elapsed_ms(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// Polls until the counter reaches at least want, or about two seconds pass.
int settle(const std::atomic<int> &counter, int want) {
  // 200 polls of 10 ms give about two seconds. The loop stops early once want is reached. The last
  // value is returned, so a count above want also shows up in the caller's comparison.
  for (int i = 0; i < 200 && counter.load() < want; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return counter.load();
}

// Threads blocked in an infinite wait on one event, counting as they pass.
struct Waiters {
  // Atomic because every waiter thread increments it.
  std::atomic<int> released{0};
  std::vector<std::thread> threads;

  // Each thread captures this, so a Waiters object must stay in place and call join before it is
  // destroyed. A joinable std::thread that is destroyed calls std::terminate.
  Waiters(HANDLE event, int count) {
    for (int i = 0; i < count; ++i)
      threads.emplace_back([this, event] {
        // Only a successful wait counts; a failed wait leaves the count unchanged.
        if (WaitForSingleObject(event, INFINITE) == WAIT_OBJECT_0)
          ++released;
      });
  }
  void join() {
    for (std::thread &thread : threads)
      thread.join();
  }
};

TEST(ManualResetEvent, StaysSetForEveryWaitUntilReset) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, "manual");
  // Created unset, so the zero-timeout wait must time out.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  ASSERT_TRUE(SetEvent(event));
  // Manual reset: none of the three successful waits clears the event.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  ASSERT_TRUE(ResetEvent(event));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);

  HANDLE initially_set = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  // The event starts set, so even an infinite wait returns at once.
  EXPECT_EQ(WaitForSingleObject(initially_set, INFINITE), WAIT_OBJECT_0);
  // A null name reads back as an empty string.
  EXPECT_STREQ(GetEventName(initially_set), "");
  CloseHandle(initially_set);
  CloseHandle(event);
}

TEST(ManualResetEvent, OneSetReleasesEveryWaiter) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  Waiters waiters(event, 4);
  // Gives all four threads time to block, so that the check after it shows none got through early.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(waiters.released.load(), 0);
  SetEvent(event);
  EXPECT_EQ(settle(waiters.released, 4), 4);
  waiters.join();
  CloseHandle(event);
}

TEST(AutoResetEvent, EachSetReleasesExactlyOneWaiter) {
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  Waiters waiters(event, 3);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // After each set, the loop waits for exactly one more release. It then waits 50 ms longer to
  // catch a second release from the same set.
  for (int want = 1; want <= 3; ++want) {
    SetEvent(event);
    EXPECT_EQ(settle(waiters.released, want), want);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(waiters.released.load(), want) << "a set released more than one waiter";
  }
  waiters.join();
  // By now all three threads have been released and joined.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT) << "the last release consumed the signal";
  CloseHandle(event);
}

TEST(AutoResetEvent, InitialStateIsConsumedByTheFirstWait) {
  HANDLE event = CreateEventA(nullptr, FALSE, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  CloseHandle(event);
}

TEST(Wait, TimesOutAfterAboutTheTimeAsked) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  Clock::time_point start = Clock::now();
  EXPECT_EQ(WaitForSingleObject(event, 150), WAIT_TIMEOUT);
  long long waited = elapsed_ms(start);
  // The lower bound catches an early return. The upper bound of 1000 leaves room for a loaded
  // machine.
  EXPECT_GE(waited, 150);
  EXPECT_LT(waited, 1000);

  start = Clock::now();
  // The same handle may appear twice in the array.
  HANDLE both[] = {event, event};
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 100), WAIT_TIMEOUT);
  EXPECT_GE(elapsed_ms(start), 100);
  CloseHandle(event);
}

TEST(Wait, MultipleObjectsGiveTheLowestSignalledIndex) {
  HANDLE events[3];
  for (HANDLE &event : events)
    event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  // Only events[2] is set, so index 2 is returned (WAIT_OBJECT_0 + 2), and the auto-reset signal
  // is consumed.
  SetEvent(events[2]);
  EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_TIMEOUT) << "auto-reset signal taken";

  SetEvent(events[1]);
  SetEvent(events[2]);
  // Both 1 and 2 are set; the lowest index, 1, wins and only its signal is taken.
  EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForSingleObject(events[2], 0), WAIT_OBJECT_0) << "only the returned one is taken";

  // By this point events[2] has been consumed by the wait on the line just above. Only this later
  // set of events[1] can end the infinite wait, so it must return index 1.
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    SetEvent(events[1]);
  });
  EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
  setter.join();
  for (HANDLE event : events)
    CloseHandle(event);
}

TEST(Handles, InvalidHandlesFailWithoutCrashing) {
  HANDLE closed = CreateEventA(nullptr, TRUE, TRUE, "closed");
  ASSERT_TRUE(CloseHandle(closed));
  // An arbitrary value that CreateEventA never returned.
  HANDLE made_up = reinterpret_cast<HANDLE>(uintptr_t{0x12345678});
  for (HANDLE bad : {HANDLE(nullptr), closed, made_up}) {
    // Labels any failure with the handle value being tried.
    SCOPED_TRACE(reinterpret_cast<uintptr_t>(bad));
    EXPECT_FALSE(SetEvent(bad));
    EXPECT_FALSE(ResetEvent(bad));
    EXPECT_FALSE(CloseHandle(bad));
    EXPECT_EQ(WaitForSingleObject(bad, 0), WAIT_FAILED);
    // An infinite wait on a bad handle must fail at once, not block.
    EXPECT_EQ(WaitForSingleObject(bad, INFINITE), WAIT_FAILED);
    EXPECT_STREQ(GetEventName(bad), "");
  }

  HANDLE good = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  HANDLE with_null[] = {good, nullptr};
  // One null entry fails the whole call, even though good is already set.
  EXPECT_EQ(WaitForMultipleObjects(2, with_null, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForMultipleObjects(1, with_null, TRUE, 0), WAIT_FAILED) << "wait_all is not supported";
  EXPECT_EQ(WaitForMultipleObjects(0, with_null, FALSE, 0), WAIT_FAILED);
  // A null array fails rather than being read.
  EXPECT_EQ(WaitForMultipleObjects(1, nullptr, FALSE, 0), WAIT_FAILED);
  CloseHandle(good);
}

TEST(Handles, EventKeepsItsName) {
  // Blanks, colons and dots are kept as given.
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, "hEvent_GetAmount 13:45:01.250");
  EXPECT_STREQ(GetEventName(event), "hEvent_GetAmount 13:45:01.250");
  CloseHandle(event);
}

// As on Windows: a name held opens the same event, its state and reset mode
// as they are, and says so; once every handle is closed the name is free.
TEST(Handles, ANameHeldOpensThatEvent) {
  HANDLE first = CreateEventA(nullptr, TRUE, FALSE, "shared name");
  EXPECT_EQ(GetLastError(), 0u);
  // Asks for auto reset and set, but gets the first event, which is manual reset and unset.
  HANDLE second = CreateEventA(nullptr, FALSE, TRUE, "shared name");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_TIMEOUT) << "the state is the first's";
  SetEvent(second);
  EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0) << "manual reset, as the first was made";
  HANDLE unnamed = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  EXPECT_EQ(GetLastError(), 0u) << "unnamed events are never shared";
  CloseHandle(first);
  CloseHandle(second);
  // Both handles to the name are closed, so this creates a new, unset event without
  // ERROR_ALREADY_EXISTS.
  HANDLE again = CreateEventA(nullptr, TRUE, FALSE, "shared name");
  EXPECT_EQ(GetLastError(), 0u);
  EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_TIMEOUT);
  CloseHandle(again);
  CloseHandle(unnamed);
}

// Takes the test's two-handle array: it waits on the first handle and then sets the second. The
// array lives on the test's stack, so each test waits for the thread before returning.
DWORD wait_for_gate(LPVOID parameter) {
  HANDLE *gate_and_done = static_cast<HANDLE *>(parameter);
  WaitForSingleObject(gate_and_done[0], INFINITE);
  SetEvent(gate_and_done[1]);
  return 0;
}

TEST(Thread, HandleIsSignalledWhenTheThreadEnds) {
  HANDLE gate_and_done[] = {CreateEventA(nullptr, TRUE, FALSE, nullptr), CreateEventA(nullptr, TRUE, FALSE, nullptr)};
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, wait_for_gate, gate_and_done, 0, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_NE(id, 0u);
  // The thread is blocked at the gate, so its handle is not yet signalled.
  EXPECT_EQ(WaitForSingleObject(thread, 50), WAIT_TIMEOUT);
  EXPECT_FALSE(SetEvent(thread)) << "a thread is not an event";
  SetEvent(gate_and_done[0]);
  EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0) << "an ended thread stays signalled";
  EXPECT_TRUE(CloseHandle(thread));
  CloseHandle(gate_and_done[0]);
  CloseHandle(gate_and_done[1]);
}

TEST(Thread, ClosingTheHandleNeitherWaitsNorStopsTheThread) {
  HANDLE gate_and_done[] = {CreateEventA(nullptr, TRUE, FALSE, nullptr), CreateEventA(nullptr, TRUE, FALSE, nullptr)};
  // Asks for a 64 KiB stack; a null id pointer is accepted.
  HANDLE thread = CreateThread(nullptr, 64 * 1024, wait_for_gate, gate_and_done, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  ASSERT_TRUE(CloseHandle(thread));  // returns although the thread is blocked
  // The handle is closed, so waiting on it fails even though the thread still runs.
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_FAILED);
  SetEvent(gate_and_done[0]);
  EXPECT_EQ(WaitForSingleObject(gate_and_done[1], 5000), WAIT_OBJECT_0) << "the thread ran on to its end";
  CloseHandle(gate_and_done[0]);
  CloseHandle(gate_and_done[1]);
}

TEST(CriticalSection, IsRecursiveAndExcludesOtherThreads) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  // Entering twice on the same thread must not deadlock; each enter needs its own leave.
  EnterCriticalSection(&section);
  EnterCriticalSection(&section);
  LeaveCriticalSection(&section);
  LeaveCriticalSection(&section);

  long counter = 0;  // plain on purpose: only the section keeps it whole
  auto add = [&] {
    for (int i = 0; i < 20000; ++i) {
      EnterCriticalSection(&section);
      ++counter;
      LeaveCriticalSection(&section);
    }
  };
  std::thread other(add);
  add();
  other.join();
  // 20000 increments from each of two threads; any lost update would give less than 40000.
  EXPECT_EQ(counter, 40000);
  DeleteCriticalSection(&section);
}

}  // namespace
