// The line fake-live-server prints on its standard output once every service
// listens, and its reading, in one place for the server, vornic-host and the
// tests:
//   ready proxy=127.0.0.1:<port> room=127.0.0.1:<port> share=http://127.0.0.1:<port>
//
// Guarantees: FormatReadyLine gives exactly that line (without the newline);
// ParseReadyLine reads any text, takes each address from its "key=" word and
// leaves an address the text does not give empty. Header only, no state.
//
// Not guaranteed: ParseReadyLine checks no address's form; its callers do.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>

namespace fakelive {

struct ReadyAddresses {
  std::string proxy;  // "127.0.0.1:<port>" of the proxy channel
  std::string room;   // "127.0.0.1:<port>" of the room channel
  std::string share;  // base address of the HTTP share service
};

inline std::string FormatReadyLine(uint16_t proxyPort, uint16_t roomPort, const std::string& share) {
  return "ready proxy=127.0.0.1:" + std::to_string(proxyPort) + " room=127.0.0.1:" + std::to_string(roomPort) +
         " share=" + share;
}

// The addresses of a line that starts with "ready " (or of its words after
// it); a word without "=" or with another key is passed by.
inline ReadyAddresses ParseReadyLine(const std::string& line) {
  ReadyAddresses out;
  std::istringstream in(line);
  std::string word;
  while (in >> word) {
    const size_t equals = word.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = word.substr(0, equals), value = word.substr(equals + 1);
    if (key == "proxy") out.proxy = value;
    if (key == "room") out.room = value;
    if (key == "share") out.share = value;
  }
  return out;
}

}  // namespace fakelive
