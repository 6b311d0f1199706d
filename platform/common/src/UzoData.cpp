#include "uzo/UzoData.h"

#include <cstring>
#include <new>
#include <vector>

#include "RefCounted.h"

namespace {

using uzo::detail::RefCounted;

class UzoBuffer final : public RefCounted<IUzoBuffer> {
 public:
  bool IsEmpty() const override { return bytes_.empty(); }
  const uint8_t* GetData() const override { return bytes_.empty() ? nullptr : bytes_.data(); }
  uint8_t* GetMutableData() override { return bytes_.empty() ? nullptr : bytes_.data(); }
  uint32_t GetSize() const override { return static_cast<uint32_t>(bytes_.size()); }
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
  bool CopyFrom(const IUzoBuffer* other) override {
    if (other == nullptr) return false;
    return SetData(other->GetData(), other->GetSize());
  }
  void Clear() override { bytes_.clear(); }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace

namespace Util {
namespace Data {

IUzoBuffer* CreateUzoBuffer() { return new (std::nothrow) UzoBuffer(); }

}  // namespace Data
}  // namespace Util
