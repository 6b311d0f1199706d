/*
 * Implements the base library's data containers: a byte buffer, a store of typed values by key,
 * and an array of data objects. The factories at the end hand each new object to the caller with
 * one reference. A Value owns one reference to any buffer or nested data object it holds, and
 * releases it when it is overwritten or destroyed. Getters compare the stored kind with the kind
 * asked for and return UZO_E_WRONG_TYPE rather than converting. Failed allocations become
 * UZO_E_NO_MEMORY or false instead of escaping as exceptions.
 */
#include "uzo/UzoData.h"

#include <map>
#include <new>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "RefCounted.h"

namespace {

using uzo::detail::RefCounted;

class UzoBuffer final : public RefCounted<IUzoBuffer> {
 public:
  bool IsEmpty() const override { return bytes_.empty(); }
  // An empty buffer yields null rather than the vector's own pointer, so a caller never gets a
  // pointer paired with size 0.
  const uint8_t* GetData() const override { return bytes_.empty() ? nullptr : bytes_.data(); }
  uint8_t* GetMutableData() override { return bytes_.empty() ? nullptr : bytes_.data(); }
  uint32_t GetSize() const override { return static_cast<uint32_t>(bytes_.size()); }
  // A null pointer or a size of 0 empties the buffer and still succeeds. The new bytes are built
  // in a separate vector and swapped in, so a failed allocation returns false with the old
  // contents untouched.
  bool SetData(const void* data, uint32_t size) override {
    if (data == nullptr || size == 0) {
      bytes_.clear();
      return true;
    }
    try {
      const uint8_t* p = static_cast<const uint8_t*>(data);
      std::vector<uint8_t> copy(p, p + size);  // data may point into bytes_
      bytes_.swap(copy);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }
  // Goes through SetData, so copying an empty buffer clears this one, and copying a buffer onto
  // itself leaves it unchanged.
  bool CopyFrom(const IUzoBuffer* other) override {
    if (other == nullptr) return false;
    return SetData(other->GetData(), other->GetSize());
  }
  void Clear() override { bytes_.clear(); }

 private:
  std::vector<uint8_t> bytes_;
};

// One value of a data object. Buffers and nested objects are held by one
// reference, dropped when the value goes away.
class Value {
 public:
  // The kind decides which getter may read the value: the three number kinds share number_,
  // kString uses text_, and kBuffer and kData use object_.
  enum Kind { kByte, kWord, kDWord, kString, kBuffer, kData };

  static Value Number(Kind kind, uint32_t n) {
    Value v(kind);
    v.number_ = n;
    return v;
  }
  static Value String(const char16_t* text) {
    Value v(kString);
    v.text_ = text != nullptr ? text : u"";
    return v;
  }
  // Takes a reference of its own, so object must not be null; PutBuffer and PutData check for null
  // before calling this.
  static Value Object(Kind kind, IUzoUnknown* object) {
    Value v(kind);
    object->AddRef();
    v.object_ = object;
    return v;
  }

  // The source loses its object pointer, so exactly one Value releases the reference.
  Value(Value&& other) noexcept
      : kind_(other.kind_), number_(other.number_), text_(std::move(other.text_)), object_(other.object_) {
    other.object_ = nullptr;
  }
  Value& operator=(Value&& other) noexcept {
    if (this != &other) {
      Drop();
      kind_ = other.kind_;
      number_ = other.number_;
      text_ = std::move(other.text_);
      object_ = other.object_;
      other.object_ = nullptr;
    }
    return *this;
  }
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;
  ~Value() { Drop(); }

  Kind kind() const { return kind_; }
  uint32_t number() const { return number_; }
  const std::u16string& text() const { return text_; }
  IUzoUnknown* object() const { return object_; }

 private:
  explicit Value(Kind kind) : kind_(kind) {}
  // The pointer is cleared before Release, so code that the release reaches cannot release it a
  // second time.
  void Drop() {
    IUzoUnknown* o = object_;
    object_ = nullptr;
    if (o != nullptr) o->Release();
  }

  Kind kind_;
  uint32_t number_ = 0;
  std::u16string text_;
  IUzoUnknown* object_ = nullptr;
};

class UzoData final : public RefCounted<IUzoData> {
 public:
  // The value is built inside Put's try block, so a failed copy, such as a string's, comes back as
  // UZO_E_NO_MEMORY. A put on an existing key replaces the old value whatever its kind.
  int32_t PutByte(const char16_t* key, uint8_t value) override {
    return Put(key, [&] { return Value::Number(Value::kByte, value); });
  }
  int32_t PutWord(const char16_t* key, uint16_t value) override {
    return Put(key, [&] { return Value::Number(Value::kWord, value); });
  }
  int32_t PutDWord(const char16_t* key, uint32_t value) override {
    return Put(key, [&] { return Value::Number(Value::kDWord, value); });
  }
  int32_t PutString(const char16_t* key, const char16_t* value) override {
    return Put(key, [&] { return Value::String(value); });
  }
  int32_t PutBuffer(const char16_t* key, IUzoBuffer* value) override {
    if (value == nullptr) return UZO_E_INVALID_ARG;
    return Put(key, [&] { return Value::Object(Value::kBuffer, value); });
  }
  int32_t PutData(const char16_t* key, IUzoData* value) override {
    // Refused when value is this store or holds it at any depth, because the pair would then keep
    // each other alive through their references. For example, if A holds B, then B.PutData(k, A)
    // fails because Reaches(A, B) finds B among A's values.
    if (value == nullptr || Reaches(value, this)) return UZO_E_INVALID_ARG;
    return Put(key, [&] { return Value::Object(Value::kData, value); });
  }

  int32_t GetByte(const char16_t* key, uint8_t* value) const override {
    return GetNumber(key, Value::kByte, value);
  }
  int32_t GetWord(const char16_t* key, uint16_t* value) const override {
    return GetNumber(key, Value::kWord, value);
  }
  int32_t GetDWord(const char16_t* key, uint32_t* value) const override {
    return GetNumber(key, Value::kDWord, value);
  }
  int32_t GetString(const char16_t* key, CUzoStringW* value) const override {
    const Value* v = nullptr;
    // On any error, *value is left as it was.
    int32_t r = Find(key, Value::kString, value, &v);
    if (r != UZO_OK) return r;
    try {
      *value = CUzoStringW(v->text());
    } catch (const std::bad_alloc&) {
      return UZO_E_NO_MEMORY;
    }
    return UZO_OK;
  }
  int32_t GetBuffer(const char16_t* key, IUzoBuffer** value) const override {
    return GetObject(key, Value::kBuffer, value);
  }
  int32_t GetData(const char16_t* key, IUzoData** value) const override {
    return GetObject(key, Value::kData, value);
  }

  // Whether target is start or is held by start, at any depth. Only objects
  // of this implementation can be looked into; others hold nothing we know.
  static bool Reaches(const IUzoData* start, const IUzoData* target) {
    // Depth-first search with an explicit stack. The seen set keeps an object held in several
    // places from being searched more than once. The target test comes first, so the target is
    // found even when it was seen before.
    std::vector<const IUzoData*> pending{start};
    std::unordered_set<const IUzoData*> seen;
    while (!pending.empty()) {
      const IUzoData* d = pending.back();
      pending.pop_back();
      if (d == target) return true;
      if (!seen.insert(d).second) continue;
      const UzoData* mine = dynamic_cast<const UzoData*>(d);
      if (mine == nullptr) continue;
      for (const auto& entry : mine->values_) {
        if (entry.second.kind() == Value::kData) {
          pending.push_back(static_cast<const IUzoData*>(entry.second.object()));
        }
      }
    }
    return false;
  }

 private:
  template <class Make>
  int32_t Put(const char16_t* key, Make make) {
    if (key == nullptr) return UZO_E_INVALID_ARG;
    try {
      Value v = make();
      // Keys are matched exactly, case included, as whole UTF-16 strings.
      auto it = values_.find(key);
      if (it == values_.end()) {
        values_.emplace(key, std::move(v));
      } else {
        // The old value is released only after the new one is in place, so a
        // release that reaches back into this object sees a whole map.
        Value old = std::move(it->second);
        it->second = std::move(v);
      }
    } catch (const std::bad_alloc&) {
      return UZO_E_NO_MEMORY;
    }
    return UZO_OK;
  }

  template <class Out>
  int32_t Find(const char16_t* key, Value::Kind kind, Out* out, const Value** found) const {
    if (key == nullptr || out == nullptr) return UZO_E_INVALID_ARG;
    auto it = values_.find(key);
    if (it == values_.end()) return UZO_E_NOT_FOUND;
    if (it->second.kind() != kind) return UZO_E_WRONG_TYPE;
    *found = &it->second;
    return UZO_OK;
  }

  template <class T>
  int32_t GetNumber(const char16_t* key, Value::Kind kind, T* out) const {
    const Value* v = nullptr;
    int32_t r = Find(key, kind, out, &v);
    // The kind must match, so a number is read back at the width it was stored with and the cast
    // loses nothing.
    if (r == UZO_OK) *out = static_cast<T>(v->number());
    return r;
  }

  template <class T>
  int32_t GetObject(const char16_t* key, Value::Kind kind, T** out) const {
    const Value* v = nullptr;
    int32_t r = Find(key, kind, out, &v);
    if (r != UZO_OK) return r;
    // The caller receives a reference of its own and must release it.
    T* object = static_cast<T*>(v->object());
    object->AddRef();
    *out = object;
    return UZO_OK;
  }

  std::map<std::u16string, Value> values_;
};

// Holds one reference per entry. Adding the same object twice stores it twice and takes two
// references.
class UzoArray final : public RefCounted<IUzoArray> {
 public:
  ~UzoArray() override {
    for (IUzoData* d : items_) d->Release();
  }
  int32_t Add(IUzoData* item) override {
    if (item == nullptr) return UZO_E_INVALID_ARG;
    try {
      // AddRef comes after the push, so a failed push leaves the reference count unchanged.
      items_.push_back(item);
    } catch (const std::bad_alloc&) {
      return UZO_E_NO_MEMORY;
    }
    item->AddRef();
    return UZO_OK;
  }
  uint32_t GetCount() const override { return static_cast<uint32_t>(items_.size()); }
  int32_t GetAt(uint32_t index, IUzoData** item) const override {
    // An index out of range leaves *item untouched. A returned item carries a reference that the
    // caller must release.
    if (item == nullptr || index >= items_.size()) return UZO_E_INVALID_ARG;
    items_[index]->AddRef();
    *item = items_[index];
    return UZO_OK;
  }

 private:
  std::vector<IUzoData*> items_;
};

}  // namespace

namespace Util {
namespace Data {

// Each factory returns null if allocation fails.
IUzoBuffer* CreateUzoBuffer() { return new (std::nothrow) UzoBuffer(); }
IUzoData* CreateUzoData() { return new (std::nothrow) UzoData(); }
IUzoArray* CreateUzoArray() { return new (std::nothrow) UzoArray(); }

}  // namespace Data
}  // namespace Util
