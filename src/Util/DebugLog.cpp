#include "Util/DebugLog.h"

#include <fcntl.h>
#include <unistd.h>

#include "Util/PathUtil.h"

CDebugLog* g_pDebugLog = nullptr;

CDebugLog::CDebugLog() : CDebugLog(GetSettingsFilePath().GetString()) {}

CDebugLog::CDebugLog(const char16_t* settingsFile) {
  enabled_ = settingsFile != nullptr &&
             GetPrivateProfileIntW(u"EnableLog", u"Enable", 0, settingsFile) == 1;
}

CDebugLog::~CDebugLog() {
  if (fd_ >= 0) ::close(fd_);
}

SYSTEMTIME CDebugLog::Now() const {
  SYSTEMTIME t{};
  GetLocalTime(&t);
  return t;
}

std::u16string CDebugLog::PrefixW(DWORD pid, const SYSTEMTIME& t) {
  return uzo::FormatW(u"[Grevan] [PID %u] %d%2d%02d_%d:%02d:%02d  ", pid, t.wYear, t.wMonth, t.wDay,
                      t.wHour, t.wMinute, t.wSecond);
}

std::string CDebugLog::PrefixA(DWORD pid, const SYSTEMTIME& t) {
  return uzo::FormatA("[Grevan] [PID %u]%d%2d%02d_%d:%02d:%02d  ", pid, t.wYear, t.wMonth, t.wDay,
                      t.wHour, t.wMinute, t.wSecond);
}

void CDebugLog::VLogW(const char16_t* fmt, uzo::FormatArgList args) {
  if (!enabled_) return;
  std::u16string text = uzo::VFormatW(fmt, args);
  if (text.size() > kMaxWideChars) text.resize(kMaxWideChars);
  const std::u16string line = PrefixW(GetCurrentProcessId(), Now()) + text;
  std::lock_guard<std::mutex> hold(lock_);
  OutputDebugStringW(line.c_str());
  pending_ += win32::ToUtf8(line.data(), line.size());
  pending_ += "\r\n";
  FlushLocked(true);
}

void CDebugLog::VLogA(const char* fmt, uzo::FormatArgList args) {
  if (!enabled_) return;
  std::string text = uzo::VFormatA(fmt, args);
  if (text.size() > kMaxNarrowBytes) text.resize(kMaxNarrowBytes);
  const std::string line = PrefixA(GetCurrentProcessId(), Now()) + text;
  std::lock_guard<std::mutex> hold(lock_);
  OutputDebugStringA(line.c_str());
  pending_ += line;
  pending_ += "\r\n";
  FlushLocked(true);
}

void CDebugLog::SetFileName(const char16_t* name) {
  std::lock_guard<std::mutex> hold(lock_);
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  path_ = (GetLibraryDir() + u"/" + (name ? name : u"")).str();
}

void CDebugLog::Flush(bool append) {
  std::lock_guard<std::mutex> hold(lock_);
  FlushLocked(append);
}

void CDebugLog::FlushLocked(bool append) {
  if (pending_.empty()) return;
  if (fd_ < 0 && !path_.empty()) {
    const std::string path = win32::ToNativePath(path_.c_str());
    fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd_ >= 0 && append) ::lseek(fd_, 0, SEEK_END);
  }
  if (fd_ >= 0) {
    OutputDebugStringW(u"日志 写");
    const char* p = pending_.data();
    size_t left = pending_.size();
    while (left > 0) {
      ssize_t n = ::write(fd_, p, left);
      if (n <= 0) break;
      p += n;
      left -= static_cast<size_t>(n);
    }
  }
  pending_.clear();
}
