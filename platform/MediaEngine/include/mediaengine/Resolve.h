// Host names of the media engine's outputs resolved before the output is
// opened, with a deadline: FFmpeg's own lookup (getaddrinfo on the thread
// that opens) cannot be interrupted, so a resolver that never answers would
// hold the engine's thread past every bound of the output.
//
// Each lookup runs on a thread of its own; the caller waits for it only as
// long as its giveUp() allows (polled every few milliseconds, on the caller's
// thread). Lookups are bounded in number, process-wide: a caller asking for a
// name (and socket type) whose lookup is still running waits for that same
// lookup and gets its answer, and while kMaxLookupsInFlight lookups run, a
// caller asking for any other name fails at once ("the resolver is busy"), so
// a resolver that never answers (a DNS answer moved to TCP that goes silent)
// holds at most that many threads, whatever the number of starts. A lookup
// every caller gave up on is left to end on its own: its thread keeps what
// it needs (shared state, and the library, which is then pinned so that
// unloading it cannot pull the code from under the thread), touches nothing
// of its callers', still counts as running, and is waited for at the
// process's exit (mediaengine/LeftBehind.h). Any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace mediaengine {

enum class Lookup { kResolved, kNoSuchName, kGaveUp };

// The most lookups that run at once in the process.
inline constexpr size_t kMaxLookupsInFlight = 4;

// Resolves `host` (a name, not a numeric address) to the numeric text of one
// address for `socketType` (SOCK_STREAM or SOCK_DGRAM): its first IPv4
// address, else its first. kNoSuchName with the resolver's error text in
// *error (or "the resolver is busy", at once, when kMaxLookupsInFlight
// lookups of other names run), or kGaveUp once giveUp() holds.
Lookup ResolveHost(const std::string& host, int socketType, const std::function<bool()>& giveUp,
                   std::string* numeric, std::string* error);

// True when `host` is a numeric IPv4 or IPv6 address (no lookup needed).
bool IsNumericHost(const std::string& host);

// An output URL whose host is a name, rewritten to a numeric address: the
// URL to open, and what the protocol must still be told of the name (RTMP's
// tcUrl, RTMPS's name for the certificate and SNI). Empty fields when the
// URL has no host name.
struct ResolvableUrl {
  std::string scheme, host;  // host as written, without brackets
  int port = -1;             // -1 when the URL gives none
  int defaultPort = -1;      // the scheme's port: 1935 for rtmp, 443 for rtmps
  std::string tcUrl;         // rtmp and rtmps: scheme://host:port/app of the original name
  // The URL with `address` (numeric) in place of the host.
  std::string WithAddress(const std::string& address) const;
  std::string prefix, suffix;  // what comes before and after the host
};
// False when the URL has no host part.
bool SplitOutputUrl(const std::string& url, ResolvableUrl* out);

// The lookup tests put in place of the system's resolver: fills `address`
// (numeric, terminated) and returns 0, or returns an EAI_ error code. May
// block as long as it likes. Null restores getaddrinfo.
using ResolveForTesting = int (*)(const char* host, char* address, unsigned size);
void SetResolverForTesting(ResolveForTesting resolve);

}  // namespace mediaengine
