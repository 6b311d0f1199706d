/*
 * Tests the Win32 thread layer. Process and thread ids must be the kernel's pid and tid, and a
 * CRITICAL_SECTION must be recursive for its owner and exclusive between threads.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "win32/win32.h"

namespace {

TEST(Threads, IdsAreTheKernelIds) {
  EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
  EXPECT_EQ(GetCurrentThreadId(), static_cast<DWORD>(gettid()));
  DWORD other = 0;
  std::thread([&] { other = GetCurrentThreadId(); }).join();
  EXPECT_NE(other, 0u);
  // gettid gives kernel thread ids, so another thread's id must be non-zero and differ from this
  // one's.
  EXPECT_NE(other, GetCurrentThreadId());
}

TEST(Threads, CriticalSectionIsRecursiveAndReleasedByTheOutermostLeave) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  std::atomic<int> stage{0};
  int seenByOther = -1;
  EnterCriticalSection(&cs);
  EnterCriticalSection(&cs);  // a plain mutex would deadlock here
  std::thread other([&] {
    EnterCriticalSection(&cs);
    seenByOther = stage.load();
    LeaveCriticalSection(&cs);
  });
  stage = 1;
  // The other thread stays blocked while this thread holds the section. The first Leave leaves one
  // entry held, so stage is 2 before the other thread can enter and read it.
  LeaveCriticalSection(&cs);
  std::this_thread::yield();
  stage = 2;
  LeaveCriticalSection(&cs);
  other.join();
  EXPECT_EQ(seenByOther, 2);
  DeleteCriticalSection(&cs);
  // Deleting the section frees its state and clears impl.
  EXPECT_EQ(cs.impl, nullptr);
}

TEST(Threads, CriticalSectionExcludesOtherThreads) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        EnterCriticalSection(&cs);
        // Entering twice per round checks recursion under contention. The counter is read and
        // written in separate steps, so any failure of exclusion would show as a lost update in
        // the final count.
        EnterCriticalSection(&cs);
        long value = counter;
        counter = value + 1;
        LeaveCriticalSection(&cs);
        LeaveCriticalSection(&cs);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter, 4 * 20000);
  DeleteCriticalSection(&cs);
}

}  // namespace
