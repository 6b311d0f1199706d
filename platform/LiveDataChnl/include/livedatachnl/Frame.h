// The TCP framing of the data channels, shared by libLiveDataChnl.so and the
// fake live server.
//
// A frame is a 14-byte header followed by the body, integers big-endian:
//
//   offset 0   u32  length of what follows this field (10 + body size)
//   offset 4   u8   kind (FrameKind)
//   offset 5   u8   channel: 0 room, 1 proxy
//   offset 6   u16  command
//   offset 8   u8   sub-command
//   offset 9   u8   0
//   offset 10  u32  sequence number of the request (0 in a broadcast)
//   offset 14       body: the serialised Protocol Buffers message
//
// Guarantees: a body is never larger than kMaxFrameBody; the reader checks the
// announced length against that cap before it allocates anything, and once it
// has seen a malformed header it stays failed and takes no further bytes.
// What a peer does with a frame of the wrong direction (a client receiving a
// request) is the peer's decision; the reader only checks the format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace livedatachnl {

enum class FrameKind : uint8_t {
  kRequest = 1,    // client -> server
  kReply = 2,      // server -> client, answers the request of the same sequence
  kRefused = 3,    // server -> client, the request will get no reply
  kBroadcast = 4,  // server -> client, unsolicited
};

constexpr size_t kFrameHeaderSize = 14;
// Largest body a frame may carry, in either direction.
constexpr uint32_t kMaxFrameBody = 1u << 20;
constexpr uint8_t kMaxChannel = 1;

struct Frame {
  FrameKind kind = FrameKind::kRequest;
  uint8_t channel = 0;
  uint16_t command = 0;
  uint8_t subCommand = 0;
  uint32_t sequence = 0;
  std::string body;
};

// Appends the encoded frame to out. False, with nothing appended, when the
// body is larger than kMaxFrameBody or the kind or channel is unknown.
bool EncodeFrame(const Frame& frame, std::string* out);

// Appends a header announcing bodySize bytes of body, checking nothing: for a
// peer that must be able to send what its counterpart has to reject.
void AppendFrameHeader(const Frame& frame, uint32_t bodySize, std::string* out);

// Cuts a byte stream into frames.
class FrameReader {
 public:
  // Takes the next bytes of the stream and appends every frame they complete
  // to out. Returns false when the stream is malformed (announced length
  // under 10 or over 10 + kMaxFrameBody, unknown kind or channel, nonzero
  // reserved byte); from then on it returns false and ignores its input.
  bool Feed(const uint8_t* data, size_t size, std::vector<Frame>* out);
  bool failed() const { return failed_; }
  // True between frames: no part of a frame has been fed and not completed.
  bool AtFrameBoundary() const { return !failed_ && !inBody_ && headerFill_ == 0; }

 private:
  bool ParseHeader();

  bool failed_ = false;
  uint8_t header_[kFrameHeaderSize] = {};
  size_t headerFill_ = 0;
  bool inBody_ = false;
  uint32_t bodySize_ = 0;
  Frame current_;
};

}  // namespace livedatachnl
