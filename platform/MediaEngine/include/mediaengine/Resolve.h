// Host names of the media engine's outputs resolved before the output is
// opened, with a deadline: FFmpeg's own lookup (getaddrinfo on the thread
// that opens) cannot be interrupted, so a resolver that never answers would
// hold the engine's thread past every bound of the output.
//
// Guarantees:
// - A lookup is c-ares's (an asynchronous resolver), run on the caller's
//   own thread: no thread is started, and its channel, with every socket it
//   opened, is closed before ResolveHost returns. Nothing of a lookup
//   outlives the call, so nothing is left to wait for at the process's exit,
//   and the next call asks the name servers afresh: a name server that
//   recovers is used at once, and a name that got no answer never makes
//   another name, or a later lookup of itself, fail.
// - It reads the system's configuration as the system's resolver does:
//   /etc/resolv.conf (name servers, search domains, ndots), the hosts: line
//   of /etc/nsswitch.conf for the order of /etc/hosts and the DNS, and
//   /etc/hosts. It asks for IPv4 and IPv6 addresses.
// - Time-outs per query: a query over UDP waits kFirstTryMs for its answer
//   and is then sent again (to the next name server, if any), waiting twice
//   as long each round, kTries rounds in all; a late answer to an earlier
//   send still counts. An answer moved to TCP (truncated over UDP) is
//   waited for kFirstTryMs on its TCP connection. A lookup nobody answers
//   ends as kNoAnswer (2 s against one name server silent over TCP, 6 s
//   over UDP), and giveUp() ends it before that whatever the name servers
//   do (it is polled every few milliseconds).
// - Threads and descriptors: none beyond the caller's own thread; the
//   channel's sockets (one per name server and transport in use) only while
//   the call lasts.
// Any thread; concurrent calls share nothing.
//
// Not guaranteed: the system's other name services (NSS modules such as
// mDNS or LDAP) are not asked; DNS answers are not cached between calls.
#pragma once

#include <functional>
#include <string>

namespace mediaengine {

// How a lookup ended.
enum class Lookup {
  kResolved,    // *numeric holds the address
  kNoSuchName,  // the name does not exist, or has no address: *error says which
  kNoAnswer,    // no name server answered within kTries rounds
  kFailed,      // the resolver failed otherwise (a name server refused or
                // failed the query, none could be reached, no channel): *error
  kGaveUp,      // giveUp() held first
};

// A query's first wait for a name server, and the rounds of queries.
inline constexpr int kFirstTryMs = 2000;
inline constexpr int kTries = 2;

// Resolves `host` (a name, not a numeric address) to the numeric text of one
// address for `socketType` (SOCK_STREAM or SOCK_DGRAM): its first IPv4
// address, else its first (in the order RFC 6724 gives). *error, for
// kNoSuchName and kFailed, is loggable text naming the failure.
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
// False when the URL has no host part. The scheme, in any case as given, is
// kept in lower case (scheme, prefix, tcUrl).
bool SplitOutputUrl(const std::string& url, ResolvableUrl* out);

// The URL with its scheme (what comes before "://") in lower case: a
// scheme is case-insensitive, but FFmpeg looks its protocols up by their
// lower-case names only.
std::string WithLowerScheme(const std::string& url);

// For tests only: the name servers every later lookup asks in place of those
// of /etc/resolv.conf, as "host:port[,host:port...]" (a stand-in DNS server
// on the loopback); null or empty restores /etc/resolv.conf's. The rest of
// the configuration (search domains, /etc/hosts) stays the system's. False
// when the text is too long to keep.
bool SetNameServersForTesting(const char* servers);

}  // namespace mediaengine
