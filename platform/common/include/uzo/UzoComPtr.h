// Owner of one reference to a reference-counted interface: releases it when
// it is reset or goes away. Not copyable; one owner per reference.
#pragma once

template <class T>
class CUzoComPtr {
 public:
  CUzoComPtr() = default;
  // Takes over one reference the caller holds (null: empty).
  explicit CUzoComPtr(T* object) : object_(object) {}
  ~CUzoComPtr() { Reset(); }
  CUzoComPtr(const CUzoComPtr&) = delete;
  CUzoComPtr& operator=(const CUzoComPtr&) = delete;

  // Takes over one reference the caller holds; a held one is released first.
  void Attach(T* object) {
    Reset();
    object_ = object;
  }
  // Releases the held reference, if any, and leaves the owner empty. The
  // pointer is cleared before the release, so a re-entrant look sees none.
  void Reset() {
    T* object = object_;
    object_ = nullptr;
    if (object != nullptr) object->Release();
  }

  T* Get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};
