// What vornic-host prints while it runs. On a terminal, one status line is
// kept at the bottom and refreshed in place, with report lines printed above
// it; otherwise every line is a plain line (status lines included, at the
// pace the caller chooses). Quiet output drops reports and status lines.
// One thread only.
#pragma once

#include <string>

namespace vornic_host {

class Console {
 public:
  explicit Console(bool quiet);

  bool terminal() const { return terminal_; }
  // A report line (above the status line on a terminal).
  void Report(const std::string& line);
  // Replaces the status line (on a terminal) or prints it as a plain line.
  void Status(const std::string& line);
  // Ends the status line so that what follows starts on a line of its own.
  void EndStatus();
  // Printed whatever the quiet setting (the summary).
  void Always(const std::string& line);

 private:
  void ClearStatus();

  bool quiet_;
  bool terminal_;
  std::string status_;  // shown now (terminal only)
};

// UTF-8 of a zero-terminated UTF-16 text (null: empty), for display:
// unpaired surrogates become U+FFFD and control characters spaces. At most
// max units are read.
std::string Utf8(const char16_t* text, size_t max = 4096);

}  // namespace vornic_host
