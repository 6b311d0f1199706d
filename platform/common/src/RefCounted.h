// Reference counting shared by the base library's objects; not part of its
// interface.
#pragma once

#include <atomic>
#include <cstdint>

namespace uzo {
namespace detail {

// Implements AddRef and Release of an IUzoUnknown-derived interface. The
// object starts with one reference, held by its creator.
template <class Base>
class RefCounted : public Base {
 public:
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override {
    uint32_t left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<uint32_t> refs_{1};
};

}  // namespace detail
}  // namespace uzo
