#include "LogWriter.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "LogFile.h"
#include "uzo/Format.h"
#include "uzo/UzoLog.h"
#include "win32/ThreadSafety.h"
#include "win32/win32.h"

namespace vornic {
namespace log {
namespace {

// Set on the writer thread, so that a flush there gives up at once instead
// of waiting for itself.
thread_local bool t_onWriter = false;

struct Item {
  enum class Kind { kLine, kDropped, kPlace };
  Kind kind;
  uint64_t seq;          // order of queueing, from 1
  std::string line;      // kLine
  uint64_t dropped = 0;  // kDropped: how many lines it stands for
  LogPlace place;        // kPlace
};

// The record that stands for lines the queue had no room for.
std::string DroppedLine(uint64_t dropped) {
  const std::u16string text = uzo::VFormatW(
      u"%u log records were left out: the log file did not take them in time (at most %u records or %u KiB wait "
      u"to be written).",
      uzo::FormatArgs<unsigned long long, unsigned, unsigned>(static_cast<unsigned long long>(dropped),
                                                              static_cast<unsigned>(uzo::kLogQueueRecords),
                                                              static_cast<unsigned>(uzo::kLogQueueBytes / 1024))
          .list());
  UzoLogEntry e{};
  e.level = uzo::kLogLevelFailure;
  e.line = __LINE__;
  e.threadId = GetCurrentThreadId();
  e.tickCount = GetTickCount();
  e.time = static_cast<int64_t>(std::time(nullptr));
  e.file = u"Common";
  e.function = u"Common";
  e.tag = u"";
  e.text = text.c_str();
  return FormatLine(e);
}

class Writer {
 public:
  Writer(DWORD pid, Writer* inherited) : pid_(pid), inherited_(inherited) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  DWORD pid() const { return pid_; }

  // Around a fork (LockForFork below).
  void LockForFork() VORNIC_ACQUIRE(lock_) { lock_.lock(); }
  void UnlockAfterFork() VORNIC_RELEASE(lock_) { lock_.unlock(); }

  bool AddLine(std::string line, uint64_t records) VORNIC_EXCLUDES(lock_) {
    vornic::MutexLock hold(lock_);
    const bool fits = waitingLines_ == 0 || (waitingLines_ < uzo::kLogQueueRecords &&
                                             waitingBytes_ + line.size() <= uzo::kLogQueueBytes);
    if (!fits) {
      dropped_ += records;
      return false;
    }
    QueueDroppedLocked();
    waitingBytes_ += line.size();
    ++waitingLines_;
    Item item{Item::Kind::kLine, 0, std::move(line)};
    QueueLocked(std::move(item));
    return true;
  }

  bool Flush(uint32_t waitMs) VORNIC_EXCLUDES(lock_) {
    if (t_onWriter) return false;
    vornic::UniqueLock hold(lock_);
    if (!started_ && !queue_.empty()) StartLocked();
    QueueDroppedLocked();
    const uint64_t target = lastSeq_;
    if (writtenSeq_ < target && started_ && !(gaveUp_ && writtenSeq_ == gaveUpAt_)) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
      ++flushing_;
      while (writtenSeq_ < target && progress_.wait_until(hold.Native(), deadline) != std::cv_status::timeout) {
      }
      --flushing_;
    }
    gaveUp_ = writtenSeq_ < target;
    if (gaveUp_) gaveUpAt_ = writtenSeq_;
    return !gaveUp_;
  }

  void UseFile(const char* path) VORNIC_EXCLUDES(lock_) {
    vornic::UniqueLock hold(lock_);
    QueueDroppedLocked();  // in the place of the lines they stand for
    Item item{Item::Kind::kPlace, 0};
    item.place = CurrentLogPlace(path);
    QueueLocked(std::move(item));
    const uint64_t target = lastSeq_;
    ++flushing_;
    while (writtenSeq_ < target && started_) progress_.wait(hold.Native());
    --flushing_;
  }

 private:
  // Lines dropped since the last one queued are counted in one record, in
  // their place.
  void QueueDroppedLocked() VORNIC_REQUIRES(lock_) {
    if (dropped_ == 0) return;
    Item item{Item::Kind::kDropped, 0};
    item.dropped = dropped_;
    dropped_ = 0;
    QueueLocked(std::move(item));
  }

  void QueueLocked(Item item) VORNIC_REQUIRES(lock_) {
    if (lastSeq_ == 0) {
      // The place (the environment) is read here, on the thread that logs
      // first, as it was before the log had a thread of its own; never on
      // the writer's, which would read it at a moment no host expects.
      Item place{Item::Kind::kPlace, ++lastSeq_};
      place.place = CurrentLogPlace(nullptr);
      queue_.push_back(std::move(place));
    }
    item.seq = ++lastSeq_;
    queue_.push_back(std::move(item));
    if (!started_) StartLocked();
    work_.notify_one();
  }

  void StartLocked() VORNIC_REQUIRES(lock_) {
    try {
      std::thread([this] { Run(); }).detach();
    } catch (const std::system_error&) {
      return;  // tried again with the next line
    }
    started_ = true;
    static std::once_flag once;
    std::call_once(once, [] { std::atexit(&FlushAtExit); });
  }

  void Run() VORNIC_EXCLUDES(lock_) {
    t_onWriter = true;
    std::deque<Item> batch;
    for (;;) {
      {
        vornic::UniqueLock hold(lock_);
        while (queue_.empty()) work_.wait(hold.Native());
        QueueDroppedLocked();  // they came after every line queued
        batch.swap(queue_);
        waitingLines_ = 0;
        waitingBytes_ = 0;
      }
      for (Item& item : batch) {
        switch (item.kind) {
          case Item::Kind::kLine:
            file_.Write(item.line);
            break;
          case Item::Kind::kDropped:
            file_.Write(DroppedLine(item.dropped));
            break;
          case Item::Kind::kPlace:
            file_.Use(std::move(item.place));
            break;
        }
        vornic::MutexLock hold(lock_);
        writtenSeq_ = item.seq;
        if (flushing_ > 0) progress_.notify_all();
      }
      batch.clear();
    }
  }

  const DWORD pid_;  // the process this writer belongs to
  // The parent process's writer when this one was made in a forked child:
  // left as the fork copied it (its lock given back by the fork's handlers,
  // its thread not in this process, its lines the parent's), never used;
  // kept so that it is not lost memory.
  [[maybe_unused]] Writer* const inherited_;

  vornic::Mutex lock_;
  std::condition_variable work_;      // the thread waits for items
  std::condition_variable progress_;  // flushes wait for items written
  std::deque<Item> queue_ VORNIC_GUARDED_BY(lock_);
  size_t waitingLines_ VORNIC_GUARDED_BY(lock_) = 0;  // kLine items in queue_
  size_t waitingBytes_ VORNIC_GUARDED_BY(lock_) = 0;  // and their bytes
  uint64_t dropped_ VORNIC_GUARDED_BY(lock_) = 0;     // records, since the last line queued
  uint64_t lastSeq_ VORNIC_GUARDED_BY(lock_) = 0;     // of the last item queued
  uint64_t writtenSeq_ VORNIC_GUARDED_BY(lock_) = 0;  // of the last item written
  bool started_ VORNIC_GUARDED_BY(lock_) = false;
  int flushing_ VORNIC_GUARDED_BY(lock_) = 0;  // callers waiting for progress_
  bool gaveUp_ VORNIC_GUARDED_BY(lock_) = false;  // whether the last flush gave up
  uint64_t gaveUpAt_ VORNIC_GUARDED_BY(lock_) = 0;  // writtenSeq_ then
  LogFile file_;  // the writer thread's only
};

// Never destroyed: threads that outlive main may still log while the
// process exits, and the writer thread uses its writer until the end.
std::atomic<Writer*> g_writer{nullptr};

// This process's writer, made at first use, and made anew in a forked child.
Writer& Current() {
  const DWORD pid = GetCurrentProcessId();
  Writer* writer = g_writer.load(std::memory_order_acquire);
  while (writer == nullptr || writer->pid() != pid) {
    Writer* fresh = new Writer(pid, writer);
    if (g_writer.compare_exchange_strong(writer, fresh, std::memory_order_acq_rel)) return *fresh;
    delete fresh;  // another thread made one first: writer now holds it
  }
  return *writer;
}

// The writer whose lock LockForFork took, until UnlockAfterFork gives it
// back; only the thread that forks touches it, holding the log's own lock
// (UzoLog.cpp) from the one to the other, so two forks never share it.
Writer* g_heldForFork = nullptr;

}  // namespace

// The lock is taken here and given back by UnlockAfterFork, in another call
// (pthread_atfork's handlers): a span the analysis cannot follow.
void LockForFork() VORNIC_NO_THREAD_SAFETY_ANALYSIS {
  Writer* writer = g_writer.load(std::memory_order_acquire);
  if (writer != nullptr) writer->LockForFork();
  g_heldForFork = writer;
}

void UnlockAfterFork() VORNIC_NO_THREAD_SAFETY_ANALYSIS {
  if (g_heldForFork != nullptr) g_heldForFork->UnlockAfterFork();
  g_heldForFork = nullptr;
}

bool AddLine(std::string line, uint64_t records) { return Current().AddLine(std::move(line), records); }

bool Flush(uint32_t waitMs) { return Current().Flush(waitMs); }

void UseFileForTesting(const char* path) { Current().UseFile(path); }

}  // namespace log
}  // namespace vornic
