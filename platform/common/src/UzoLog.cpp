#include "uzo/UzoLog.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

#include "win32/win32.h"

namespace {

std::mutex g_lock;
UzoLogSink g_sink = nullptr;
void* g_context = nullptr;
FILE* g_file = nullptr;
bool g_fileTried = false;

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

void DefaultSink(const UzoLogEntry& e) {
  if (!g_fileTried) {
    g_fileTried = true;
    const char* path = std::getenv("VORNIC_LOG_FILE");
    if (path && *path) g_file = std::fopen(path, "a");
  }
  std::string line = Line(e);
  FILE* f = g_file ? g_file : stderr;
  std::fwrite(line.data(), 1, line.size(), f);
  std::fflush(f);
}

}  // namespace

void UzoLog_DoUzoLogVW(const tagLogObj* record, const char16_t* tag, const char16_t* format,
                       uzo::FormatArgList args) {
  if (record == nullptr) return;
  std::u16string text = uzo::VFormatW(format, args);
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
  e.text = text.c_str();
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_sink) g_sink(e, g_context);
  else DefaultSink(e);
}

void UzoLog_SetSink(UzoLogSink sink, void* context) {
  std::lock_guard<std::mutex> hold(g_lock);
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
