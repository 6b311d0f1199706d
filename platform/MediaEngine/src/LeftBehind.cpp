#include "mediaengine/LeftBehind.h"

#include <dlfcn.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <type_traits>
#include <vector>

#include "Log.h"
#include "win32/ThreadSafety.h"

namespace mediaengine {
namespace {

using Clock = std::chrono::steady_clock;

// Trivially destroyed, so still a lock for a thread that ends after the
// exit-time destructors ran (one stuck past the exit's wait).
vornic::Mutex registryLock;
static_assert(std::is_trivially_destructible<vornic::Mutex>::value, "no exit-time destructor");

struct Tracked {
  bool leftBehind = false;
  std::string what;
};

// Never destroyed, for the same reason.
struct Registry {
  std::condition_variable ended;  // a tracked thread ended
  std::map<uint64_t, Tracked> threads VORNIC_GUARDED_BY(registryLock);  // running ones
  uint64_t lastId VORNIC_GUARDED_BY(registryLock) = 0;
  uint64_t opened VORNIC_GUARDED_BY(registryLock) = 0;  // outputs opened so far
  bool armed VORNIC_GUARDED_BY(registryLock) = false;
  uint64_t openedWhenArmed VORNIC_GUARDED_BY(registryLock) = 0;
  bool exiting VORNIC_GUARDED_BY(registryLock) = false;
  Clock::time_point exitDeadline VORNIC_GUARDED_BY(registryLock);
  bool told VORNIC_GUARDED_BY(registryLock) = false;  // the threads still running were logged
};

Registry& Threads();

// Around a fork: the forking thread holds the registry's lock through it, so
// that the child never inherits it held by a thread it does not have.
void LockForFork() VORNIC_ACQUIRE(registryLock) { registryLock.lock(); }
void UnlockInParent() VORNIC_RELEASE(registryLock) { registryLock.unlock(); }

// In a forked child: every tracked thread is its parent's and does not run
// here, so the child forgets them all; its exit waits for none and names
// none (the exit-time handler is inherited, so it runs, and finds nothing).
// A thread the child leaves behind itself is tracked afresh. The wake is
// made anew as well: a parent's thread that waited on it at the fork would
// otherwise stay a waiter that a wake in the child can never reach.
void ForgetInChild() VORNIC_RELEASE(registryLock) {
  Registry& r = Threads();
  r.threads.clear();
  new (&r.ended) std::condition_variable();
  registryLock.unlock();
}

// Built in the library's own memory, not the heap, so that unloading the
// library (nothing left behind: nothing tracked) leaves nothing allocated.
alignas(Registry) unsigned char storage[sizeof(Registry)];

// Made when the library is loaded, before any of its code can run, and not
// at first use: a fork while another thread was making it would leave the
// child waiting for ever on a construction nobody finishes. The fork
// handlers go with the library when it is unloaded (nothing tracked then)
// and are registered again if it is loaded again.
[[maybe_unused]] const bool registryMade = [] {
  new (storage) Registry();
  pthread_atfork(&LockForFork, &UnlockInParent, &ForgetInChild);
  return true;
}();

Registry& Threads() { return *std::launder(reinterpret_cast<Registry*>(storage)); }

// The tracked thread this one is, 0 for any other: an exit called on a
// thread left behind does not wait for itself.
thread_local uint64_t ownId = 0;

// Whether a thread is left behind; but this one, with butThisOne.
bool AnyLeftBehindLocked(const Registry& r, bool butThisOne) VORNIC_REQUIRES(registryLock) {
  for (const auto& entry : r.threads) {
    if (entry.second.leftBehind && !(butThisOne && entry.first == ownId)) return true;
  }
  return false;
}

// Whether the exit's wait must be registered (again): never yet, or an
// output was opened since, whose libraries may have registered clean-up
// that would otherwise run first.
bool ArmLocked(Registry& r) VORNIC_REQUIRES(registryLock) {
  if (r.armed && r.opened == r.openedWhenArmed) return false;
  r.armed = true;
  r.openedWhenArmed = r.opened;
  return true;
}

// The exit-time handler; registered more than once, it waits once, up to
// one deadline, and logs once.
void WaitAtExit() {
  Registry& r = Threads();
  std::vector<std::string> stillRunning;
  {
    vornic::UniqueLock hold(registryLock);
    if (!r.exiting) {
      r.exiting = true;
      r.exitDeadline = Clock::now() + std::chrono::milliseconds(kExitWaitMs);
    }
    while (AnyLeftBehindLocked(r, true) && r.ended.wait_until(hold.Native(), r.exitDeadline) == std::cv_status::no_timeout) {
    }
    if (r.told) return;
    for (const auto& entry : r.threads) {
      if (entry.second.leftBehind && entry.first != ownId) stillRunning.push_back(entry.second.what);
    }
    r.told = !stillRunning.empty();
  }
  for (const std::string& what : stillRunning) {
    ME_LOG(u"MediaEngine exits with a thread left behind still running after %d ms: %s", kExitWaitMs, what.c_str());
  }
}

void Arm() { std::atexit(&WaitAtExit); }

}  // namespace

void PinThisLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    Dl_info info = {};
    if (dladdr(reinterpret_cast<const void*>(&PinThisLibrary), &info) != 0 && info.dli_fname != nullptr) {
      // The handle is never closed: RTLD_NODELETE keeps the library mapped
      // whatever the host unloads, and its exit-time handlers for the exit.
      dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
  });
}

uint64_t TrackThread() {
  Registry& r = Threads();
  vornic::MutexLock hold(registryLock);
  const uint64_t id = ++r.lastId;
  r.threads.emplace(id, Tracked());
  return id;
}

void LeaveThreadBehind(uint64_t thread, const std::string& what) {
  // Pinned before the wait is registered: a handler of an unloaded library
  // would run at its unload instead.
  PinThisLibrary();
  Registry& r = Threads();
  bool arm = false;
  {
    vornic::MutexLock hold(registryLock);
    const auto it = r.threads.find(thread);
    if (it == r.threads.end()) return;  // ended already
    it->second.leftBehind = true;
    it->second.what = what;
    arm = ArmLocked(r);
  }
  if (arm) Arm();
}

void OutputOpened() {
  Registry& r = Threads();
  bool arm = false;
  {
    vornic::MutexLock hold(registryLock);
    ++r.opened;
    arm = AnyLeftBehindLocked(r, false) && ArmLocked(r);
  }
  if (arm) Arm();
}

ThreadEndMark::ThreadEndMark(uint64_t thread) : thread_(thread) { ownId = thread; }

void ForgetThread(uint64_t thread) {
  Registry& r = Threads();
  vornic::MutexLock hold(registryLock);
  r.threads.erase(thread);
  r.ended.notify_all();
}

ThreadEndMark::~ThreadEndMark() {
  ownId = 0;
  ForgetThread(thread_);
}

}  // namespace mediaengine
