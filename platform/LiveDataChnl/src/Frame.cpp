/*
 * Turns frames into bytes (a 14-byte big-endian header, then the body) and cuts a byte stream back
 * into frames. FrameReader::Feed collects header bytes in header_ across calls, however the stream
 * is split. Once the header is whole, ParseHeader checks it and sets bodySize_. Body bytes then go
 * into current_ until it holds bodySize_ of them, and the finished frame is moved out. The reader
 * then looks for the next header. A failed header check sets failed_ for good.
 */
#include "livedatachnl/Frame.h"

#include <algorithm>

namespace livedatachnl {

namespace {

// The header bytes after the length field: for a 5-byte body the length field holds 15.
constexpr uint32_t kFixedAfterLength = kFrameHeaderSize - 4;

void PutU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

uint32_t GetU32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

// Accepts the range 1 to 4, so it relies on the kinds staying contiguous.
bool KnownKind(uint8_t kind) {
  return kind >= static_cast<uint8_t>(FrameKind::kRequest) && kind <= static_cast<uint8_t>(FrameKind::kBroadcast);
}

}  // namespace

void AppendFrameHeader(const Frame& frame, uint32_t bodySize, std::string* out) {
  uint8_t header[kFrameHeaderSize];
  PutU32(header, kFixedAfterLength + bodySize);
  header[4] = static_cast<uint8_t>(frame.kind);
  header[5] = frame.channel;
  header[6] = static_cast<uint8_t>(frame.command >> 8);
  header[7] = static_cast<uint8_t>(frame.command);
  header[8] = frame.subCommand;
  header[9] = 0;
  PutU32(header + 10, frame.sequence);
  out->append(reinterpret_cast<const char*>(header), sizeof header);
}

bool EncodeFrame(const Frame& frame, std::string* out) {
  // All checks come before anything is appended, so out is unchanged when this fails.
  if (frame.body.size() > kMaxFrameBody || frame.channel > kMaxChannel || !KnownKind(static_cast<uint8_t>(frame.kind))) {
    return false;
  }
  AppendFrameHeader(frame, static_cast<uint32_t>(frame.body.size()), out);
  out->append(frame.body);
  return true;
}

bool FrameReader::ParseHeader() {
  uint32_t length = GetU32(header_);
  // The under-10 check comes first so the subtraction cannot wrap. A length of 9 is rejected, and
  // 10 + kMaxFrameBody is the largest length accepted.
  if (length < kFixedAfterLength || length - kFixedAfterLength > kMaxFrameBody) return false;
  if (!KnownKind(header_[4]) || header_[5] > kMaxChannel || header_[9] != 0) return false;
  current_ = Frame();
  current_.kind = static_cast<FrameKind>(header_[4]);
  current_.channel = header_[5];
  current_.command = static_cast<uint16_t>((header_[6] << 8) | header_[7]);
  current_.subCommand = header_[8];
  current_.sequence = GetU32(header_ + 10);
  bodySize_ = length - kFixedAfterLength;
  // The size has been checked against the cap: only now is memory taken.
  current_.body.reserve(bodySize_);
  return true;
}

bool FrameReader::Feed(const uint8_t* data, size_t size, std::vector<Frame>* out) {
  if (failed_) return false;
  while (size > 0) {
    if (!inBody_) {
      // Takes only what the header still lacks: with 10 header bytes held and 20 fed, it takes 4
      // and leaves 16 for the body.
      size_t take = std::min(size, kFrameHeaderSize - headerFill_);
      std::copy(data, data + take, header_ + headerFill_);
      headerFill_ += take;
      data += take;
      size -= take;
      // Reaching here means all input was consumed; the rest of the header comes with the next
      // Feed.
      if (headerFill_ < kFrameHeaderSize) break;
      if (!ParseHeader()) {
        failed_ = true;
        return false;
      }
      inBody_ = true;
      headerFill_ = 0;
    }
    // A zero-length body completes at once in this same pass, even when no input bytes remain.
    size_t take = std::min(size, static_cast<size_t>(bodySize_) - current_.body.size());
    current_.body.append(reinterpret_cast<const char*>(data), take);
    data += take;
    size -= take;
    if (current_.body.size() == bodySize_) {
      out->push_back(std::move(current_));
      // Resets the moved-from frame so the next header starts from a known state.
      current_ = Frame();
      inBody_ = false;
    }
  }
  return true;
}

}  // namespace livedatachnl
