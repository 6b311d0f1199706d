#include "mediaengine/Resolve.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <type_traits>
#include <vector>

#include "mediaengine/LeftBehind.h"
#include "win32/ThreadSafety.h"

namespace mediaengine {
namespace {

std::atomic<ResolveForTesting> resolverForTesting{nullptr};

// Trivially destroyed, so still a lock for a lookup that ends after the
// exit-time destructors ran.
vornic::Mutex lookupLock;
static_assert(std::is_trivially_destructible<vornic::Mutex>::value, "no exit-time destructor");

// One lookup: its thread and every caller waiting for it share it; the last
// of them to let go frees it.
struct Pending {
  Pending(std::string name, int type) : host(std::move(name)), socketType(type) {}
  const std::string host;
  const int socketType;
  uint64_t thread = 0;  // set before the thread starts
  bool finished VORNIC_GUARDED_BY(lookupLock) = false;
  int code VORNIC_GUARDED_BY(lookupLock) = 0;  // 0 or an EAI_ code
  std::string address VORNIC_GUARDED_BY(lookupLock);
  int waiting VORNIC_GUARDED_BY(lookupLock) = 0;  // callers waiting for it
};

// The lookups running, and the wake of their callers. Never destroyed, for
// the same reason as the lock.
struct InFlight {
  std::condition_variable done;  // a lookup finished
  std::vector<std::shared_ptr<Pending>> running VORNIC_GUARDED_BY(lookupLock);
};

InFlight& Lookups() {
  // Built in the library's own memory, not the heap, so that unloading the
  // library (no lookup running) leaves nothing allocated.
  alignas(InFlight) static unsigned char storage[sizeof(InFlight)];
  static InFlight* const lookups = new (storage) InFlight();
  return *lookups;
}

int SystemLookup(const std::string& host, int socketType, std::string* address) {
  addrinfo hints = {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = socketType;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0) return rc;
  // One address is handed on: an IPv4 one when there is any, as a server
  // that listens on IPv4 only ("localhost" as 127.0.0.1) is the common case
  // the protocol's own lookup would have reached by trying each address.
  const addrinfo* chosen = found;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if (a->ai_family == AF_INET) {
      chosen = a;
      break;
    }
  }
  char text[INET6_ADDRSTRLEN] = {};
  const int named = chosen == nullptr ? EAI_NONAME
                                      : getnameinfo(chosen->ai_addr, chosen->ai_addrlen, text, sizeof(text), nullptr,
                                                    0, NI_NUMERICHOST);
  if (found != nullptr) freeaddrinfo(found);
  if (named != 0) return named;
  *address = text;
  return 0;
}

// The lookup's thread. Its end mark goes last, after it has let go of the
// shared state.
void RunLookup(std::shared_ptr<Pending> pending, ResolveForTesting hook) {
  const ThreadEndMark end(pending->thread);
  std::string address;
  int code = 0;
  if (hook != nullptr) {
    char text[INET6_ADDRSTRLEN] = {};
    code = hook(pending->host.c_str(), text, sizeof(text));
    address = text;
  } else {
    code = SystemLookup(pending->host, pending->socketType, &address);
  }
  {
    InFlight& lookups = Lookups();
    vornic::MutexLock hold(lookupLock);
    pending->finished = true;
    pending->code = code;
    pending->address = std::move(address);
    lookups.running.erase(std::find(lookups.running.begin(), lookups.running.end(), pending));
    lookups.done.notify_all();
  }
  pending.reset();
}

// The running lookup of that name and type, or a new one; null with the
// reason when none can start.
std::shared_ptr<Pending> JoinOrStartLocked(const std::string& host, int socketType, std::string* error)
    VORNIC_REQUIRES(lookupLock) {
  InFlight& lookups = Lookups();
  for (const std::shared_ptr<Pending>& p : lookups.running) {
    if (p->host == host && p->socketType == socketType) return p;
  }
  if (lookups.running.size() >= kMaxLookupsInFlight) {
    *error = "the resolver is busy";
    return nullptr;
  }
  auto pending = std::make_shared<Pending>(host, socketType);
  pending->thread = TrackThread();
  try {
    std::thread(&RunLookup, pending, resolverForTesting.load()).detach();
  } catch (const std::system_error&) {
    ForgetThread(pending->thread);
    *error = "no thread for the lookup";
    return nullptr;
  }
  lookups.running.push_back(pending);
  return pending;
}

// The lookup's answer, once it has one; the caller stops waiting for it.
bool TakeAnswerLocked(Pending& pending, int* code, std::string* numeric) VORNIC_REQUIRES(lookupLock) {
  if (!pending.finished) return false;
  *code = pending.code;
  if (pending.code == 0) *numeric = pending.address;
  --pending.waiting;
  return true;
}

}  // namespace

void SetResolverForTesting(ResolveForTesting resolve) { resolverForTesting.store(resolve); }

bool IsNumericHost(const std::string& host) {
  in6_addr any;
  return inet_pton(AF_INET, host.c_str(), &any) == 1 || inet_pton(AF_INET6, host.c_str(), &any) == 1;
}

Lookup ResolveHost(const std::string& host, int socketType, const std::function<bool()>& giveUp,
                   std::string* numeric, std::string* error) {
  std::shared_ptr<Pending> pending;
  {
    vornic::MutexLock hold(lookupLock);
    pending = JoinOrStartLocked(host, socketType, error);
    if (!pending) return Lookup::kNoSuchName;
    ++pending->waiting;
  }
  InFlight& lookups = Lookups();
  int code = 0;
  bool answered = false, leftBehind = false;
  for (;;) {
    {
      vornic::MutexLock hold(lookupLock);
      answered = TakeAnswerLocked(*pending, &code, numeric);
    }
    if (answered) break;
    // giveUp runs without the lock: it is the caller's own code.
    if (giveUp()) {
      vornic::MutexLock hold(lookupLock);
      answered = TakeAnswerLocked(*pending, &code, numeric);
      if (!answered) leftBehind = --pending->waiting == 0;
      break;
    }
    vornic::UniqueLock hold(lookupLock);
    if (!pending->finished) lookups.done.wait_for(hold.Native(), std::chrono::milliseconds(20));
  }
  if (!answered) {
    // The last caller gone: the lookup runs on by itself.
    if (leftBehind) LeaveThreadBehind(pending->thread, "looking up " + host);
    return Lookup::kGaveUp;
  }
  if (code != 0) {
    *error = gai_strerror(code);
    return Lookup::kNoSuchName;
  }
  return Lookup::kResolved;
}

bool SplitOutputUrl(const std::string& url, ResolvableUrl* out) {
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
