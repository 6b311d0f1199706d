#include "support/rate_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <vector>

namespace vornic_test {
namespace {

using Clock = std::chrono::steady_clock;

// Small buffers on both of the relay's sockets: the client's bytes wait in
// the client's own kernel, where a sender sees them, not here. What the
// relay's kernel takes from the client it acknowledges at once, and the
// client can never tell it from what the link took, so a slow link's
// buffer holds about kBufferMs of its rate, as a link's own queue would
// show in the client's unacknowledged bytes; the kernel makes it a few
// kilobytes at least.
constexpr int kSocketBuffer = 16 * 1024;
constexpr int kLeastBuffer = 1024;
constexpr int kUnlimitedBuffer = 4 * 1024;
constexpr int64_t kBufferMs = 100;
// The bucket holds this much of the rate at most: enough that a relay whose
// thread a loaded machine runs late still passes its rate on average.
constexpr int64_t kBurstMs = 250;

void SmallBuffers(int fd, int bytes = kSocketBuffer) {
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes));
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof(bytes));
}

// The buffers of the client's side for a link of `bytesPerSecond` (0:
// unlimited). An unlimited link's stay small too: a kernel keeps the window
// it offered once, so a connection that began unlimited would otherwise
// hide seconds of a slow link's backlog from the client after a fall,
// acknowledged and not passed on; on loopback a few kilobytes a turn,
// acknowledged at once (Move), carry far more than any stream here.
int BufferFor(uint64_t bytesPerSecond) {
  if (bytesPerSecond == 0) return kUnlimitedBuffer;
  return static_cast<int>(
      std::clamp<uint64_t>(bytesPerSecond * kBufferMs / 1000, kLeastBuffer, static_cast<uint64_t>(kSocketBuffer)));
}

int ConnectTo(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  SmallBuffers(fd);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

// One direction of a connection: bytes read from `from` and not yet
// written to `to`.
struct Direction {
  int from, to;
  bool limited;
  std::vector<uint8_t> pending;
  size_t at = 0;
  Clock::time_point waitingSince{};  // since when `to` has taken none of what waits
  // The first bytes read are held this long (0: not at all), and what
  // waits is written no sooner than heldUntil.
  int64_t holdFirstMs = 0;
  bool readAny = false;
  Clock::time_point heldUntil{};
  bool Empty() const { return at == pending.size(); }
  bool Held(Clock::time_point now) const { return !Empty() && now < heldUntil; }
};

// One relayed connection.
struct Pair {
  Direction up, down;
  double tokens = 0;
  // Since when the link has held the client's bytes back, and its latest
  // turn that found them held back; none while not.
  std::optional<Clock::time_point> limitedSince;
  Clock::time_point limitedLast{};
  bool closed = false;
  void Close() {
    if (up.from >= 0) close(up.from);
    if (up.to >= 0) close(up.to);
    up.from = up.to = down.from = down.to = -1;
    closed = true;
  }
};

// Writes what waits; reads more when nothing waits and the bucket allows.
// False once either side closed or failed.
bool Move(Direction& d, double* tokens) {
  if (d.Held(Clock::now())) return true;
  if (!d.Empty()) {
    const ssize_t n = send(d.to, d.pending.data() + d.at, d.pending.size() - d.at, MSG_NOSIGNAL);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    d.at += static_cast<size_t>(n);
    d.waitingSince = Clock::now();
    return true;
  }
  size_t want = 64 * 1024;
  if (d.limited) {
    if (*tokens < 1) return true;
    want = std::min(want, static_cast<size_t>(*tokens));
  }
  d.pending.resize(want);
  const ssize_t n = recv(d.from, d.pending.data(), want, 0);
  if (n == 0) return false;
  if (n < 0) {
    d.pending.clear();
    d.at = 0;
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  }
  d.pending.resize(static_cast<size_t>(n));
  d.at = 0;
  if (!d.readAny && d.holdFirstMs > 0) d.heldUntil = Clock::now() + std::chrono::milliseconds(d.holdFirstMs);
  d.readAny = true;
  // The room made is acknowledged at once, not after the delayed
  // acknowledgement's wait: with so small a window that wait, not the
  // rate, would set the pace.
  const int on = 1;
  setsockopt(d.from, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof(on));
  d.waitingSince = Clock::now();
  if (d.limited) *tokens -= static_cast<double>(n);
  return true;
}

}  // namespace

RateRelay::RateRelay(uint16_t serverPort, uint64_t bytesPerSecond) : serverPort_(serverPort), rate_(bytesPerSecond) {}

RateRelay::~RateRelay() { Stop(); }

bool RateRelay::Start(std::string* reason) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) {
    *reason = std::string("socket: ") + strerror(errno);
    return false;
  }
  SmallBuffers(listener_, BufferFor(rate_.load()));  // accepted connections inherit them
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  int pipe[2];
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(listener_, 8) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
      pipe2(pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    *reason = std::string("listening: ") + strerror(errno);
    close(listener_);
    listener_ = -1;
    return false;
  }
  wakeRead_ = pipe[0];
  wakeWrite_ = pipe[1];
  port_ = ntohs(address.sin_port);
  stop_.store(false);
  thread_ = std::thread(&RateRelay::Run, this);
  return true;
}

void RateRelay::Stop() {
  if (!thread_.joinable()) return;
  stop_.store(true);
  const char wake = 1;
  (void)!write(wakeWrite_, &wake, 1);
  thread_.join();
  close(listener_);
  close(wakeRead_);
  close(wakeWrite_);
  listener_ = wakeRead_ = wakeWrite_ = -1;
}

std::vector<RateRelay::Span> RateRelay::HeldUp() const {
  std::lock_guard<std::mutex> hold(heldLock_);
  return held_;
}

std::vector<RateRelay::Span> RateRelay::LimitedSpans() const {
  std::lock_guard<std::mutex> hold(heldLock_);
  return limited_;
}

std::string RateRelay::Stalls() const {
  return "the relay's longest turn " + std::to_string(longestTurnMs_.load()) +
         " ms, the longest wait of the client's bytes for the server " + std::to_string(longestServerWaitMs_.load()) +
         " ms, the longest the link held the client back " + std::to_string(longestLimitedMs_.load()) + " ms";
}

void RateRelay::Run() {
  const auto longest = [](std::atomic<int64_t>& record, Clock::duration d) {
    const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    if (ms > record.load()) record.store(ms);
  };
  // A stretch held up is kept when it ends, joined to the one kept before
  // when they overlap or touch (a wait on the server that goes on is kept
  // again, longer, and so replaces the shorter one).
  const auto keep = [this](Clock::time_point from, Clock::time_point to) {
    std::lock_guard<std::mutex> hold(heldLock_);
    if (!held_.empty() && from <= held_.back().second) {
      held_.back().first = std::min(held_.back().first, from);
      held_.back().second = std::max(held_.back().second, to);
    } else {
      held_.emplace_back(from, to);
    }
  };
  // A turn of the relay's, or a wait on the server, longer than the bucket.
  const auto heldUp = [&keep](Clock::time_point from, Clock::time_point to) {
    if (to - from > std::chrono::milliseconds(kBurstMs)) keep(from, to);
  };
  // A stretch of the link holding the client back ends.
  const auto endLimited = [this](Pair& p) {
    if (p.limitedSince && p.limitedLast - *p.limitedSince >= std::chrono::milliseconds(kLimitedSpanMs)) {
      std::lock_guard<std::mutex> hold(heldLock_);
      limited_.emplace_back(*p.limitedSince, p.limitedLast);
    }
    p.limitedSince.reset();
  };
  std::vector<Pair> pairs;
  Clock::time_point last = Clock::now();
  uint64_t buffersFor = rate_.load();
  while (!stop_.load()) {
    // A new rate: the client's buffers to fit it (a slow link's stay small,
    // an unlimited one's do not hold it back).
    if (rate_.load() != buffersFor) {
      buffersFor = rate_.load();
      for (const Pair& p : pairs) SmallBuffers(p.up.from, BufferFor(buffersFor));
      SmallBuffers(listener_, BufferFor(buffersFor));
    }
    // The bucket fills at the rate, holding kBurstMs of it at most.
    const Clock::time_point now = Clock::now();
    const double seconds = std::chrono::duration<double>(now - last).count();
    longest(longestTurnMs_, now - last);
    heldUp(last, now);
    // A turn the relay's thread was held up for breaks a stretch of the
    // link holding the client back: the relay, not the link, held it then.
    if (now - last > std::chrono::milliseconds(kBurstMs)) {
      for (Pair& p : pairs) endLimited(p);
    }
    last = now;
    for (const Pair& p : pairs) {
      if (p.up.Empty()) continue;
      longest(longestServerWaitMs_, now - p.up.waitingSince);
      heldUp(p.up.waitingSince, now);
    }
    const double rate = static_cast<double>(rate_.load());
    for (Pair& p : pairs) {
      p.up.limited = rate > 0;
      const double cap = std::max(rate * kBurstMs / 1000, 1500.0), filled = p.tokens + rate * seconds;
      // The client's bytes waited since the last turn and the bucket ran
      // over: for that much of the rate the link passed nothing it allowed
      // (the relay's thread, or the server, held up; a turn shorter than
      // the bucket holds still costs the link once the relay's small
      // buffer is full). Kept as a stretch of that length ending now.
      if (p.limitedSince && rate > 0 && filled > cap) {
        keep(now - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>((filled - cap) / rate)),
             now);
      }
      p.tokens = std::min(filled, cap);
    }
    std::vector<pollfd> fds = {{wakeRead_, POLLIN, 0}, {listener_, POLLIN, 0}};
    for (const Pair& p : pairs) {
      const bool upReads = p.up.Empty() && (!p.up.limited || p.tokens >= 1);
      fds.push_back({p.up.from, static_cast<short>(upReads ? POLLIN : 0), 0});
      fds.push_back({p.up.to, static_cast<short>(p.up.Empty() ? 0 : POLLOUT), 0});
      fds.push_back({p.down.from, static_cast<short>(p.down.Empty() ? POLLIN : 0), 0});
      fds.push_back({p.down.to, static_cast<short>(p.down.Empty() || p.down.Held(now) ? 0 : POLLOUT), 0});
    }
    // A few milliseconds at most, so that the bucket refills in small steps.
    poll(fds.data(), fds.size(), 5);
    if (fds[1].revents & POLLIN) {
      const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (client >= 0) {
        const int server = ConnectTo(serverPort_);
        if (server < 0) {
          close(client);
        } else {
          Pair p;
          p.up = {client, server, rate > 0, {}, 0};
          p.down = {server, client, false, {}, 0};
          p.down.holdFirstMs = holdFirstAnswerMs_.load();
          pairs.push_back(std::move(p));
        }
      }
    }
    for (Pair& p : pairs) {
      double unlimited = 0;
      if (!Move(p.up, &p.tokens) || !Move(p.down, &unlimited)) {
        endLimited(p);
        p.Close();
        continue;
      }
      // Held back: more of the client's bytes wait in its socket than the
      // relay has read (the rate's, or a server that takes nothing).
      int waiting = 0;
      if (p.up.limited && ioctl(p.up.from, FIONREAD, &waiting) == 0 && waiting > 0) {
        if (!p.limitedSince) p.limitedSince = now;
        p.limitedLast = now;
        longest(longestLimitedMs_, now - *p.limitedSince);
      } else {
        endLimited(p);
      }
    }
    pairs.erase(std::remove_if(pairs.begin(), pairs.end(), [](const Pair& p) { return p.closed; }), pairs.end());
  }
  for (Pair& p : pairs) {
    endLimited(p);
    p.Close();
  }
}

}  // namespace vornic_test
