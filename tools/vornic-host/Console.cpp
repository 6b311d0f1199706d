/*
 * Keeps one status line at the bottom of a terminal and prints report lines above it. Each report
 * erases the status line with a carriage return and the erase-to-end-of-line escape, prints
 * itself, then redraws the remembered status text. Off a terminal, status lines are plain lines
 * and nothing is erased or redrawn. Utf8 turns network UTF-16 text into UTF-8 that is fit to
 * print.
 */
#include "Console.h"

#include <unistd.h>

#include <cstdio>

namespace vornic_host {

Console::Console(bool quiet) : quiet_(quiet), terminal_(isatty(STDOUT_FILENO) == 1) {}

void Console::ClearStatus() {
  // Erases only while a status line is shown; off a terminal status_ stays empty, so no escape
  // reaches a file or pipe.
  if (terminal_ && !status_.empty()) std::fputs("\r\033[K", stdout);
}

void Console::Report(const std::string& line) {
  if (quiet_) return;
  ClearStatus();
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  if (terminal_ && !status_.empty()) std::fputs(status_.c_str(), stdout);
  std::fflush(stdout);
}

void Console::Status(const std::string& line) {
  if (quiet_) return;
  if (terminal_) {
    std::fputs("\r\033[K", stdout);
    std::fputs(line.c_str(), stdout);
    status_ = line;
  } else {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
  }
  std::fflush(stdout);
}

void Console::EndStatus() {
  if (terminal_ && !status_.empty()) {
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  status_.clear();
}

void Console::Always(const std::string& line) {
  ClearStatus();
  // Forgetting the status means a later Report does not redraw it under the summary.
  status_.clear();
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string Utf8(const char16_t* text, size_t max) {
  std::string out;
  if (text == nullptr) return out;
  for (size_t i = 0; i < max && text[i] != 0; ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < max && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written below as F0 9F
      // 98 80.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    // Texts come from the network: a control character (an escape sequence
    // that would steer the terminal, a line break) is shown as a space.
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) c = ' ';
    // The byte count follows the value: U+00E9 is below 0x800, so it becomes C3 A9.
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace vornic_host
