// Event creation for a run: unique names from the local time, and the state
// the platform is asked for.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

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

namespace {

// Every name Create_UniqueEvent may give from now until `span` later: the
// time text of each millisecond, as another program's events might hold.
// Begun early enough in a minute that the span stays inside it.
std::vector<HANDLE> Hold_NamesAhead(const char *prefix, int span_ms) {
  std::vector<HANDLE> held;
  SYSTEMTIME now;
  for (GetLocalTime(&now); now.wSecond * 1000 + now.wMilliseconds + span_ms >= 59000; GetLocalTime(&now)) Sleep(100);
  for (int ms = 0; ms < span_ms; ++ms) {
    SYSTEMTIME t = now;
    int total = t.wSecond * 1000 + t.wMilliseconds + ms;
    t.wSecond = static_cast<WORD>(total / 1000 % 60);
    t.wMilliseconds = static_cast<WORD>(total % 1000);
    char name[128];
    snprintf(name, sizeof name, "%s%d%d%d%d%d%d%d", prefix, t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond,
             t.wMilliseconds);
    held.push_back(CreateEventA(nullptr, TRUE, TRUE, name));
  }
  return held;
}

TEST(RunEvent, NeverSharesAnEventThatHoldsItsName) {
  // Signalled, as another console's event after its operator confirmed.
  std::vector<HANDLE> others = Hold_NamesAhead("hEvent_GetAmount", 1500);
  HANDLE own = Create_RunEvent("hEvent_GetAmount");
  ASSERT_NE(own, nullptr);
  EXPECT_STREQ(GetEventName(own), "") << "its time name was held, so the run's event has none";
  EXPECT_EQ(WaitForSingleObject(own, 0), WAIT_TIMEOUT) << "the run's event starts unsignalled";
  for (HANDLE other : others) {
    ASSERT_EQ(WaitForSingleObject(other, 0), WAIT_OBJECT_0) << "the run reset another's event";
    SetEvent(other);
  }
  EXPECT_EQ(WaitForSingleObject(own, 0), WAIT_TIMEOUT) << "another's operator released this run's wait";
  CloseHandle(own);
  for (HANDLE other : others) CloseHandle(other);
}

TEST(RunEvent, KeepsItsTimeNameWhenNoneHoldsIt) {
  HANDLE own = Create_RunEvent("hEvent_GetCryptPin");
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(std::string(GetEventName(own)).rfind("hEvent_GetCryptPin", 0), 0u);
  EXPECT_EQ(WaitForSingleObject(own, 0), WAIT_TIMEOUT);
  CloseHandle(own);
}

}  // namespace
