#include "uzo/UzoLog.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <string>
#include <thread>
#include <tuple>

#include "LogFile.h"
#include "LogWriter.h"
#include "win32/ThreadSafety.h"
#include "win32/win32.h"
#include "win32/win32_window.h"

namespace {

vornic::Mutex g_lock;
UzoLogSink g_sink VORNIC_GUARDED_BY(g_lock) = nullptr;
void* g_context VORNIC_GUARDED_BY(g_lock) = nullptr;

// How often one log point (file, function, line) wrote in its last second,
// and how many records it left out since the last record that counted them.
struct PointRate {
  ULONGLONG secondStart = 0;
  uint32_t written = 0;
  uint64_t leftOut = 0;
  // The point's level and names as of its first record left out, for a
  // count that a flush writes: copies, as the names a record carries may be
  // gone by then (a library unloaded, a name destroyed at exit).
  int32_t level = 0;
  std::u16string file, function;
};
using PointKey = std::tuple<const char16_t*, const char16_t*, int32_t>;

// Never destroyed: threads that outlive main (a stand-in's I/O thread) may
// still log while the process exits.
std::map<PointKey, PointRate>& Rates() VORNIC_REQUIRES(g_lock) {
  static auto* const rates = new std::map<PointKey, PointRate>();
  return *rates;
}

UzoLogEntry EntryOf(const tagLogObj& record, const char16_t* tag) {
  UzoLogEntry e;
  e.level = record.level;
  e.line = record.line;
  e.threadId = record.threadId;
  e.tickCount = record.tickCount;
  e.time = record.time;
  e.perfCounter = record.perfCounter;
  e.file = record.file ? record.file : u"";
  e.function = record.function ? record.function : u"";
  e.tag = tag ? tag : u"";
  e.text = u"";
  return e;
}

// Whether this thread is inside a host's sink call, that is holds g_lock
// through Deliver: a flush or a fork from inside the sink then must not take
// it again.
thread_local bool t_inSink = false;

// A host's sink is called here, on the thread that logs; the default sink's
// line is handed to the writer thread, which alone touches the file. The
// record stands for `records` records: should the writer's queue have no
// room for it, that many are added to the writer's count of what it left
// out (LogWriter.h), so a count of N refused is N records, not one.
void Deliver(const UzoLogEntry& e, uint64_t records) VORNIC_REQUIRES(g_lock) {
  if (g_sink) {
    t_inSink = true;
    g_sink(e, g_context);
    t_inSink = false;
  } else {
    vornic::log::AddLine(vornic::log::FormatLine(e), records);
  }
}

// Hands on the count of the records the point left out, as one record of
// the point (with the names, thread and times of e), and starts the count
// afresh.
void DeliverLeftOutLocked(PointRate& rate, UzoLogEntry e) VORNIC_REQUIRES(g_lock) {
  const std::u16string text = uzo::VFormatW(
      u"%u more records of this log point were left out (at most %u a second are written).",
      uzo::FormatArgs<unsigned long long, unsigned>(static_cast<unsigned long long>(rate.leftOut),
                                                    uzo::kLogRecordsPerPointPerSecond)
          .list());
  e.tag = u"";
  e.text = text.c_str();
  Deliver(e, rate.leftOut);
  rate.leftOut = 0;
}

// Whether the record's log point may write now; writes the count of what it
// left out in its last busy second first, when that second is over.
bool PointMayWrite(const UzoLogEntry& e) VORNIC_REQUIRES(g_lock) {
  const ULONGLONG now = Win32GetQueueClock();
  PointRate& rate = Rates()[PointKey(e.file, e.function, e.line)];
  if (rate.written == 0 || now - rate.secondStart >= 1000) {
    if (rate.leftOut > 0) DeliverLeftOutLocked(rate, e);
    rate.written = 0;
    rate.secondStart = now;
  }
  if (rate.written >= uzo::kLogRecordsPerPointPerSecond) {
    if (rate.leftOut++ == 0) {
      rate.level = e.level;
      rate.file = e.file;
      rate.function = e.function;
    }
    return false;
  }
  ++rate.written;
  return true;
}

// Hands on, at a flush, every count of left-out records that no record of
// its point has carried yet (the point may never write again), each as a
// record of its point made now on this thread. The points keep their rate.
void DeliverEveryLeftOutLocked() VORNIC_REQUIRES(g_lock) {
  for (auto& [point, rate] : Rates()) {
    if (rate.leftOut == 0) continue;
    const tagLogObj record =
        UzoLog_MakeRecord(rate.level, std::get<2>(point), rate.file.c_str(), rate.function.c_str());
    DeliverLeftOutLocked(rate, EntryOf(record, u""));
  }
}

// A fork copies the log's locks as they are, held or not, into a child whose
// only thread is the one that forked: one held by another thread would stay
// held there for good. So the forking thread takes them before the fork, in
// the order every record takes them (g_lock, then the writer's), which
// leaves no other thread inside the log, its rates or its writer's queue
// while the process is copied; the parent and the child give them back. The
// child's first record then starts a writer of its own (LogWriter.h).
// A fork from inside a host's sink finds g_lock held by its own thread,
// which gives it back in parent and child alike once the sink returns, so
// only the writer's lock is taken then. The three handlers of one fork run
// on its thread, so g_forkInSink is that thread's own (two threads may fork
// at once, one of them from inside the sink); the span from the lock taken
// to the lock given back crosses calls, which the analysis cannot follow.
thread_local bool g_forkInSink = false;

void LockLogForFork() VORNIC_NO_THREAD_SAFETY_ANALYSIS {
  g_forkInSink = t_inSink;
  if (!g_forkInSink) g_lock.lock();
  vornic::log::LockForFork();
}

void UnlockLogInParent() VORNIC_NO_THREAD_SAFETY_ANALYSIS {
  vornic::log::UnlockAfterFork();
  if (!g_forkInSink) g_lock.unlock();
}

// The records the parent left out are the parent's to count: the child
// counts only its own.
void UnlockLogInChild() VORNIC_NO_THREAD_SAFETY_ANALYSIS {
  for (auto& entry : Rates()) entry.second.leftOut = 0;
  vornic::log::UnlockAfterFork();
  if (!g_forkInSink) g_lock.unlock();
}

using Clock = std::chrono::steady_clock;

// Takes g_lock once it is free, up to giveUp; false, without it, when it
// was not free by then. It polls: std::mutex has no timed wait, and a timed
// mutex's wait on the steady clock is one ThreadSanitizer does not see.
bool LockBy(Clock::time_point giveUp) VORNIC_TRY_ACQUIRE(true, g_lock) {
  while (!g_lock.try_lock()) {
    if (Clock::now() >= giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// UzoLog_Flush, and the flush at the process's exit (atExit): one bound,
// waitMs, for the wait for g_lock and the writer's together. With the lock,
// every point's count not written yet is handed on; without it by then (a
// thread held inside a host's sink holds it), the counts stay with their
// points for the next flush or record, and the writer is still flushed
// within what is left of the bound, so that a host's sink that never
// returns costs a flush its bound, never the process. At exit no host's
// sink is called (what it needs may be gone) and the lock is waited for
// kExitCountsWaitMs at most. From inside a host's sink the counts wait for
// the next flush: this thread holds the lock they are kept under, and
// handing them on would call the sink inside itself.
bool FlushWithin(uint32_t waitMs, bool atExit) {
  const Clock::time_point start = Clock::now();
  const Clock::time_point giveUp = start + std::chrono::milliseconds(waitMs);
  const Clock::time_point lockGiveUp =
      atExit ? std::min(giveUp, start + std::chrono::milliseconds(vornic::log::kExitCountsWaitMs)) : giveUp;
  bool counted = true;  // false when the counts were left for want of the lock
  if (!t_inSink) {
    if (LockBy(lockGiveUp)) {
      if (!atExit || g_sink == nullptr) DeliverEveryLeftOutLocked();
      g_lock.unlock();
    } else {
      counted = false;
    }
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - Clock::now());
  const bool written = vornic::log::Flush(left.count() > 0 ? static_cast<uint32_t>(left.count()) : 0);
  return counted && written;
}

// Registered as the base library is loaded, before any record; the library
// is never unloaded (it is linked with -z nodelete), so the handlers stay.
[[maybe_unused]] const int g_forkHandlers = pthread_atfork(&LockLogForFork, &UnlockLogInParent, &UnlockLogInChild);

}  // namespace

void vornic::log::FlushAtExit() { FlushWithin(uzo::kLogFlushWaitMs, true); }

void UzoLog_DoUzoLogVW(const tagLogObj* record, const char16_t* tag, const char16_t* format,
                       uzo::FormatArgList args) {
  if (record == nullptr) return;
  UzoLogEntry e = EntryOf(*record, tag);
  vornic::MutexLock hold(g_lock);
  if (!PointMayWrite(e)) return;
  const std::u16string text = uzo::VFormatW(format, args);
  e.text = text.c_str();
  Deliver(e, 1);
}

void UzoLog_SetFileForTesting(const char* path) { vornic::log::UseFileForTesting(path); }

void UzoLog_SetWriteForTesting(UzoLogWriteFunction write) { vornic::log::SetWriteForTesting(write); }

bool UzoLog_Flush(uint32_t waitMs) { return FlushWithin(waitMs, false); }

void UzoLog_SetSink(UzoLogSink sink, void* context) {
  vornic::MutexLock hold(g_lock);
  g_sink = sink;
  g_context = context;
}

tagLogObj UzoLog_MakeRecord(int level, int line, const char16_t* file, const char16_t* function) {
  tagLogObj rec{};
  rec.level = level;
  rec.line = line;
  rec.threadId = GetCurrentThreadId();
  rec.tickCount = GetTickCount();
  rec.time = static_cast<int64_t>(std::time(nullptr));
  if (level >= uzo::kLogLevelTimed) {
    LARGE_INTEGER c;
    if (QueryPerformanceCounter(&c)) rec.perfCounter = c.QuadPart;
  }
  rec.file = file;
  rec.function = function;
  return rec;
}

int UzoAssert(const char16_t* text, const char16_t* file, int line) {
  const tagLogObj rec = UzoLog_MakeRecord(uzo::kLogLevelPoint, line, file, u"UzoAssert");
  UzoLog_DoUzoLogVW(&rec, u"Assert", u"%s (%s:%d)",
                    uzo::FormatArgs<const char16_t*, const char16_t*, int>(text, file, line).list());
  return 0;
}
