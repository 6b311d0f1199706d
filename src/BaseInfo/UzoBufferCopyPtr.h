// UzoBufferCopyPtr: owner of at most one byte buffer of the base library,
// used for login tickets. Two holders never share a buffer: taking another
// buffer copies its bytes into the holder's own one, so changing or releasing
// the source later never shows through. Not locked.
#pragma once

#include <cstdint>

#include "uzo/UzoData.h"

class UzoBufferCopyPtr {
 public:
  UzoBufferCopyPtr() = default;
  // Starts empty, then takes the source's buffer (a copy of its bytes).
  UzoBufferCopyPtr(const UzoBufferCopyPtr& other);
  // Releases the held buffer.
  ~UzoBufferCopyPtr();

  // Taking the buffer of another holder; from itself it does nothing.
  UzoBufferCopyPtr& operator=(const UzoBufferCopyPtr& other);
  // Taking a buffer: the one already held changes nothing; null releases the
  // held buffer and leaves the holder empty; any other buffer is copied into
  // the holder's own buffer, created on first need.
  UzoBufferCopyPtr& operator=(IUzoBuffer* buffer);

  // Replaces the whole content with a copy of size bytes (null data or size
  // 0: empty content), creating the buffer on first need. False when the
  // buffer cannot be had; then the holder keeps no bytes.
  bool SetBytes(const void* data, uint32_t size);

  // The held buffer, or null. The holder keeps its reference.
  IUzoBuffer* Get() const { return m_buffer; }
  IUzoBuffer* operator->() const { return m_buffer; }
  // True when no buffer is held or the held one has no bytes.
  bool IsEmpty() const { return m_buffer == nullptr || m_buffer->IsEmpty(); }
  const uint8_t* GetData() const { return m_buffer != nullptr ? m_buffer->GetData() : nullptr; }
  uint32_t GetSize() const { return m_buffer != nullptr ? m_buffer->GetSize() : 0; }

 private:
  void Reset();
  // The holder's own buffer, created when it has none; null when it cannot
  // be had.
  IUzoBuffer* OwnBuffer();

  IUzoBuffer* m_buffer = nullptr;
};
