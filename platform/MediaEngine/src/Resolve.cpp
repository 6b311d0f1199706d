#include "mediaengine/Resolve.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "win32/ThreadSafety.h"

namespace mediaengine {
namespace {

std::atomic<ResolveForTesting> resolverForTesting{nullptr};

// One lookup: the waiting caller and the lookup's thread share it; the last
// of the two to let go frees it.
struct Pending {
  vornic::Mutex lock;
  std::condition_variable done;
  bool finished VORNIC_GUARDED_BY(lock) = false;
  int code VORNIC_GUARDED_BY(lock) = 0;  // 0 or an EAI_ code
  std::string address VORNIC_GUARDED_BY(lock);
};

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

}  // namespace

void SetResolverForTesting(ResolveForTesting resolve) { resolverForTesting.store(resolve); }

bool IsNumericHost(const std::string& host) {
  in6_addr any;
  return inet_pton(AF_INET, host.c_str(), &any) == 1 || inet_pton(AF_INET6, host.c_str(), &any) == 1;
}

void PinThisLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    Dl_info info = {};
    if (dladdr(reinterpret_cast<const void*>(&PinThisLibrary), &info) != 0 && info.dli_fname != nullptr) {
      // The handle is never closed: RTLD_NODELETE keeps the library mapped
      // whatever the host unloads.
      dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
  });
}

Lookup ResolveHost(const std::string& host, int socketType, const std::function<bool()>& giveUp,
                   std::string* numeric, std::string* error) {
  auto pending = std::make_shared<Pending>();
  const ResolveForTesting hook = resolverForTesting.load();
  try {
    std::thread([pending, host, socketType, hook] {
      std::string address;
      int code = 0;
      if (hook != nullptr) {
        char text[INET6_ADDRSTRLEN] = {};
        code = hook(host.c_str(), text, sizeof(text));
        address = text;
      } else {
        code = SystemLookup(host, socketType, &address);
      }
      vornic::MutexLock hold(pending->lock);
      pending->finished = true;
      pending->code = code;
      pending->address = std::move(address);
      pending->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    *error = "no thread for the lookup";
    return Lookup::kNoSuchName;
  }
  int code = 0;
  bool gaveUp = false;
  {
    vornic::UniqueLock hold(pending->lock);
    while (!pending->finished && !giveUp()) pending->done.wait_for(hold.Native(), std::chrono::milliseconds(20));
    if (!pending->finished) gaveUp = true;
    else if (pending->code != 0) code = pending->code;
    else *numeric = pending->address;
  }
  if (gaveUp) {
    PinThisLibrary();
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
