#include "uzo/UzoLog.h"

#include <pthread.h>

#include <ctime>
#include <map>
#include <string>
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

// How often one log point (file, function, line) wrote in its last second.
struct PointRate {
  ULONGLONG secondStart = 0;
  uint32_t written = 0;
  uint64_t leftOut = 0;
};
using PointKey = std::tuple<const char16_t*, const char16_t*, int32_t>;

// Never destroyed: threads that outlive main (a stand-in's I/O thread) may
// still log while the process exits.
std::map<PointKey, PointRate>& Rates() VORNIC_REQUIRES(g_lock) {
  static auto* const rates = new std::map<PointKey, PointRate>();
  return *rates;
}

// A host's sink is called here, on the thread that logs; the default sink's
// line is handed to the writer thread, which alone touches the file.
void Deliver(const UzoLogEntry& e) VORNIC_REQUIRES(g_lock) {
  if (g_sink) {
    g_sink(e, g_context);
  } else {
    vornic::log::AddLine(vornic::log::FormatLine(e));
  }
}

// Whether the record's log point may write now; writes the count of what it
// left out in its last busy second first, when that second is over.
bool PointMayWrite(const UzoLogEntry& e) VORNIC_REQUIRES(g_lock) {
  const ULONGLONG now = Win32GetQueueClock();
  PointRate& rate = Rates()[PointKey(e.file, e.function, e.line)];
  if (rate.written == 0 || now - rate.secondStart >= 1000) {
    if (rate.leftOut > 0) {
      const std::u16string text = uzo::VFormatW(
          u"%u more records of this log point were left out (at most %u a second are written).",
          uzo::FormatArgs<unsigned long long, unsigned>(static_cast<unsigned long long>(rate.leftOut),
                                                        uzo::kLogRecordsPerPointPerSecond)
              .list());
      UzoLogEntry summary = e;
      summary.tag = u"";
      summary.text = text.c_str();
      Deliver(summary);
    }
    rate = PointRate();
    rate.secondStart = now;
  }
  if (rate.written >= uzo::kLogRecordsPerPointPerSecond) {
    ++rate.leftOut;
    return false;
  }
  ++rate.written;
  return true;
}

// A fork copies the log's locks as they are, held or not, into a child whose
// only thread is the one that forked: one held by another thread would stay
// held there for good. So the forking thread takes them before the fork, in
// the order every record takes them (g_lock, then the writer's), which
// leaves no other thread inside the log, its rates or its writer's queue
// while the process is copied; the parent and the child give them back. The
// child's first record then starts a writer of its own (LogWriter.h).
void LockLogForFork() VORNIC_ACQUIRE(g_lock) {
  g_lock.lock();
  vornic::log::LockForFork();
}

void UnlockLogAfterFork() VORNIC_RELEASE(g_lock) {
  vornic::log::UnlockAfterFork();
  g_lock.unlock();
}

// Registered as the base library is loaded, before any record; the library
// is never unloaded (it is linked with -z nodelete), so the handlers stay.
[[maybe_unused]] const int g_forkHandlers = pthread_atfork(&LockLogForFork, &UnlockLogAfterFork, &UnlockLogAfterFork);

}  // namespace

void UzoLog_DoUzoLogVW(const tagLogObj* record, const char16_t* tag, const char16_t* format,
                       uzo::FormatArgList args) {
  if (record == nullptr) return;
  UzoLogEntry e;
  e.level = record->level;
  e.line = record->line;
  e.threadId = record->threadId;
  e.tickCount = record->tickCount;
  e.time = record->time;
  e.perfCounter = record->perfCounter;
  e.file = record->file ? record->file : u"";
  e.function = record->function ? record->function : u"";
  e.tag = tag ? tag : u"";
  vornic::MutexLock hold(g_lock);
  if (!PointMayWrite(e)) return;
  const std::u16string text = uzo::VFormatW(format, args);
  e.text = text.c_str();
  Deliver(e);
}

void UzoLog_SetFileForTesting(const char* path) { vornic::log::UseFileForTesting(path); }

void UzoLog_SetWriteForTesting(UzoLogWriteFunction write) { vornic::log::SetWriteForTesting(write); }

bool UzoLog_Flush(uint32_t waitMs) { return vornic::log::Flush(waitMs); }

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
