// A list of observer pointers that may change while it is being walked, as
// handlers and sinks do when they register or unregister from inside a call.
//
// - A walk calls the entries present when it began, in order of addition.
// - An entry removed during a walk is not called from then on: removal
//   leaves a hole (null) that is closed when the outermost walk ends, so the
//   indexes of running walks stay valid. Walks may nest.
// - An entry added during a walk goes to the end, beyond that walk, and is
//   first called by a later one.
// The list is not locked: one thread uses it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

template <class T>
class CWalkSafeList {
 public:
  bool Contains(const T* item) const {
    return item != nullptr && std::find(items_.begin(), items_.end(), item) != items_.end();
  }
  // Appends the item unless it is null or already listed; true when added.
  bool AddUnique(T* item) {
    if (item == nullptr || Contains(item)) return false;
    items_.push_back(item);
    return true;
  }
  // Removes the first occurrence; true when the item was listed.
  bool Remove(const T* item) {
    auto it = std::find(items_.begin(), items_.end(), item);
    if (item == nullptr || it == items_.end()) return false;
    if (walks_ > 0) {
      *it = nullptr;
      holes_ = true;
    } else {
      items_.erase(it);
    }
    return true;
  }
  template <class F>
  void ForEach(F&& call) {
    ++walks_;
    const size_t end = items_.size();
    for (size_t i = 0; i < end; ++i) {
      T* item = items_[i];
      if (item != nullptr) call(item);
    }
    if (--walks_ == 0 && holes_) {
      items_.erase(std::remove(items_.begin(), items_.end(), nullptr), items_.end());
      holes_ = false;
    }
  }

 private:
  std::vector<T*> items_;
  int walks_ = 0;
  bool holes_ = false;
};
