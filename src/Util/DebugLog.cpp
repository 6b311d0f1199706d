/*
 * Writes log lines, when the settings enable it, to the debugger output and to a file in the
 * library folder. Each call formats and truncates the text and prefixes the process id and local
 * time. It then appends the line to a pending buffer under the lock and flushes at once. The file
 * is opened on the first flush after SetFileName sets a path.
 */
#include "Util/DebugLog.h"

#include <fcntl.h>
#include <unistd.h>

#include "Util/PathUtil.h"

CDebugLog* g_pDebugLog = nullptr;

CDebugLog::CDebugLog() : CDebugLog(GetSettingsFilePath().GetString()) {}

CDebugLog::CDebugLog(const char16_t* settingsFile) {
  // Read only at construction: a later change to the setting does not affect this object, and a
  // null settings path keeps logging off.
  m_enabled = settingsFile != nullptr &&
             GetPrivateProfileIntW(u"EnableLog", u"Enable", 0, settingsFile) == 1;
}

CDebugLog::~CDebugLog() {
  if (m_fd >= 0) ::close(m_fd);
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
  if (!m_enabled) return;
  std::u16string text = uzo::VFormatW(fmt, args);
  // The cap counts only the text, not the prefix added after it.
  if (text.size() > kMaxWideChars) text.resize(kMaxWideChars);
  const std::u16string line = PrefixW(GetCurrentProcessId(), Now()) + text;
  // Formatting happens before the lock, so only output and flushing are serialised.
  vornic::MutexLock hold(m_lock);
  OutputDebugStringW(line.c_str());
  // The file holds UTF-8 whichever entry point wrote the line.
  m_pending += win32::ToUtf8(line.data(), line.size());
  m_pending += "\r\n";
  FlushLocked(true);
}

void CDebugLog::VLogA(const char* fmt, uzo::FormatArgList args) {
  if (!m_enabled) return;
  std::string text = uzo::VFormatA(fmt, args);
  if (text.size() > kMaxNarrowBytes) text.resize(kMaxNarrowBytes);
  const std::string line = PrefixA(GetCurrentProcessId(), Now()) + text;
  vornic::MutexLock hold(m_lock);
  OutputDebugStringA(line.c_str());
  m_pending += line;
  m_pending += "\r\n";
  FlushLocked(true);
}

void CDebugLog::SetFileName(const char16_t* name) {
  vornic::MutexLock hold(m_lock);
  // Closing here makes the next flush open the file at the new path.
  if (m_fd >= 0) {
    ::close(m_fd);
    m_fd = -1;
  }
  m_path = (GetLibraryDir() + u"/" + (name ? name : u"")).str();
}

void CDebugLog::Flush(bool append) {
  vornic::MutexLock hold(m_lock);
  FlushLocked(append);
}

void CDebugLog::FlushLocked(bool append) {
  if (m_pending.empty()) return;
  if (m_fd < 0 && !m_path.empty()) {
    const std::string path = win32::ToNativePath(m_path.c_str());
    m_fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    // An existing file is opened as it is; only a missing one is created, owner-only and empty.
    if (m_fd < 0) m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (m_fd >= 0 && append) ::lseek(m_fd, 0, SEEK_END);
  }
  if (m_fd >= 0) {
    OutputDebugStringW(u"日志 写");
    const char* p = m_pending.data();
    size_t left = m_pending.size();
    while (left > 0) {
      ssize_t n = ::write(m_fd, p, left);
      if (n <= 0) break;
      p += n;
      left -= static_cast<size_t>(n);
    }
  }
  // Pending text is dropped even when no file is open or a write failed, so the buffer never
  // accumulates.
  m_pending.clear();
}
