// The options of an srt:// output's address (its query): the input, as
// text after "srt://h:1?", must be taken within SRT's bounds or refused
// with a reason that quotes no value of it (a passphrase, a stream key).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mediaengine/SrtOptions.h"

namespace {

// A refusal's words after its fixed start: the reader's own sentences,
// with at most an option's name (lower-case letters and '_') in quotes.
bool OnlyOwnWords(const std::string& reason) {
  const std::string start = "the srt:// address's options: ";
  if (reason.compare(0, start.size(), start) != 0) return false;
  const std::string rest = reason.substr(start.size());
  if (rest.empty() || rest[0] != '"') return rest.find('"') == std::string::npos;
  const size_t close = rest.find('"', 1);
  if (close == std::string::npos || close > 21) return false;
  for (size_t i = 1; i < close; ++i) {
    if ((rest[i] < 'a' || rest[i] > 'z') && rest[i] != '_') return false;
  }
  return rest.find('"', close + 1) == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string url = "srt://h:1?" + std::string(reinterpret_cast<const char*>(data), size);
  mediaengine::SrtOptions o;
  std::string reason;
  if (!mediaengine::ReadSrtOptions(url, &o, &reason)) {
    if (!OnlyOwnWords(reason)) abort();
    return 0;
  }
  if (o.streamId.size() > 512) abort();
  if (!o.passphrase.empty() && (o.passphrase.size() < 10 || o.passphrase.size() > 79)) abort();
  if (o.keyLength != 0 && o.keyLength != 16 && o.keyLength != 24 && o.keyLength != 32) abort();
  if (o.latencyMs < -1 || o.receiverLatencyMs < -1 || o.peerLatencyMs < -1) abort();
  return 0;
}
