// The options an srt:// output's URL gives its SRT connection, read from the
// query (what follows the first '?'): outside input, read whole before
// anything is opened.
//
// Guarantees:
// - The options and their units are those FFmpeg's srt protocol reads from
//   the same query, so an address keeps its meaning: mode (only "caller":
//   the engine calls a receiver that listens), streamid (at most 512
//   bytes), passphrase (10 to 79 bytes), pbkeylen (0, 16, 24 or 32),
//   latency, rcvlatency and peerlatency (microseconds, as FFmpeg takes
//   them; SRT is given whole milliseconds). Values are taken as written,
//   with no %-decoding, as FFmpeg takes them; parameters are separated by
//   '&' (a '#' is part of a value: SRT's stream ids use it).
// - Any other parameter, one given twice, one without '=' or a value out of
//   range refuses the URL: nothing is guessed. The reason is loggable text:
//   it names an option only when the name is one of SRT's (a fixed list),
//   and never quotes a value (a passphrase or a stream key).
// - A URL without a query gives the defaults: no stream id, no passphrase,
//   SRT's own latency.
// Any thread; no state.
//
// Not guaranteed: that the receiver accepts what is asked (a passphrase or
// stream id it refuses is told when the connection is refused); options of
// FFmpeg's that shape the connection otherwise (maxbw, payload_size,
// transtype, ...) are refused, not emulated.
#pragma once

#include <string>

namespace mediaengine {

struct SrtOptions {
  std::string streamId;    // empty: none
  std::string passphrase;  // empty: none (no encryption)
  int keyLength = 0;       // bytes of the key; 0: SRT's own choice
  // Milliseconds; -1 leaves SRT's own (120 ms, or what the receiver asks).
  int latencyMs = -1;
  int receiverLatencyMs = -1;
  int peerLatencyMs = -1;
};

// Reads the options of an srt:// URL's query into *options; false with a
// loggable *reason when the query asks for anything this sender does not do
// or cannot be read.
bool ReadSrtOptions(const std::string& url, SrtOptions* options, std::string* reason);

}  // namespace mediaengine
