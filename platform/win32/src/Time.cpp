// Tick counts and the performance counter come from CLOCK_MONOTONIC, which
// never goes back when the wall clock is set; the wall-clock readings come
// from CLOCK_REALTIME.
#include <sched.h>
#include <time.h>

#include <cerrno>

#include "win32/win32.h"

namespace {

struct timespec Now(clockid_t clock) {
  struct timespec ts {};
  clock_gettime(clock, &ts);
  return ts;
}

// Reads CLOCK_REALTIME and splits it with localtime_r or gmtime_r.
void ReadWallClock(SYSTEMTIME* st, struct tm* (*split)(const time_t*, struct tm*)) {
  if (st == nullptr) return;
  struct timespec ts = Now(CLOCK_REALTIME);
  struct tm tm {};
  split(&ts.tv_sec, &tm);
  st->wYear = static_cast<WORD>(tm.tm_year + 1900);
  st->wMonth = static_cast<WORD>(tm.tm_mon + 1);
  st->wDayOfWeek = static_cast<WORD>(tm.tm_wday);  // 0 is Sunday on both sides
  st->wDay = static_cast<WORD>(tm.tm_mday);
  st->wHour = static_cast<WORD>(tm.tm_hour);
  st->wMinute = static_cast<WORD>(tm.tm_min);
  // A leap second (tm_sec 60) has no place in a SYSTEMTIME.
  st->wSecond = static_cast<WORD>(tm.tm_sec > 59 ? 59 : tm.tm_sec);
  st->wMilliseconds = static_cast<WORD>(ts.tv_nsec / 1000000);
}

}  // namespace

extern "C" {

ULONGLONG GetTickCount64(void) {
  struct timespec ts = Now(CLOCK_MONOTONIC);
  return static_cast<ULONGLONG>(ts.tv_sec) * 1000u + static_cast<ULONGLONG>(ts.tv_nsec) / 1000000u;
}

DWORD GetTickCount(void) { return static_cast<DWORD>(GetTickCount64()); }

BOOL QueryPerformanceCounter(LARGE_INTEGER* counter) {
  if (counter == nullptr) return FALSE;
  struct timespec ts = Now(CLOCK_MONOTONIC);
  counter->QuadPart = static_cast<LONGLONG>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  if (frequency == nullptr) return FALSE;
  frequency->QuadPart = 1000000000;
  return TRUE;
}

void GetLocalTime(SYSTEMTIME* st) { ReadWallClock(st, &localtime_r); }

void GetSystemTime(SYSTEMTIME* st) { ReadWallClock(st, &gmtime_r); }

void Sleep(DWORD ms) {
  if (ms == 0) {
    sched_yield();
    return;
  }
  struct timespec left {};
  left.tv_sec = ms / 1000;
  left.tv_nsec = static_cast<long>(ms % 1000) * 1000000;
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // extern "C"
