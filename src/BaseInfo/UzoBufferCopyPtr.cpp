#include "BaseInfo/UzoBufferCopyPtr.h"

UzoBufferCopyPtr::UzoBufferCopyPtr(const UzoBufferCopyPtr& other) { *this = other.buffer_; }

UzoBufferCopyPtr::~UzoBufferCopyPtr() { Reset(); }

UzoBufferCopyPtr& UzoBufferCopyPtr::operator=(const UzoBufferCopyPtr& other) {
  if (this != &other) *this = other.buffer_;
  return *this;
}

UzoBufferCopyPtr& UzoBufferCopyPtr::operator=(IUzoBuffer* buffer) {
  if (buffer == buffer_) return *this;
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
  IUzoBuffer* buffer = buffer_;
  buffer_ = nullptr;
  if (buffer != nullptr) buffer->Release();
}

IUzoBuffer* UzoBufferCopyPtr::OwnBuffer() {
  if (buffer_ == nullptr) buffer_ = Util::Data::CreateUzoBuffer();
  return buffer_;
}
