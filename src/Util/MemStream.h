// CMemStream: the byte stream that events, inter-process frames and shared
// memory blocks are written to and read from.
//
// Encodings: 32-bit integers big-endian; 8-byte values as they lie in memory
// (a 64-bit integer goes least significant byte first); text as a 16-bit
// big-endian byte count followed by that many UTF-8 bytes, no terminator.
//
// An owning stream allocates its buffer, grows it to the smallest multiple
// of 512 bytes that holds the write (the bytes up to the length are kept,
// everything after them is zero), and frees it; a stream rewound and written
// again reuses its buffer without allocating. A wrapping stream lies over
// someone else's memory: it never grows and never frees it.
//
// Guarantees:
// - No operation reads or writes outside the buffer.
// - A write either happens whole or not at all. A write that cannot happen
//   (no room in a wrapping stream, no memory, a text of more than 65,535
//   UTF-8 bytes) leaves the bytes, position and length as they were and sets
//   the error flag, so a caller can tell a truncated frame from a whole one.
// - A read that finds fewer bytes than it needs takes what is there, as
//   described per operation, and sets the error flag.
// - A text read without the error flag can always be written again: a text
//   whose UTF-8 form grows past 65,535 bytes (ill-formed bytes become
//   U+FFFD) is read, but flagged.
// - The error flag stays set until ClearError(), so a sequence of writes or
//   reads can be checked once at the end.
// A stream has no lock: one thread uses it at a time.
#pragma once

#include <cstdint>
#include <string>

#include "uzo/UzoString.h"

class CMemStream {
 public:
  static constexpr int kGrowStep = 512;
  static constexpr uint32_t kMaxTextBytes = 0xFFFF;

  // Owning stream, empty.
  CMemStream();
  // Wrapping stream over length bytes (a null pointer or negative length
  // wraps nothing).
  CMemStream(void* data, int length);
  virtual ~CMemStream();

  CMemStream(const CMemStream&) = delete;
  CMemStream& operator=(const CMemStream&) = delete;

  // Frees an owned buffer, then wraps the given bytes.
  void Attach(void* data, int length);
  // Owning stream: frees the buffer, all counters 0. Wrapping: nothing.
  void Free();
  // Zeroes all capacity bytes and rewinds; the length stays.
  void Reset();

  uint8_t* GetBuffer() const { return m_pBuffer; }
  int GetLength() const { return m_nLength; }
  int GetRemaining() const { return m_nLength > m_nPosition ? m_nLength - m_nPosition : 0; }
  int GetCapacity() const { return m_nCapacity; }
  int GetPosition() const { return m_nPosition; }
  // For tests only: whether the stream frees its buffer.
  bool IsOwningForTesting() const { return m_nOwns != 0; }
  // Sets the length to n, at most the capacity (at least 0); the position
  // does not move.
  void SetLength(int n);

  // origin 0: from the start; 1: from the position; 2: back from the end.
  // The result is clamped to 0..length; another origin changes nothing.
  void Seek(int offset, int origin);

  // True once a write was dropped or a read came up short.
  bool HasError() const { return m_bError; }
  void ClearError() { m_bError = false; }

  CMemStream& WriteU32(uint32_t value);
  CMemStream& Write8(const void* value8);  // 8 bytes as they lie in memory
  CMemStream& Write8(uint64_t value) { return Write8(&value); }
  CMemStream& WriteString(const char16_t* text);  // null or empty: count 0
  CMemStream& WriteString(const CUzoStringW& text) { return WriteString(text.GetString()); }
  // Raw bytes, unchanged.
  CMemStream& WriteBytes(const void* data, int count);

  // Copies min(count, remaining) bytes; returns how many. Null destination,
  // count <= 0 or nothing left: 0.
  int Read(void* dest, int count);
  // Big-endian 32-bit integer. With fewer than 4 bytes left, the bytes that
  // are there replace the first bytes of *dest as it lies in memory, the rest
  // keep their value, and the whole is converted from big-endian: callers
  // preset *dest (a preset 0 reads 0 from an exhausted stream).
  CMemStream& ReadU32(uint32_t* dest);
  CMemStream& Read8(void* dest8);
  CMemStream& ReadString(CUzoStringW& text) { return ReadStringEx(text, 0); }
  // kind 0: 16-bit big-endian count; kind 1: 1-byte count; other kinds: the
  // text is set empty and nothing is read.
  CMemStream& ReadStringEx(CUzoStringW& text, int kind);

  // The stream's text conversions. WideToUtf8 returns the UTF-8 byte count
  // (a null text returns 0 and leaves out alone); Utf8ToWide converts up to
  // the first zero byte within length and returns the UTF-16 length.
  static int WideToUtf8(const char16_t* text, std::string& out);
  static int Utf8ToWide(const char* bytes, int length, std::u16string& out);

 private:
  // Makes room for n more bytes at the position; false drops the write.
  bool Reserve(int n);
  void Put(const void* data, int n);

  uint8_t* m_pBuffer = nullptr;
  int m_nPosition = 0;
  int m_nLength = 0;
  int m_nCapacity = 0;
  int m_nOwns = 1;
  bool m_bError = false;
};
