// What the receiver of a TCP output (rtmp://, rtmps://) has taken: the bytes
// its side acknowledged, read from the kernel (TCP_INFO), not what was
// handed to the kernel. A receiver that takes nothing of what waits for it
// for the stall time is marked stalled, so that the output's waits end then
// instead of trusting a socket buffer that no longer drains.
//
// Guarantees:
// - Only the connection the output opened is watched: the one socket that
//   appeared since the output started connecting and is connected to the
//   receiver's address, found through the descriptors' links
//   ("socket:[inode]"), so nothing is done with the sockets of the host and
//   its other libraries. When it cannot be told apart (none or more than
//   one) or cannot be measured, nothing is watched and the output's own
//   waits remain.
// - The socket is only read (getsockopt, ioctl), never closed or written:
//   the output owns it.
// - Samples come at most every 50 ms, however often Sample is called.
//
// Not thread-safe: the writer's thread only (the output's interrupt
// callback and its writes both run there).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>

namespace mediaengine {

class ReceiverWatch {
 public:
  // Descriptor and inode of every socket of the process.
  using Sockets = std::set<std::pair<int, ino_t>>;

  // `stallNs`: how long the receiver may take nothing of what waits for it.
  explicit ReceiverWatch(int64_t stallNs) : stallNs_(stallNs) {}

  // The sockets of the process now, to tell the output's new connection
  // apart once it is open.
  static Sockets OpenSockets();
  // Starts watching the one connection opened since `before` that is
  // connected to `address` (numeric) at `port`; false, and nothing watched,
  // when there is no such single connection or it cannot be measured.
  bool Attach(const Sockets& before, const std::string& address, int port, int64_t nowNs);
  // Takes a sample when one is due; true when it did (Taken() may have
  // changed). A connection that cannot be measured any more is let go.
  bool Sample(int64_t nowNs);
  // Stops watching (the output closes); Stalled() stays as it was.
  void Stop() { fd_ = -1; }
  // Stops watching and forgets a stall: a new output, whose receiver may
  // take nothing for `stallNs`.
  void Reset(int64_t stallNs) {
    fd_ = -1;
    stalled_ = false;
    stallNs_ = stallNs;
  }

  // What the kernel holds of the output that the receiver has not
  // acknowledged yet (bytes; none once the connection ended, the receiver
  // having reset it, so that a wait for room ends and the next write
  // meets the reset), what the receiver acknowledged since Attach
  // (bytes) and the least round trip the connection has seen
  // (microseconds), read now; false when not watching or the kernel does
  // not say. Only reads, like Sample.
  bool Queued(int64_t* bytes, int64_t* ackedBytes, int64_t* leastRoundTripUs) const;

  bool Watching() const { return fd_ >= 0; }
  // Bytes the receiver acknowledged since Attach.
  uint64_t Taken() const { return acked_ - ackedAtAttach_; }
  // The receiver took nothing of what waited for it for the stall time.
  bool Stalled() const { return stalled_; }

 private:
  int64_t stallNs_;
  int fd_ = -1;
  uint64_t ackedAtAttach_ = 0;
  uint64_t acked_ = 0;
  int unsent_ = 0;
  int64_t progressNs_ = 0;  // the last time the receiver took bytes, or had taken all
  int64_t nextSampleNs_ = 0;
  bool stalled_ = false;
};

}  // namespace mediaengine
