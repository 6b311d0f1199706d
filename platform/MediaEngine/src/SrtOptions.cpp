#include "mediaengine/SrtOptions.h"

#include <cstdint>
#include <cstring>

namespace mediaengine {
namespace {

// SRT's bounds on what it is handed (srt.h: SRTO_STREAMID, SRTO_PASSPHRASE).
constexpr size_t kMostStreamIdBytes = 512;
constexpr size_t kLeastPassphraseBytes = 10, kMostPassphraseBytes = 79;

// The options FFmpeg's srt protocol reads from a query that this sender
// does not take: named in a refusal, since the name is SRT's and not the
// user's. Any other name is refused unnamed (it might be a mistyped secret).
const char* const kOtherSrtOptions[] = {
    "timeout",       "listen_timeout", "send_buffer_size", "recv_buffer_size", "pkt_size",     "payload_size",
    "maxbw",         "kmrefreshrate",  "kmpreannounce",    "snddropdelay",     "mss",          "ffs",
    "ipttl",         "iptos",          "inputbw",          "oheadbw",          "tsbpddelay",   "tlpktdrop",
    "nakreport",     "sndbuf",         "rcvbuf",           "lossmaxttl",       "minversion",   "srt_streamid",
    "smoother",      "messageapi",     "transtype",        "linger",           "tsbpd",        "packetfilter",
    "congestion",    "groupconnect",   "connect_timeout",  "enforced_encryption",
};

bool IsOtherSrtOption(const std::string& name) {
  for (const char* known : kOtherSrtOptions) {
    if (name == known) return true;
  }
  return false;
}

// A whole number of decimal digits, at most `most`.
bool ReadCount(const std::string& text, int64_t most, int64_t* value) {
  // The cap of ten digits keeps `v` within int64: 9999999999 is far below its limit. The bound
  // `most` is checked only after the loop.
  if (text.empty() || text.size() > 10) return false;
  int64_t v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  // For example, "2147483648" has ten digits and passes the loop, but it exceeds INT32_MAX and is
  // refused here.
  if (v > most) return false;
  *value = v;
  return true;
}

// Always false, so each check can return it directly.
bool Refuse(std::string text, std::string* reason) {
  if (reason != nullptr) *reason = "the srt:// address's options: " + std::move(text);
  return false;
}

}  // namespace

bool ReadSrtOptions(const std::string& url, SrtOptions* options, std::string* reason) {
  *options = SrtOptions();
  const size_t query = url.find('?');
  if (query == std::string::npos) return true;
  // Each option once: a second value would leave which one counts to chance.
  bool seen[7] = {};
  enum Option { kMode, kStreamId, kPassphrase, kKeyLength, kLatency, kReceiverLatency, kPeerLatency };
  size_t at = query + 1;
  // The `<=` reads a last, empty parameter after a trailing '&', which 631 then skips.
  while (at <= url.size()) {
    size_t end = url.find('&', at);
    if (end == std::string::npos) end = url.size();
    const std::string parameter = url.substr(at, end - at);
    at = end + 1;
    if (parameter.empty()) continue;  // "?&a=b", a trailing '&'
    const size_t equals = parameter.find('=');
    const std::string name = parameter.substr(0, equals);
    const bool known = name == "mode" || name == "streamid" || name == "passphrase" || name == "pbkeylen" ||
                       name == "latency" || name == "rcvlatency" || name == "peerlatency";
    // Refused before the value is read, so no value ever appears in the reason.
    if (!known) {
      return Refuse(IsOtherSrtOption(name) ? "\"" + name + "\" is not one this sender takes"
                                           : "one is not an option this sender knows",
                    reason);
    }
    if (equals == std::string::npos) return Refuse("\"" + name + "\" has no value", reason);
    const std::string value = parameter.substr(equals + 1);
    // The last branch is reached only for "peerlatency", since `known` already limited the names
    // to these seven.
    const Option option = name == "mode"         ? kMode
                          : name == "streamid"   ? kStreamId
                          : name == "passphrase" ? kPassphrase
                          : name == "pbkeylen"   ? kKeyLength
                          : name == "latency"    ? kLatency
                          : name == "rcvlatency" ? kReceiverLatency
                                                 : kPeerLatency;
    // Names are checked, not values, so "latency=1000&latency=1000" is refused too.
    if (seen[option]) return Refuse("\"" + name + "\" is given twice", reason);
    seen[option] = true;
    int64_t number = 0;
    switch (option) {
      case kMode:
        if (value != "caller") {
          return Refuse("mode must be caller: this sender calls a receiver that listens", reason);
        }
        break;
      case kStreamId:
        // An empty value ("streamid=") passes and stores an empty string.
        if (value.size() > kMostStreamIdBytes || value.find('\0') != std::string::npos) {
          return Refuse("streamid holds more than 512 bytes, or a NUL", reason);
        }
        options->streamId = value;
        break;
      case kPassphrase:
        if (value.size() < kLeastPassphraseBytes || value.size() > kMostPassphraseBytes ||
            value.find('\0') != std::string::npos) {
          return Refuse("passphrase must hold 10 to 79 bytes, and no NUL", reason);
        }
        options->passphrase = value;
        break;
      case kKeyLength:
        // ReadCount accepts leading zeros, so "016" reads as 16 and is taken.
        if (!ReadCount(value, 32, &number) || (number != 0 && number != 16 && number != 24 && number != 32)) {
          return Refuse("pbkeylen must be 0, 16, 24 or 32", reason);
        }
        options->keyLength = static_cast<int>(number);
        break;
      case kLatency:
      case kReceiverLatency:
      case kPeerLatency:
        // Microseconds, as FFmpeg reads them into an int.
        if (!ReadCount(value, INT32_MAX, &number)) {
          return Refuse("\"" + name + "\" must be microseconds from 0 to 2147483647", reason);
        }
        (option == kLatency           ? options->latencyMs
         : option == kReceiverLatency ? options->receiverLatencyMs
                                      : options->peerLatencyMs) = static_cast<int>(number / 1000);
        break;
    }
  }
  return true;
}

}  // namespace mediaengine
