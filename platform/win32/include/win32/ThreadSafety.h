// Lock annotations that clang's thread-safety analysis checks at compile time
// (-Wthread-safety), and the annotated mutex and scoped locks they need.
//
// Guarantees:
// - With clang, a field marked VORNIC_GUARDED_BY(mu) that is read or written
//   without mu held, a function marked VORNIC_REQUIRES(mu) called without it,
//   or a lock left held at the end of a scope is a compile-time warning (an
//   error with -Werror=thread-safety, as the CI's analysis build has it).
// - With any other compiler the macros expand to nothing and vornic::Mutex is
//   exactly a std::mutex: the annotations cost nothing at run time.
// - vornic::Mutex, vornic::RecursiveMutex, vornic::MutexLock (and
//   RecursiveMutexLock) and vornic::UniqueLock behave as std::mutex,
//   std::recursive_mutex, std::lock_guard and std::unique_lock do; UniqueLock
//   hands its std::unique_lock to a std::condition_variable.
//
// Not guaranteed: the analysis is static and per function. It does not follow
// a lock through a lambda or a condition variable's predicate (write waits as
// `while (!ready) cv.wait(lock.Native());`), it does not know which thread
// runs what (that is OwnerThread's work, in the library), and it checks
// nothing in a gcc build.
#pragma once

#include <mutex>

#include "win32/ThreadAnnotations.h"
#include "win32/win32.h"

namespace vornic {

// A standard mutex (std::mutex, std::recursive_mutex, ...) the analysis
// knows as a lock.
template <class Native>
class VORNIC_CAPABILITY("mutex") BasicMutex {
 public:
  BasicMutex() = default;
  BasicMutex(const BasicMutex&) = delete;
  BasicMutex& operator=(const BasicMutex&) = delete;

  void lock() VORNIC_ACQUIRE() { mu_.lock(); }
  void unlock() VORNIC_RELEASE() { mu_.unlock(); }
  bool try_lock() VORNIC_TRY_ACQUIRE(true) { return mu_.try_lock(); }

  // The standard mutex itself, for UniqueLock and for a wrapper's own kind
  // of attempt; not for locking it directly, which the analysis would not
  // see.
  Native& NativeHandle() { return mu_; }

 private:
  Native mu_;
};

using Mutex = BasicMutex<std::mutex>;
// The analysis sees a second lock() in one function as an error, but not one
// taken again through a call, which is what the recursion is for.
using RecursiveMutex = BasicMutex<std::recursive_mutex>;

// Holds a Mutex (or a RecursiveMutex) for its scope, as std::lock_guard does.
template <class Lockable>
class VORNIC_SCOPED_CAPABILITY ScopedLock {
 public:
  explicit ScopedLock(Lockable& mu) VORNIC_ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~ScopedLock() VORNIC_RELEASE() { mu_.unlock(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  Lockable& mu_;
};
using MutexLock = ScopedLock<Mutex>;
using RecursiveMutexLock = ScopedLock<RecursiveMutex>;

// Holds a critical section for its scope: entered on construction, left on
// destruction.
class VORNIC_SCOPED_CAPABILITY CriticalSectionLock {
 public:
  explicit CriticalSectionLock(CRITICAL_SECTION& cs) VORNIC_ACQUIRE(cs) : cs_(cs) { EnterCriticalSection(&cs_); }
  ~CriticalSectionLock() VORNIC_RELEASE() { LeaveCriticalSection(&cs_); }
  CriticalSectionLock(const CriticalSectionLock&) = delete;
  CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

 private:
  CRITICAL_SECTION& cs_;
};

// Holds a Mutex for its scope and may let it go and take it again in between,
// as std::unique_lock does; Native() is what a std::condition_variable waits
// on (the wait gives the lock back before it returns).
class VORNIC_SCOPED_CAPABILITY UniqueLock {
 public:
  explicit UniqueLock(Mutex& mu) VORNIC_ACQUIRE(mu) : lock_(mu.NativeHandle()) {}
  ~UniqueLock() VORNIC_RELEASE() {}
  UniqueLock(const UniqueLock&) = delete;
  UniqueLock& operator=(const UniqueLock&) = delete;

  void Unlock() VORNIC_RELEASE() { lock_.unlock(); }
  void Lock() VORNIC_ACQUIRE() { lock_.lock(); }
  std::unique_lock<std::mutex>& Native() { return lock_; }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace vornic
