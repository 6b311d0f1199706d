// Reference-counted data objects of the base library: byte buffers, key/value
// data objects and arrays of data objects. Each object starts with one
// reference, held by its creator; Release of the last reference destroys it.
// Reference counts are atomic; the content is not locked: one thread uses an
// object at a time.
#pragma once

#include <cstdint>

#include "uzo/UzoApi.h"
#include "uzo/UzoString.h"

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

// Results of the data objects' operations.
enum : int32_t {
  UZO_OK = 0,
  UZO_E_NOT_FOUND = 1,     // no value under the key
  UZO_E_WRONG_TYPE = 2,    // the value under the key is of another kind
  UZO_E_INVALID_ARG = 3,   // a null key, output or object, or an index out of range
  UZO_E_NO_MEMORY = 4,
};

// A key/value data object. Keys are wide texts compared exactly; a key holds
// one value of one kind (8-, 16- or 32-bit number, wide string, buffer or
// nested data object), and setting a key replaces whatever it held.
//
// Getters return UZO_OK and write the output only when the key holds a value
// of the asked kind; on any other result the output is left as it was, so a
// caller may preset a default. A value is never converted to another kind.
//
// Buffers and nested objects are held by reference: the object takes a
// reference when they are set and drops it when they are replaced or the
// object goes away; getters add a reference that the caller releases. An
// object cannot be set into itself, directly or through the objects it
// holds (UZO_E_INVALID_ARG): such a ring would never be freed.
struct IUzoData : IUzoUnknown {
  virtual int32_t PutByte(const char16_t* key, uint8_t value) = 0;
  virtual int32_t PutWord(const char16_t* key, uint16_t value) = 0;
  virtual int32_t PutDWord(const char16_t* key, uint32_t value) = 0;
  // A null value stores the empty string.
  virtual int32_t PutString(const char16_t* key, const char16_t* value) = 0;
  virtual int32_t PutBuffer(const char16_t* key, IUzoBuffer* value) = 0;
  virtual int32_t PutData(const char16_t* key, IUzoData* value) = 0;

  virtual int32_t GetByte(const char16_t* key, uint8_t* value) const = 0;
  virtual int32_t GetWord(const char16_t* key, uint16_t* value) const = 0;
  virtual int32_t GetDWord(const char16_t* key, uint32_t* value) const = 0;
  virtual int32_t GetString(const char16_t* key, CUzoStringW* value) const = 0;
  virtual int32_t GetBuffer(const char16_t* key, IUzoBuffer** value) const = 0;
  virtual int32_t GetData(const char16_t* key, IUzoData** value) const = 0;
};

// A list of data objects in the order they were added, each held by
// reference. GetAt adds a reference that the caller releases.
struct IUzoArray : IUzoUnknown {
  virtual int32_t Add(IUzoData* item) = 0;
  virtual uint32_t GetCount() const = 0;
  virtual int32_t GetAt(uint32_t index, IUzoData** item) const = 0;
};

namespace Util {
namespace Data {

// Each returns a new empty object with one reference, or null when memory
// cannot be had.
UZO_API IUzoBuffer* CreateUzoBuffer();
UZO_API IUzoData* CreateUzoData();
UZO_API IUzoArray* CreateUzoArray();

}  // namespace Data
}  // namespace Util
