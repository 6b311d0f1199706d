// Captures both logs of the library while it exists: the base library's
// records (UzoLog_SetSink) and the lines of a switched-on debug log, which
// becomes the process's g_pDebugLog (through the debugger-output hook).
#pragma once

#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Util/DebugLog.h"
#include "support/temp_dir.h"
#include "uzo/UzoLog.h"
#include "win32/win32.h"

namespace vornic_test {

class LogCapture {
 public:
  struct Record {
    std::string function, tag, text;
    std::string file;  // the unit name the record carries
  };

  LogCapture() {
    const std::string ini = dir_.path() + "/ViridOdev.ini";
    std::ofstream(ini) << "[EnableLog]\nEnable=1\n";
    log_ = std::make_unique<CDebugLog>(win32::FromUtf8(ini.c_str()).c_str());
    g_pDebugLog = log_.get();
    Win32SetDebugOutputHook(&CaptureLine, this);
    UzoLog_SetSink(&CaptureRecord, this);
  }
  ~LogCapture() {
    UzoLog_SetSink(nullptr, nullptr);
    Win32SetDebugOutputHook(nullptr, nullptr);
    g_pDebugLog = nullptr;
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  bool DebugLogOn() const { return log_->IsEnabledForTesting(); }

  std::vector<Record> Records() {
    std::lock_guard<std::mutex> hold(lock_);
    return records_;
  }
  // The debug-log lines, without their prefix.
  std::vector<std::string> DebugLines() {
    std::lock_guard<std::mutex> hold(lock_);
    return lines_;
  }
  // The texts of the ordinary records (not assertions), in order.
  std::vector<std::string> Texts() {
    std::vector<std::string> out;
    for (const Record& r : Records()) {
      if (r.tag.empty()) out.push_back(r.text);
    }
    return out;
  }
  // The messages of the assertion records, in order: "m" of "!_T("m") (file:line)".
  std::vector<std::string> Assertions() {
    std::vector<std::string> out;
    for (const Record& r : Records()) {
      if (r.tag != "Assert") continue;
      const size_t end = r.text.find("\") (");
      out.push_back(r.text.compare(0, 5, "!_T(\"") == 0 && end != std::string::npos ? r.text.substr(5, end - 5)
                                                                                     : r.text);
    }
    return out;
  }
  // The function names of the records, in order.
  std::vector<std::string> Functions() {
    std::vector<std::string> out;
    for (const Record& r : Records()) out.push_back(r.function);
    return out;
  }
  // The source units of the records, in order.
  std::vector<std::string> Files() {
    std::vector<std::string> out;
    for (const Record& r : Records()) out.push_back(r.file);
    return out;
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(lock_);
    records_.clear();
    lines_.clear();
  }

 private:
  static void CaptureLine(const char* text, void* context) {
    auto* self = static_cast<LogCapture*>(context);
    std::string line = text;
    const size_t at = line.find("  ");
    if (at != std::string::npos) line.erase(0, at + 2);
    std::lock_guard<std::mutex> hold(self->lock_);
    self->lines_.push_back(line);
  }
  static void CaptureRecord(const UzoLogEntry& e, void* context) {
    auto* self = static_cast<LogCapture*>(context);
    Record r{win32::ToUtf8(e.function), win32::ToUtf8(e.tag), win32::ToUtf8(e.text), win32::ToUtf8(e.file)};
    std::lock_guard<std::mutex> hold(self->lock_);
    self->records_.push_back(std::move(r));
  }

  TempDir dir_;
  std::unique_ptr<CDebugLog> log_;
  std::mutex lock_;
  std::vector<Record> records_;
  std::vector<std::string> lines_;
};

}  // namespace vornic_test
