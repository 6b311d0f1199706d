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
    return item != nullptr && std::find(m_items.begin(), m_items.end(), item) != m_items.end();
  }
  // Appends the item unless it is null or already listed; true when added.
  bool AddUnique(T* item) {
    if (item == nullptr || Contains(item)) return false;
    m_items.push_back(item);
    return true;
  }
  // Removes the first occurrence; true when the item was listed.
  bool Remove(const T* item) {
    auto it = std::find(m_items.begin(), m_items.end(), item);
    if (item == nullptr || it == m_items.end()) return false;
    if (m_walks > 0) {
      *it = nullptr;
      m_holes = true;
    } else {
      m_items.erase(it);
    }
    return true;
  }
  // The listed entries in order, without the holes of running walks.
  std::vector<T*> Items() const {
    std::vector<T*> out;
    for (T* item : m_items) {
      if (item != nullptr) out.push_back(item);
    }
    return out;
  }
  template <class F>
  void ForEach(F&& call) {
    ++m_walks;
    const size_t end = m_items.size();
    for (size_t i = 0; i < end; ++i) {
      T* item = m_items[i];
      if (item != nullptr) call(item);
    }
    if (--m_walks == 0 && m_holes) {
      m_items.erase(std::remove(m_items.begin(), m_items.end(), nullptr), m_items.end());
      m_holes = false;
    }
  }

 private:
  std::vector<T*> m_items;
  int m_walks = 0;
  bool m_holes = false;
};
