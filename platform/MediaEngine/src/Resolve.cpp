#include "mediaengine/Resolve.h"

#include <ares.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <type_traits>
#include <vector>

#include "win32/ThreadSafety.h"

namespace mediaengine {
namespace {

// How often giveUp() is asked while the lookup waits.
constexpr int kPollMs = 20;

// Trivially destroyed, so still usable by a lookup that runs while the
// process's exit-time destructors run.
vornic::Mutex serversLock;
static_assert(std::is_trivially_destructible<vornic::Mutex>::value, "no exit-time destructor");
char serversForTesting[512] VORNIC_GUARDED_BY(serversLock) = "";
// Whether a test set name servers: until then a lookup takes no lock.
std::atomic<bool> serversSet{false};

// The name servers tests put in place of the system's; empty for those of
// /etc/resolv.conf.
std::string ServersForTesting() {
  if (!serversSet.load()) return "";
  vornic::MutexLock hold(serversLock);
  return serversForTesting;
}

// c-ares does nothing on Linux here but count; called once all the same, as
// it asks before its first channel. When the library is loaded, not at
// first use, so that no fork finds it half done.
const bool caresReady = ares_library_init(ARES_LIB_INIT_ALL) == ARES_SUCCESS;

// A lookup's state, on the caller's stack.
struct Query {
  ares_channel channel = nullptr;
  std::vector<pollfd> sockets;  // those the channel waits on, and for what
  bool done = false;
  int status = ARES_ENOTFOUND;
  std::string address;

  ~Query() {
    // Never with a query pending (see ResolveHost): no callback runs here.
    if (channel != nullptr) ares_destroy(channel);
  }
};

// The channel opened, changed or closed a socket.
void SocketState(void* data, ares_socket_t fd, int readable, int writable) {
  std::vector<pollfd>& sockets = static_cast<Query*>(data)->sockets;
  const auto it = std::find_if(sockets.begin(), sockets.end(), [fd](const pollfd& p) { return p.fd == fd; });
  if (!readable && !writable) {
    if (it != sockets.end()) sockets.erase(it);
    return;
  }
  const short events = static_cast<short>((readable ? POLLIN : 0) | (writable ? POLLOUT : 0));
  if (it != sockets.end()) {
    it->events = events;
  } else {
    sockets.push_back(pollfd{fd, events, 0});
  }
}

// The lookup ended (answered, failed or cancelled).
void Answered(void* arg, int status, int /*timeouts*/, ares_addrinfo* result) {
  Query* q = static_cast<Query*>(arg);
  q->done = true;
  q->status = status;
  if (status == ARES_SUCCESS && result != nullptr) {
    // One address is handed on: an IPv4 one when there is any, as a server
    // that listens on IPv4 only ("localhost" as 127.0.0.1) is the common
    // case the protocol's own lookup would have reached by trying each one.
    const ares_addrinfo_node* chosen = result->nodes;
    for (const ares_addrinfo_node* a = result->nodes; a != nullptr; a = a->ai_next) {
      if (a->ai_family == AF_INET) {
        chosen = a;
        break;
      }
    }
    char text[NI_MAXHOST] = {};
    if (chosen != nullptr &&
        getnameinfo(chosen->ai_addr, chosen->ai_addrlen, text, sizeof(text), nullptr, 0, NI_NUMERICHOST) == 0) {
      q->address = text;
    } else {
      q->status = ARES_ENODATA;
    }
  }
  if (result != nullptr) ares_freeaddrinfo(result);
}

// Waits up to the channel's next time-out (kPollMs at most) for its
// sockets, then lets it handle what came and what timed out.
void Turn(Query& q) {
  timeval most = {0, kPollMs * 1000}, left = {};
  const timeval* wait = ares_timeout(q.channel, &most, &left);
  const int ms = static_cast<int>(wait->tv_sec * 1000 + (wait->tv_usec + 999) / 1000);
  // A copy: handling one socket may open or close others.
  std::vector<pollfd> ready = q.sockets;
  const int n = poll(ready.data(), ready.size(), ms);
  bool handled = false;
  for (size_t i = 0; n > 0 && i < ready.size(); ++i) {
    const short got = ready[i].revents;
    if (got == 0) continue;
    handled = true;
    ares_process_fd(q.channel, (got & (POLLIN | POLLERR | POLLHUP)) ? ready[i].fd : ARES_SOCKET_BAD,
                    (got & POLLOUT) ? ready[i].fd : ARES_SOCKET_BAD);
  }
  if (!handled) ares_process_fd(q.channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // time-outs only
}

// What the log says of a failed lookup.
Lookup Failure(int status, std::string* error) {
  switch (status) {
    case ARES_ENOTFOUND:
    case ARES_ENONAME:
      *error = "no such name";
      return Lookup::kNoSuchName;
    case ARES_ENODATA:
      *error = "the name has no address";
      return Lookup::kNoSuchName;
    case ARES_ETIMEOUT:
      return Lookup::kNoAnswer;
    default:
      *error = std::string("the resolver failed: ") + ares_strerror(status);
      return Lookup::kFailed;
  }
}

}  // namespace

bool SetNameServersForTesting(const char* servers) {
  const size_t length = servers == nullptr ? 0 : strlen(servers);
  vornic::MutexLock hold(serversLock);
  if (length >= sizeof(serversForTesting)) return false;
  memcpy(serversForTesting, servers == nullptr ? "" : servers, length);
  serversForTesting[length] = '\0';
  serversSet.store(length > 0);
  return true;
}

bool IsNumericHost(const std::string& host) {
  in6_addr any;
  return inet_pton(AF_INET, host.c_str(), &any) == 1 || inet_pton(AF_INET6, host.c_str(), &any) == 1;
}

Lookup ResolveHost(const std::string& host, int socketType, const std::function<bool()>& giveUp,
                   std::string* numeric, std::string* error) {
  if (!caresReady) {
    *error = "the resolver failed: c-ares could not be initialised";
    return Lookup::kFailed;
  }
  Query q;
  ares_options options = {};
  options.timeout = kFirstTryMs;
  options.tries = kTries;
  options.sock_state_cb = &SocketState;
  options.sock_state_cb_data = &q;
  const int made =
      ares_init_options(&q.channel, &options, ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_SOCK_STATE_CB);
  if (made != ARES_SUCCESS) {
    q.channel = nullptr;  // nothing to destroy
    *error = std::string("the resolver failed: ") + ares_strerror(made);
    return Lookup::kFailed;
  }
  const std::string servers = ServersForTesting();
  if (!servers.empty() && ares_set_servers_ports_csv(q.channel, servers.c_str()) != ARES_SUCCESS) {
    *error = "the resolver failed: the name servers set for testing were refused";
    return Lookup::kFailed;
  }
  ares_addrinfo_hints hints = {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = socketType;
  ares_getaddrinfo(q.channel, host.c_str(), nullptr, &hints, &Answered, &q);
  while (!q.done) {
    // giveUp runs between turns, never inside the channel's calls.
    if (giveUp()) {
      // Ends the lookup's queries (Answered runs with ARES_ECANCELLED), so
      // that the channel is destroyed with none pending.
      ares_cancel(q.channel);
      return Lookup::kGaveUp;
    }
    Turn(q);
  }
  if (q.status == ARES_ECANCELLED) return Lookup::kGaveUp;
  if (q.status != ARES_SUCCESS) return Failure(q.status, error);
  *numeric = q.address;
  return Lookup::kResolved;
}

std::string WithLowerScheme(const std::string& url) {
  std::string lowered = url;
  const size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string::npos) return lowered;
  for (size_t i = 0; i < schemeEnd; ++i) lowered[i] = static_cast<char>(tolower(static_cast<unsigned char>(url[i])));
  return lowered;
}

bool SplitOutputUrl(const std::string& given, ResolvableUrl* out) {
  const std::string url = WithLowerScheme(given);
  const size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string::npos || schemeEnd == 0) return false;
  ResolvableUrl u;
  u.scheme = url.substr(0, schemeEnd);
  const size_t authority = schemeEnd + 3;
  size_t authorityEnd = url.find_first_of("/?#", authority);
  if (authorityEnd == std::string::npos) authorityEnd = url.size();
  const size_t at = url.rfind('@', authorityEnd == 0 ? 0 : authorityEnd - 1);
  const size_t hostStart = at != std::string::npos && at >= authority ? at + 1 : authority;
  size_t hostEnd = 0, afterHost = 0;
  if (hostStart < authorityEnd && url[hostStart] == '[') {
    const size_t close = url.find(']', hostStart);
    if (close == std::string::npos || close > authorityEnd) return false;
    u.host = url.substr(hostStart + 1, close - hostStart - 1);
    hostEnd = hostStart;  // the brackets are written again around the address
    afterHost = close + 1;
  } else {
    const size_t colon = url.find(':', hostStart);
    hostEnd = colon != std::string::npos && colon < authorityEnd ? colon : authorityEnd;
    u.host = url.substr(hostStart, hostEnd - hostStart);
    afterHost = hostEnd;
  }
  if (u.host.empty()) return false;
  if (afterHost < authorityEnd && url[afterHost] == ':') {
    const std::string digits = url.substr(afterHost + 1, authorityEnd - afterHost - 1);
    if (!digits.empty() && digits.size() <= 5 && digits.find_first_not_of("0123456789") == std::string::npos) {
      u.port = std::stoi(digits);
    }
  }
  u.prefix = url.substr(0, hostStart);
  u.suffix = url.substr(afterHost);
  if (u.scheme == "rtmp" || u.scheme == "rtmps") {
    u.defaultPort = u.scheme == "rtmp" ? 1935 : 443;
    // The application name as the RTMP protocol takes it from the path: the
    // first segment, or the first two when a playpath follows them.
    const std::string path = url.substr(authorityEnd);
    const size_t query = path.find('?');
    std::string app;
    bool known = true;
    if (query != std::string::npos && path.find("slist=", query) != std::string::npos) {
      known = false;  // the protocol's own rule for this form is left to it
    } else if (path.compare(0, 10, "/ondemand/") == 0) {
      app = "ondemand";
    } else {
      const size_t next = path.empty() ? 0 : 1;
      const size_t p = path.find('/', next);
      if (p != std::string::npos) {
        const size_t c = path.find(':', p + 1);
        const size_t f = path.find('/', p + 1);
        app = f == std::string::npos || (c != std::string::npos && c < f) ? path.substr(1, p - 1)
                                                                          : path.substr(1, f - 1);
      }
    }
    if (known) {
      const bool v6 = u.host.find(':') != std::string::npos;
      u.tcUrl = u.scheme + "://" + (v6 ? "[" + u.host + "]" : u.host) + ":" +
                std::to_string(u.port >= 0 ? u.port : u.defaultPort) + "/" + app;
    }
  }
  *out = std::move(u);
  return true;
}

std::string ResolvableUrl::WithAddress(const std::string& address) const {
  const bool v6 = address.find(':') != std::string::npos;
  return prefix + (v6 ? "[" + address + "]" : address) + suffix;
}

}  // namespace mediaengine
