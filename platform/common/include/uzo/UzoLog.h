// The base library's log. Callers fill a tagLogObj per record and hand it,
// with a tag and a format with its arguments, to UzoLog_DoUzoLogVW. Records
// go to one sink per process; a host may replace it. Any thread may log.
//
// A host's sink (UzoLog_SetSink) is called on the thread that logs, inside
// UzoLog_DoUzoLogVW (and inside UzoLog_Flush for a log point's count, see
// Bounds), one record at a time under the log's lock: calls are serialised,
// so records from several threads never interleave, and once UzoLog_SetSink
// has returned the sink it replaced is not called again. A host's sink that
// blocks holds the thread that logs and every other one that logs or forks
// meanwhile (a flush waits for it only within its bound, see
// UzoLog_Flush): it should hand the record on and return. It must not log
// itself (that would wait for the lock it is called under); it may flush
// (the log points' counts then wait for the next flush) and fork.
//
// The default sink never holds the thread that logs: it turns the record
// into one line and queues it for the log's writer thread, which alone
// opens and writes the file, in the order the records came. The thread is
// started by the first record (a process that never logs has none). At most
// kLogQueueRecords lines and kLogQueueBytes bytes wait besides the ones being
// written (a longer line is still taken when none waits); a record beyond
// that is dropped and counted, and once the writer gets past the lines
// before them the count is written in their place, as one record "N log
// records were left out: ..." of level kLogLevelFailure. A log point's count
// (see Bounds) that finds no room adds to it every record it counts, not
// one. So a file system that stops answering holds the writer thread, never
// a caller: the log loses records meanwhile and says how many. A flush
// waits a bounded time in all, for the log's lock as for what is queued:
// UzoLog_Flush its waitMs, the platform's shut-down and the process's exit
// kLogFlushWaitMs each. A flush does not wait for the writer again after
// one that gave up while the writer has written nothing since; the lock is
// waited for by each flush, so a host's sink that never returns on another
// thread costs each flush its bound, and never keeps the process from
// exiting.
//
// Counts are whole: the records the default sink's file holds, plus those
// its counts (a log point's and the queue's) say were left out, are every
// record offered to the log up to the last flush, but for the losses that
// the last paragraph names and those of rotation (below).
//
// Any thread may fork at any moment, also while others log: around the fork
// the log takes its locks, so no thread is inside it while the process is
// copied and the child finds them free. A forked child writes its own
// records with a writer of its own, and counts only what it left out
// itself: the lines the parent had queued and the records it had left out
// are the parent's to write and to count.
//
// The default sink appends one line per record to the first place it can
// open, chosen at its first record:
// - the file the environment variable VORNIC_LOG_FILE names;
// - else "vornic/vornic.log" in the user's state folder: $XDG_STATE_HOME
//   when it is an absolute path (a relative one is ignored), else
//   ~/.local/state. Missing folders are made with mode 0700 (one that exists
//   keeps its mode); this file is never reached through a symbolic link;
// - else standard error.
// The environment is read on the thread that logs first. A file the log
// makes has mode 0600. When a named file cannot be taken, or no file at
// all, one line on standard error says so, and where the log goes.
// Files are opened without blocking: a regular file is taken, and for
// VORNIC_LOG_FILE also a pipe with a reader or a character device; a pipe
// nobody reads, a block device or anything else is refused at once. Writing
// never waits for a pipe's or device's reader: what it cannot take now is
// lost, and a reader that went away never ends the process (no SIGPIPE).
//
// Bounds, so that a peer that floods the library cannot flood the log:
// - One log point (file, function and line) writes at most
//   kLogRecordsPerPointPerSecond records in one second of the message
//   queue's clock (virtual in tests); the rest are counted, and the count is
//   written as one record of that point before its next record of a later
//   second, or at the next flush (UzoLog_Flush; the platform's shut-down
//   and the process's exit flush) that takes the log's lock within its
//   wait, whichever comes first. This holds for every sink.
// - The default sink's file, when it is a regular file under its own name,
//   is rotated once it reaches kLogFileRotateBytes: it becomes "<file>.1",
//   older ones "<file>.2" up to "<file>.<kLogFilesKept>" (the oldest is
//   replaced), and a new file is begun; so the log takes at most
//   (kLogFilesKept + 1) files of that size, plus one record. Nothing else is
//   ever moved: a device or a pipe is only written, and a name that holds
//   anything but a regular file is never replaced (the file is then emptied
//   in place instead). The records of a file replaced or emptied so are
//   gone, and not counted.
//
// Not guaranteed: records lost to a full pipe or a write error are not
// counted or reported; records still queued when the process ends after
// its exit flush gave up are lost with it, and so are the log points'
// counts when no flush at exit could take the log's lock.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "uzo/Format.h"
#include "uzo/UzoApi.h"

// Record levels. Every log point and assertion of the library writes
// kLogLevelPoint; the stand-ins write their routine progress at
// kLogLevelPoint and their failures (a connection lost, an output refused)
// at kLogLevelFailure, so that a reader can pick the failures out. A record
// of kLogLevelTimed or above also carries the performance counter.
namespace uzo {
constexpr int32_t kLogLevelPoint = 2;
constexpr int32_t kLogLevelFailure = 3;
constexpr int32_t kLogLevelTimed = 4;

constexpr unsigned kLogRecordsPerPointPerSecond = 100;
constexpr uint64_t kLogFileRotateBytes = uint64_t{8} << 20;
constexpr int kLogFilesKept = 3;

constexpr size_t kLogQueueRecords = 4096;
constexpr size_t kLogQueueBytes = size_t{1} << 20;
constexpr uint32_t kLogFlushWaitMs = 2000;
}  // namespace uzo

// The record as the library fills it. Field order follows the base library's
// 64-byte layout; the two name pointers are native pointers here.
struct tagLogObj {
  uint32_t reserved0;        // not used: 0
  int32_t level;
  int32_t line;
  uint32_t zero12;
  uint32_t threadId;
  uint32_t tickCount;        // milliseconds
  uint32_t zero24;
  uint32_t reserved28;       // not used: 0
  int64_t time;              // seconds since 1970-01-01 UTC
  int64_t perfCounter;       // only from kLogLevelTimed on, else 0
  uint32_t zero48;
  const char16_t* file;      // static text
  const char16_t* function;  // static text, class-qualified
};

// What a sink receives: the record's values and the formatted text.
struct UzoLogEntry {
  int32_t level;
  int32_t line;
  uint32_t threadId;
  uint32_t tickCount;
  int64_t time;
  int64_t perfCounter;
  const char16_t* file;      // never null
  const char16_t* function;  // never null
  const char16_t* tag;       // never null
  const char16_t* text;      // never null
};

typedef void (*UzoLogSink)(const UzoLogEntry& entry, void* context);

// A record for a log point made now on the calling thread: its level, line
// and names, the thread id, the tick count, the current time, and the
// performance counter from kLogLevelTimed on (else 0); every other field 0.
UZO_API tagLogObj UzoLog_MakeRecord(int level, int line, const char16_t* file, const char16_t* function);

// Writes one record. The format is program text; the arguments are printed
// by their types (uzo/Format.h). A null record is ignored.
UZO_API void UzoLog_DoUzoLogVW(const tagLogObj* record, const char16_t* tag, const char16_t* format,
                               uzo::FormatArgList args);

namespace uzo {

// A log point of a library outside the engine (the stand-ins): a record of
// the given level named after the library, with an empty tag. Formats are
// program text: a writable array is refused at compile time.
template <size_t N, class... A>
void LogAt(int32_t level, const char16_t* library, int line, char16_t (&format)[N], const A&... args) = delete;

template <size_t N, class... A>
void LogAt(int32_t level, const char16_t* library, int line, const char16_t (&format)[N], const A&... args) {
  const tagLogObj record = UzoLog_MakeRecord(level, line, library, library);
  UzoLog_DoUzoLogVW(&record, u"", format, FormatArgs<A...>(args...).list());
}

// Routine progress: a kLogLevelPoint record.
template <size_t N, class... A>
void LogPoint(const char16_t* library, int line, char16_t (&format)[N], const A&... args) = delete;

template <size_t N, class... A>
void LogPoint(const char16_t* library, int line, const char16_t (&format)[N], const A&... args) {
  LogAt(kLogLevelPoint, library, line, format, args...);
}

}  // namespace uzo

// Replaces the sink; null restores the default.
UZO_API void UzoLog_SetSink(UzoLogSink sink, void* context);

// Hands every log point's count of left-out records not written yet to the
// sink (see Bounds), then waits until the default sink has written the
// records handed to it before the call. waitMs bounds the whole call: the
// wait for the log's lock (which a thread inside a host's sink holds) and
// the wait for the writer together. True when the counts were handed on and
// the records are written (or lost to the file's own errors). A flush that
// cannot take the lock within waitMs hands no count on (each stays with its
// point for a later flush or record, neither lost nor counted twice), still
// waits for the writer what is left of waitMs (nothing, when the lock took
// it all), and returns false. Does not wait for the writer when nothing is
// queued, nor again after a flush that gave up while the writer has written
// nothing since. Any thread but a sink's.
UZO_API bool UzoLog_Flush(uint32_t waitMs);

// For tests: the default sink closes its file once the records before the
// call are written and, from the next record on, takes path in place of the
// one VORNIC_LOG_FILE names (falling back as for that one); null reads the
// variable again (and the state folder's), now. Returns once the file is
// closed, without bound: a test that holds the writer lets it go first.
UZO_API void UzoLog_SetFileForTesting(const char* path);

// For tests: the default sink's writer thread writes with `write` in place
// of write(2) (same arguments, result and errno), so a test can hold it as a
// disk that stops answering would; null restores write(2).
typedef ssize_t (*UzoLogWriteFunction)(int fd, const void* data, size_t bytes);
UZO_API void UzoLog_SetWriteForTesting(UzoLogWriteFunction write);

// Records a failed precondition (kLogLevelPoint, tag "Assert", "%s (%s:%d)").
// Returns 1 when a debugger break is wanted, which is never the case here;
// callers go on either way.
UZO_API int UzoAssert(const char16_t* text, const char16_t* file, int line);
