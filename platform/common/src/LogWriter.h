// The log's writer: one thread per process that writes the default sink's
// lines to its file, fed by a bounded queue, so that no thread that logs
// ever waits for the disk. Not part of the base library's interface.
//
// Guarantees:
// - AddLine never waits for the file: it queues the line, or, when
//   uzo::kLogQueueRecords lines or uzo::kLogQueueBytes of them already wait,
//   drops it and counts the records it stands for (a line longer than the
//   whole byte bound is still taken when no other line waits). The count is
//   written as one record of its own, in the place of the lines it stands
//   for, once the writer gets past the lines before them (or a flush or a
//   change of place comes). The lines being written do not count against
//   the bound.
// - Lines are written in the order they were added, each whole.
// - The thread is started by the first line (or the first UseFileForTesting):
//   a process that never logs has none. It never takes the log's own lock.
//   A thread that cannot be started is tried again with the next line; the
//   lines meanwhile wait in the queue.
// - Flush waits a bounded time. Once a flush has given up, a later one does
//   not wait again while the writer has written nothing since: a file system
//   that stopped answering costs the process one bound, not one per flush.
//   The first thread start registers the flush at process exit
//   (FlushAtExit, uzo::kLogFlushWaitMs in all). The thread runs until the
//   process ends (the base library is never unloaded: it is linked with
//   -z nodelete).
// - A forked child starts a writer of its own: the parent's thread does not
//   exist in it, and the lines the parent had queued are the parent's to
//   write. The log's fork handlers (UzoLog.cpp) hold the writer's lock
//   across the fork (LockForFork), so the parent's writer is copied whole,
//   its lock free.
//
// Not guaranteed: a line the writer is writing when the process ends is
// lost with the process; a write the file system never answers holds the
// writer thread (never a caller) until it answers.
#pragma once

#include <cstdint>
#include <string>

namespace vornic {
namespace log {

// Queues one record's line, which stands for `records` records: 1 for a
// record of its own, N for one that counts N records left out (a log point's
// count). When the queue has no room for it, those records are added to the
// count of what it left out; false then. Any thread.
bool AddLine(std::string line, uint64_t records);

// Waits until the lines added before the call are written (or lost to the
// file's own errors), at most waitMs; true when they are. Any thread but the
// writer's.
bool Flush(uint32_t waitMs);

// The fork handlers' part (UzoLog.cpp), called with the log's own lock held,
// which is always taken before this one: LockForFork, before the fork, takes
// the lock of this process's writer (when there is one), so that no other
// thread holds it while the process is copied; UnlockAfterFork, in the
// parent and in the child, gives it back.
void LockForFork();
void UnlockAfterFork();

// The flush at the process's exit (UzoLog.cpp), within
// uzo::kLogFlushWaitMs in all: the log points' counts of what they left out
// are queued, when the default sink is in place and the log's lock comes
// free within kExitCountsWaitMs, then the writer is waited for what is left
// of the bound. A host's sink is not called at exit (what it needs may be
// gone), and a thread held inside the log never holds the exit.
inline constexpr uint32_t kExitCountsWaitMs = 100;
void FlushAtExit();

// Queues a change of place (uzo/UzoLog.h, UzoLog_SetFileForTesting) behind
// the lines added before it and waits, without bound, until the writer has
// made it.
void UseFileForTesting(const char* path);

}  // namespace log
}  // namespace vornic
