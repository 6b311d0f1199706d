#include "uzo/UzoLog.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <tuple>

#include "win32/ThreadSafety.h"
#include "win32/win32.h"
#include "win32/win32_window.h"

namespace {

vornic::Mutex g_lock;
UzoLogSink g_sink VORNIC_GUARDED_BY(g_lock) = nullptr;
void* g_context VORNIC_GUARDED_BY(g_lock) = nullptr;
FILE* g_file VORNIC_GUARDED_BY(g_lock) = nullptr;
bool g_fileTried VORNIC_GUARDED_BY(g_lock) = false;
uint64_t g_fileBytes VORNIC_GUARDED_BY(g_lock) = 0;  // the open log file's size

// How often one log point (file, function, line) wrote in its last second.
struct PointRate {
  ULONGLONG secondStart = 0;
  uint32_t written = 0;
  uint64_t leftOut = 0;
};
using PointKey = std::tuple<const char16_t*, const char16_t*, int32_t>;

// Never destroyed: threads that outlive main (a stand-in's I/O thread) may
// still log while the process exits.
struct State {
  std::string path VORNIC_GUARDED_BY(g_lock);  // the open log file's
  std::map<PointKey, PointRate> rates VORNIC_GUARDED_BY(g_lock);
};
State& GetState() {
  static State* const state = new State();
  return *state;
}

std::string Line(const UzoLogEntry& e) {
  std::time_t t = static_cast<std::time_t>(e.time);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
  std::string out = stamp;
  out += " L" + std::to_string(e.level) + " T" + std::to_string(e.threadId) + " ";
  if (e.tag[0]) out += "[" + win32::ToUtf8(e.tag) + "] ";
  out += win32::ToUtf8(e.function) + " (" + win32::ToUtf8(e.file) + ":" + std::to_string(e.line) + ") ";
  out += win32::ToUtf8(e.text);
  out += '\n';
  return out;
}

void OpenFile(const char* path) VORNIC_REQUIRES(g_lock) {
  g_file = std::fopen(path, "a");
  g_fileBytes = 0;
  if (g_file == nullptr) return;
  GetState().path = path;
  struct stat st {};
  if (fstat(fileno(g_file), &st) == 0) g_fileBytes = static_cast<uint64_t>(st.st_size);
}

// The current file becomes "<path>.1", the older ones move up by one and the
// oldest kept is removed; the records go on in a new, empty file. Should the
// file not move, it is emptied instead, so it never grows past the bound.
void RotateFile() VORNIC_REQUIRES(g_lock) {
  const std::string& path = GetState().path;
  std::fclose(g_file);
  g_file = nullptr;
  for (int n = uzo::kLogFilesKept; n >= 1; --n) {
    const std::string older = path + "." + std::to_string(n);
    const std::string newer = n == 1 ? path : path + "." + std::to_string(n - 1);
    if (n == uzo::kLogFilesKept) std::remove(older.c_str());
    std::rename(newer.c_str(), older.c_str());
  }
  g_file = std::fopen(path.c_str(), "w");
  g_fileBytes = 0;
}

void DefaultSink(const UzoLogEntry& e) VORNIC_REQUIRES(g_lock) {
  if (!g_fileTried) {
    g_fileTried = true;
    const char* path = std::getenv("VORNIC_LOG_FILE");
    if (path && *path) {
      OpenFile(path);
      if (g_file == nullptr) {
        // Said once, so that a mistyped or unwritable path is noticed.
        const std::string why = std::strerror(errno);
        std::fprintf(stderr, "The log file named by VORNIC_LOG_FILE cannot be opened (%s); the log goes to standard error.\n",
                     why.c_str());
      }
    }
  }
  std::string line = Line(e);
  FILE* f = g_file ? g_file : stderr;
  std::fwrite(line.data(), 1, line.size(), f);
  std::fflush(f);
  if (g_file == nullptr) return;
  g_fileBytes += line.size();
  if (g_fileBytes >= uzo::kLogFileRotateBytes) RotateFile();
}

void Deliver(const UzoLogEntry& e) VORNIC_REQUIRES(g_lock) {
  if (g_sink) {
    g_sink(e, g_context);
  } else {
    DefaultSink(e);
  }
}

// Whether the record's log point may write now; writes the count of what it
// left out in its last busy second first, when that second is over.
bool PointMayWrite(const UzoLogEntry& e) VORNIC_REQUIRES(g_lock) {
  const ULONGLONG now = Win32GetQueueClock();
  PointRate& rate = GetState().rates[PointKey(e.file, e.function, e.line)];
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

void UzoLog_SetFileForTesting(const char* path) {
  vornic::MutexLock hold(g_lock);
  if (g_file != nullptr) std::fclose(g_file);
  g_file = nullptr;
  g_fileBytes = 0;
  g_fileTried = path != nullptr;
  if (path != nullptr) OpenFile(path);
}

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
