// Event creation for a run: unique names from the local time, and the state
// the platform is asked for.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>

#include "transaction/transaction.h"

namespace {

// The name's time text up to the minute; seconds and milliseconds follow.
std::string Name_UpToMinute(const char *prefix, const SYSTEMTIME &t) {
  char text[64];
  snprintf(text, sizeof text, "%s%d%d%d%d%d", prefix, t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute);
  return text;
}

TEST(UniqueEvent, NameIsThePrefixAndTheLocalTimeDigits) {
  SYSTEMTIME before, after;
  GetLocalTime(&before);
  HANDLE event = Create_UniqueEvent(nullptr, TRUE, TRUE, "hEvent_GetAmount");
  GetLocalTime(&after);
  ASSERT_NE(event, nullptr);
  std::string name = GetEventName(event);
  std::string early = Name_UpToMinute("hEvent_GetAmount", before);
  std::string late = Name_UpToMinute("hEvent_GetAmount", after);
  std::string head = name.rfind(early, 0) == 0 ? early : late;
  ASSERT_EQ(name.rfind(head, 0), 0u) << name;
  std::string seconds_and_ms = name.substr(head.size());
  // Second (1-2 digits) and milliseconds (1-3 digits), no separators.
  EXPECT_GE(seconds_and_ms.size(), 2u) << name;
  EXPECT_LE(seconds_and_ms.size(), 5u) << name;
  for (char c : seconds_and_ms) EXPECT_TRUE(isdigit(static_cast<unsigned char>(c))) << name;
  CloseHandle(event);
}

TEST(UniqueEvent, StateAndResetModeAreTheCallers) {
  HANDLE manual = Create_UniqueEvent(nullptr, TRUE, TRUE, "m");
  HANDLE automatic = Create_UniqueEvent(nullptr, FALSE, FALSE, "a");
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0) << "manual reset stays set";
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);
  SetEvent(automatic);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT) << "auto reset";
  CloseHandle(manual);
  CloseHandle(automatic);
}

}  // namespace
