// Reference-counted data objects of the base library. Each object starts with
// one reference, held by its creator; Release of the last reference destroys
// it. Objects are not locked: one thread uses an object at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "uzo/UzoApi.h"

struct IUzoUnknown {
  virtual uint32_t AddRef() = 0;
  // Returns the references left; at 0 the object is gone.
  virtual uint32_t Release() = 0;

 protected:
  virtual ~IUzoUnknown() = default;
};

// A byte buffer.
struct IUzoBuffer : IUzoUnknown {
  virtual bool IsEmpty() const = 0;
  // Null while empty.
  virtual const uint8_t* GetData() const = 0;
  virtual uint8_t* GetMutableData() = 0;
  virtual uint32_t GetSize() const = 0;
  // Replaces the content with a copy of size bytes (null or 0: empty).
  // False, with the content unchanged, when memory cannot be had.
  virtual bool SetData(const void* data, uint32_t size) = 0;
  // Replaces the content with a copy of another buffer's bytes.
  virtual bool CopyFrom(const IUzoBuffer* other) = 0;
  virtual void Clear() = 0;
};

namespace Util {
namespace Data {

// A new empty buffer with one reference, or null when memory cannot be had.
UZO_API IUzoBuffer* CreateUzoBuffer();

}  // namespace Data
}  // namespace Util
