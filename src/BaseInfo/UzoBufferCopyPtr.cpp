/*
 * Gives each holder its own buffer: copy construction and both assignments end in the pointer
 * assignment, which copies bytes into the buffer OwnBuffer creates on first need. A failed
 * creation or copy ends in Reset, leaving the holder empty rather than half-filled.
 */
#include "BaseInfo/UzoBufferCopyPtr.h"

UzoBufferCopyPtr::UzoBufferCopyPtr(const UzoBufferCopyPtr& other) { *this = other.m_buffer; }

UzoBufferCopyPtr::~UzoBufferCopyPtr() { Reset(); }

UzoBufferCopyPtr& UzoBufferCopyPtr::operator=(const UzoBufferCopyPtr& other) {
  if (this != &other) *this = other.m_buffer;
  return *this;
}

UzoBufferCopyPtr& UzoBufferCopyPtr::operator=(IUzoBuffer* buffer) {
  if (buffer == m_buffer) return *this;
  if (buffer == nullptr) {
    Reset();
    return *this;
  }
  IUzoBuffer* own = OwnBuffer();
  if (own == nullptr || !own->CopyFrom(buffer)) Reset();
  return *this;
}

bool UzoBufferCopyPtr::SetBytes(const void* data, uint32_t size) {
  IUzoBuffer* own = OwnBuffer();
  if (own != nullptr && own->SetData(data, size)) return true;
  Reset();
  return false;
}

void UzoBufferCopyPtr::Reset() {
  // Clears the member before releasing, so the holder never points at a released buffer.
  IUzoBuffer* buffer = m_buffer;
  m_buffer = nullptr;
  if (buffer != nullptr) buffer->Release();
}

IUzoBuffer* UzoBufferCopyPtr::OwnBuffer() {
  if (m_buffer == nullptr) m_buffer = Util::Data::CreateUzoBuffer();
  return m_buffer;
}
