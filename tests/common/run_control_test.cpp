// The stop request that cuts the worker's waits short.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/run_control.h"

namespace {

using Clock = std::chrono::steady_clock;

long Elapsed_Ms(Clock::time_point since) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

TEST(RunControl, SleepRunsItsTimeUnlessStopped) {
  RunControl_Init();
  RunControl_Reset();
  EXPECT_FALSE(RunControl_StopRequested());
  auto start = Clock::now();
  EXPECT_TRUE(RunControl_Sleep(100));
  EXPECT_GE(Elapsed_Ms(start), 90);

  std::thread stopper([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    RunControl_RequestStop();
  });
  start = Clock::now();
  EXPECT_FALSE(RunControl_Sleep(5000));
  EXPECT_LT(Elapsed_Ms(start), 2000);
  stopper.join();

  // The request stays until reset: every later wait ends at once.
  EXPECT_TRUE(RunControl_StopRequested());
  EXPECT_FALSE(RunControl_Sleep(5000));
  RunControl_Reset();
  EXPECT_FALSE(RunControl_StopRequested());
  EXPECT_TRUE(RunControl_Sleep(1));
}

}  // namespace
