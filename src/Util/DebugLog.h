// CDebugLog: the library's own debug log. When "ViridOdev.ini" beside the
// library has [EnableLog] Enable=1 (read once, at creation), each line goes
// to the debugger output with the prefix
// "[Grevan] [PID <pid>] <y><mm><dd>_<h>:<mm>:<ss>  " and, once SetFileName
// named a file, is appended to that file as UTF-8 ending in "\r\n".
// Lines longer than 1,024 characters (1,023 bytes for LogA) are cut.
// Every operation is serialised: a line is formatted, queued and flushed as
// one step, whatever thread calls.
#pragma once

#include <string>

#include "uzo/Format.h"
#include "win32/ThreadSafety.h"
#include "win32/win32.h"

class CDebugLog {
 public:
  static constexpr size_t kMaxWideChars = 1024;
  static constexpr size_t kMaxNarrowBytes = 1023;

  // Reads the switch from the settings file beside the library.
  CDebugLog();
  // Reads the switch from the given settings file.
  explicit CDebugLog(const char16_t* settingsFile);
  virtual ~CDebugLog();

  CDebugLog(const CDebugLog&) = delete;
  CDebugLog& operator=(const CDebugLog&) = delete;

  // Formats are program text: a writable array is refused at compile time.
  template <size_t N, class... A>
  void LogW(char16_t (&fmt)[N], const A&... args) = delete;
  template <size_t N, class... A>
  void LogA(char (&fmt)[N], const A&... args) = delete;
  template <size_t N, class... A>
  void LogW(const char16_t (&fmt)[N], const A&... args) {
    if (m_enabled) VLogW(fmt, uzo::FormatArgs<A...>(args...).list());
  }
  template <size_t N, class... A>
  void LogA(const char (&fmt)[N], const A&... args) {
    if (m_enabled) VLogA(fmt, uzo::FormatArgs<A...>(args...).list());
  }
  void VLogW(const char16_t* fmt, uzo::FormatArgList args);
  void VLogA(const char* fmt, uzo::FormatArgList args);

  // The file becomes the library's folder, '/', and the name; an open file
  // is closed first.
  void SetFileName(const char16_t* name);
  // Writes the pending text to the file, opening it first when needed; the
  // pending text is emptied whether or not it could be written.
  void Flush(bool append);

  // For tests only: whether the settings switched the log on.
  bool IsEnabledForTesting() const { return m_enabled; }

  // The prefix of a line for the given process and local time.
  static std::u16string PrefixW(DWORD pid, const SYSTEMTIME& t);
  static std::string PrefixA(DWORD pid, const SYSTEMTIME& t);

 protected:
  // The local time of a line; all zeros when it cannot be had.
  virtual SYSTEMTIME Now() const;

 private:
  void FlushLocked(bool append) VORNIC_REQUIRES(m_lock);

  vornic::Mutex m_lock;
  std::string m_pending VORNIC_GUARDED_BY(m_lock);
  std::u16string m_path VORNIC_GUARDED_BY(m_lock);
  int m_fd VORNIC_GUARDED_BY(m_lock) = -1;
  bool m_enabled = false;
};

// The process-wide debug log; null outside the library's attachment.
extern CDebugLog* g_pDebugLog;
