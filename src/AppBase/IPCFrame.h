// The frame in which an event or a service request travels to another
// process, and in which an answer lies in the reply block:
//
//   offset 0      2 bytes  byte count N of the type name, big-endian
//   offset 2      N bytes  the type name, UTF-8, no terminator
//   offset 2 + N  4 bytes  body length B, big-endian
//   offset 6 + N  B bytes  the body, as the type's ToStream writes it
//
// Frames come from other processes, so a reader trusts nothing in them: the
// body length is compared unsigned against the bytes that are really there,
// and the type's ToStruct is handed a stream over exactly the body, so it can
// never read into what follows the frame.
#pragma once

#include <climits>
#include <cstdint>

#include "Util/MemStream.h"
#include "uzo/UzoString.h"
#include "win32/win32.h"

namespace vornic::ipc {

// Writes the frame of object at the stream's position and stores its body
// length in bodyLength. True only when the whole frame went in: the type
// wrote its body and the stream took every byte. On false the stream may
// hold part of a frame. The stream's error flag is cleared first.
template <class T>
bool WriteFrame(CMemStream& stream, T& object, uint32_t& bodyLength) {
  stream.ClearError();
  stream.WriteString(object.strMsgType);
  stream.WriteU32(0);
  if (stream.HasError()) return false;
  const int bodyStart = stream.GetPosition();
  if (!object.ToStream(&stream) || stream.HasError()) return false;
  const int bodyEnd = stream.GetPosition();
  bodyLength = static_cast<uint32_t>(bodyEnd - bodyStart);
  stream.Seek(bodyStart - 4, 0);
  stream.WriteU32(bodyLength);
  stream.Seek(bodyEnd, 0);
  return !stream.HasError();
}

// Reads the type name and the body length at the stream's position. False
// when the stream ended before both were read whole (what was there is
// stored; the body length is 0 when none of it was there).
inline bool ReadFrameHead(CMemStream& stream, CUzoStringW& name, uint32_t& bodyLength) {
  stream.ClearError();
  bodyLength = 0;
  stream.ReadString(name);
  stream.ReadU32(&bodyLength);
  return !stream.HasError();
}

// The bytes left behind the position, as the unsigned count they are.
inline uint32_t BytesLeft(const CMemStream& stream) { return static_cast<uint32_t>(stream.GetRemaining()); }

// Reads a body of bodyLength bytes at the stream's position into object
// through its ToStruct, over exactly those bytes. False when fewer bytes are
// left (object untouched) or ToStruct fails; true moves the position behind
// the body.
template <class T>
bool ReadFrameBody(CMemStream& stream, uint32_t bodyLength, T& object) {
  if (BytesLeft(stream) < bodyLength) return false;
  CMemStream body(stream.GetBuffer() + stream.GetPosition(), static_cast<int>(bodyLength));
  if (!object.ToStruct(&body)) return false;
  stream.Seek(static_cast<int>(bodyLength), 1);
  return true;
}

// The length a stream over a received payload may have; the payload is
// only read, never written, through such a stream.
inline int PayloadLength(const void* data, DWORD length) {
  if (data == nullptr) return 0;
  return length > static_cast<DWORD>(INT_MAX) ? INT_MAX : static_cast<int>(length);
}

// A frame as it arrived from another process: a read-only stream over the
// payload, positioned behind the head, with the head's type name and body
// length. headWhole is false when the payload ended inside the head.
struct ReceivedFrame {
  ReceivedFrame(const void* data, DWORD length)
      : in(const_cast<void*>(data), PayloadLength(data, length)), headWhole(ReadFrameHead(in, type, bodyLength)) {}

  CMemStream in;
  CUzoStringW type;
  uint32_t bodyLength = 0;
  bool headWhole;
};

}  // namespace vornic::ipc
