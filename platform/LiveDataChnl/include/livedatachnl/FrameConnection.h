// One non-blocking stream socket carrying frames (livedatachnl/Frame.h), used
// by both sides of the TCP transport. Not locked: one thread drives it.
#pragma once

#include <string>
#include <vector>

#include "livedatachnl/Frame.h"

namespace livedatachnl {

class FrameConnection {
 public:
  // Takes ownership of a connected (or connecting) non-blocking socket.
  explicit FrameConnection(int fd);
  ~FrameConnection();
  FrameConnection(const FrameConnection&) = delete;
  FrameConnection& operator=(const FrameConnection&) = delete;

  int fd() const { return fd_; }
  // Appends bytes to send; they go out with the next Flush calls.
  void Queue(const std::string& bytes) { outbox_ += bytes; }
  bool WantsWrite() const { return !outbox_.empty(); }
  // Bytes queued and not yet taken by the socket.
  size_t Unsent() const { return outbox_.size(); }
  // Writes what the socket takes now. False when the connection failed.
  bool Flush();
  // Reads what has arrived, at most 1 MiB per call (the rest stays readable
  // for the next poll), and appends the frames it completes. False at the
  // end of the stream, on an error or on a malformed frame: the connection is
  // then done for and should be closed.
  bool Receive(std::vector<Frame>* frames);
  // True once the peer has ended the stream in order: a Receive saw the end
  // of the stream between two frames. A peer that stops mid-frame, a reset
  // and a malformed frame are not orderly ends.
  bool closedInOrder() const { return closedInOrder_; }

 private:
  int fd_;
  std::string outbox_;
  FrameReader reader_;
  bool closedInOrder_ = false;
};

// A non-blocking TCP socket, close-on-exec, with Nagle's delay off; -1 on
// failure.
int NewStreamSocket();

}  // namespace livedatachnl
