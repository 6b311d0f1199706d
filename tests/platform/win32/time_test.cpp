/*
 * Tests the Win32 time functions against the C library. The tick counts and the performance
 * counter must never go back, and GetTickCount must be the low 32 bits of GetTickCount64. The
 * counter must tick in nanoseconds, and Sleep must wait at least its time. GetSystemTime and
 * GetLocalTime must agree with time() in UTC and in a set time zone.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "win32/win32.h"

namespace {

TEST(Time, CountersNeverGoBackwards) {
  ULONGLONG lastTick = GetTickCount64();
  LARGE_INTEGER lastCounter{};
  ASSERT_TRUE(QueryPerformanceCounter(&lastCounter));
  for (int i = 0; i < 10000; ++i) {
    ULONGLONG tick = GetTickCount64();
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    ASSERT_GE(tick, lastTick);
    ASSERT_GE(counter.QuadPart, lastCounter.QuadPart);
    lastTick = tick;
    lastCounter = counter;
  }
}

TEST(Time, TickCountIsLow32BitsOfTickCount64) {
  ULONGLONG before = GetTickCount64();
  DWORD tick = GetTickCount();
  ULONGLONG after = GetTickCount64();
  // Modular arithmetic keeps the check right across a 2^32 wrap.
  EXPECT_LE(static_cast<DWORD>(tick - static_cast<DWORD>(before)), static_cast<DWORD>(after - before));
}

TEST(Time, PerformanceCounterCountsNanoseconds) {
  LARGE_INTEGER frequency{};
  ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
  // A frequency of 10^9 per second means each counter step is one nanosecond.
  EXPECT_EQ(frequency.QuadPart, 1000000000);
  EXPECT_FALSE(QueryPerformanceCounter(nullptr));
  EXPECT_FALSE(QueryPerformanceFrequency(nullptr));
}

TEST(Time, SleepLastsAtLeastTheRequestedTime) {
  LARGE_INTEGER before{}, after{};
  ULONGLONG tickBefore = GetTickCount64();
  QueryPerformanceCounter(&before);
  Sleep(3);
  QueryPerformanceCounter(&after);
  // At that frequency, 3 ms is 3000000 counter steps.
  EXPECT_GE(after.QuadPart - before.QuadPart, 3000000);
  EXPECT_GE(GetTickCount64() - tickBefore, 3u);
  Sleep(0);
}

// Converts the fields to seconds since the epoch as UTC, dropping milliseconds. timegm reads the
// fields as UTC whatever TZ is set to.
time_t FromSystemTime(const SYSTEMTIME& st) {
  struct tm tm {};
  tm.tm_year = st.wYear - 1900;
  tm.tm_mon = st.wMonth - 1;
  tm.tm_mday = st.wDay;
  tm.tm_hour = st.wHour;
  tm.tm_min = st.wMinute;
  tm.tm_sec = st.wSecond;
  return timegm(&tm);
}

// wDayOfWeek and tm_wday both count from Sunday as 0, so the two compare directly.
int WeekDay(const SYSTEMTIME& st) {
  time_t t = FromSystemTime(st);
  struct tm tm {};
  gmtime_r(&t, &tm);
  return tm.tm_wday;
}

TEST(Time, SystemTimeIsUtcWallClock) {
  time_t before = time(nullptr);
  SYSTEMTIME st{};
  GetSystemTime(&st);
  time_t after = time(nullptr);
  time_t read = FromSystemTime(st);
  // FromSystemTime drops milliseconds, so the read second falls between the two time() calls.
  EXPECT_GE(read, before);
  EXPECT_LE(read, after);
  EXPECT_EQ(st.wDayOfWeek, WeekDay(st));
  EXPECT_LT(st.wMilliseconds, 1000);
}

TEST(Time, LocalTimeFollowsTheTimeZone) {
  // Five hours east of UTC, without daylight saving.
  setenv("TZ", "XYZ-5", 1);
  // POSIX TZ offsets are negated, so XYZ-5 is UTC+5. tzset applies the new TZ before GetLocalTime
  // reads it.
  tzset();
  time_t before = time(nullptr);
  SYSTEMTIME st{};
  GetLocalTime(&st);
  time_t after = time(nullptr);
  // Subtracting 5 * 3600 seconds turns the local fields back into UTC seconds for the comparison
  // with time().
  time_t read = FromSystemTime(st) - 5 * 3600;
  EXPECT_GE(read, before);
  EXPECT_LE(read, after);
  EXPECT_EQ(st.wDayOfWeek, WeekDay(st));
}

}  // namespace
