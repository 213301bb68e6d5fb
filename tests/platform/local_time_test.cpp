#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>

#include "platform/winapi.h"

namespace {

TEST(LocalTime, FieldsAreInRangeAndAgreeWithTheClock) {
  time_t before = time(nullptr);
  SYSTEMTIME now;
  GetLocalTime(&now);
  time_t after = time(nullptr);

  EXPECT_GE(now.wYear, 2020);
  EXPECT_TRUE(now.wMonth >= 1 && now.wMonth <= 12);
  EXPECT_TRUE(now.wDay >= 1 && now.wDay <= 31);
  EXPECT_LE(now.wDayOfWeek, 6);
  EXPECT_LE(now.wHour, 23);
  EXPECT_LE(now.wMinute, 59);
  EXPECT_LE(now.wSecond, 60);
  EXPECT_LE(now.wMilliseconds, 999);

  struct tm fields = {};
  fields.tm_year = now.wYear - 1900;
  fields.tm_mon = now.wMonth - 1;
  fields.tm_mday = now.wDay;
  fields.tm_hour = now.wHour;
  fields.tm_min = now.wMinute;
  fields.tm_sec = now.wSecond;
  fields.tm_isdst = -1;
  time_t rebuilt = mktime(&fields);
  EXPECT_GE(rebuilt, before) << "local time, not UTC or another zone";
  // time() may read a coarse clock that lags a precise one by a tick, so at
  // a second's turn the precise local time can be one second ahead of it.
  EXPECT_LE(rebuilt, after + 1);
  EXPECT_EQ(fields.tm_wday, now.wDayOfWeek) << "0 is Sunday";
}

TEST(LocalTime, FollowsTheTimeZone) {
  const char *saved = getenv("TZ");
  std::string restore = saved ? saved : "";
  setenv("TZ", "UTC-5", 1);  // POSIX sign: five hours east of UTC
  tzset();
  time_t before = time(nullptr);
  SYSTEMTIME now;
  GetLocalTime(&now);
  struct tm utc;
  gmtime_r(&before, &utc);
  if (saved)
    setenv("TZ", restore.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
  int utc_minutes = utc.tm_hour * 60 + utc.tm_min;
  int local_minutes = now.wHour * 60 + now.wMinute;
  int shift = ((local_minutes - utc_minutes) % 1440 + 1440) % 1440;
  EXPECT_TRUE(shift == 300 || shift == 301) << shift;
}

}  // namespace
