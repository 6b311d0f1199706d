// Collects the records written to the base library's log while it lives
// (it replaces the log's sink and restores the default when it goes away).
// Header-only, so that tests which link the base library can use it without
// the support library depending on it. Safe to read from the test's thread
// while other threads log: the sink and every reader take the capture's own
// lock.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "uzo/UzoLog.h"
#include "win32/win32.h"

namespace vornic_test {

class BaseLogCapture {
 public:
  struct Record {
    int level;
    std::string tag;
    std::string text;      // UTF-8
    std::string file;
    std::string function;
  };

  BaseLogCapture() { UzoLog_SetSink(&BaseLogCapture::Sink, this); }
  ~BaseLogCapture() { UzoLog_SetSink(nullptr, nullptr); }
  BaseLogCapture(const BaseLogCapture&) = delete;
  BaseLogCapture& operator=(const BaseLogCapture&) = delete;

  // A copy of the records so far, in order.
  std::vector<Record> records() const {
    std::lock_guard<std::mutex> hold(lock_);
    return records_;
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(lock_);
    records_.clear();
  }

  // The texts of all records, in order.
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    ForEach([&](const Record& r) { out.push_back(r.text); });
    return out;
  }
  // Whether any record's text contains the piece.
  bool Contains(const std::string& piece) const {
    bool found = false;
    ForEach([&](const Record& r) { found = found || r.text.find(piece) != std::string::npos; });
    return found;
  }
  // The texts of the records with tag "Assert", cut before " (" where the
  // source file and line follow.
  std::vector<std::string> Assertions() const {
    std::vector<std::string> out;
    ForEach([&](const Record& r) {
      if (r.tag != "Assert") return;
      size_t at = r.text.rfind(" (");
      out.push_back(at == std::string::npos ? r.text : r.text.substr(0, at));
    });
    return out;
  }

 private:
  static void Sink(const UzoLogEntry& e, void* context) {
    BaseLogCapture* self = static_cast<BaseLogCapture*>(context);
    Record r = {e.level, win32::ToUtf8(e.tag), win32::ToUtf8(e.text), win32::ToUtf8(e.file), win32::ToUtf8(e.function)};
    std::lock_guard<std::mutex> hold(self->lock_);
    self->records_.push_back(std::move(r));
  }

  // Each record in order, under the lock (a test polling a long log copies
  // nothing).
  template <class Visit>
  void ForEach(Visit visit) const {
    std::lock_guard<std::mutex> hold(lock_);
    for (const Record& r : records_) visit(r);
  }

  mutable std::mutex lock_;
  std::vector<Record> records_;
};

}  // namespace vornic_test
