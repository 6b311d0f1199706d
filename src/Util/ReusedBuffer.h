// A buffer kept from one use to the next, so that the frequent path
// allocates nothing once warm.
//
// Guarantees: a use started while another is still in progress on the same
// thread (a send that serves other processes' commands while it waits, and a
// handler that sends in turn) gets a fresh buffer of its own and never sees
// or changes the outer one; the kept buffer is free again when the outer
// use's lease ends, however that scope is left.
// Thread: one thread at a time, the owner's; nothing here is locked.
// Not guaranteed: the kept buffer is not cleared between uses (the caller
// resets it), and its memory is kept until the caller trims it.
#pragma once

#include <optional>

namespace vornic {

template <class T>
class CReusedBuffer {
 public:
  class CLease {
   public:
    explicit CLease(CReusedBuffer& owner) : m_owner(owner), m_kept(!owner.m_inUse) {
      if (m_kept) {
        owner.m_inUse = true;
      } else {
        m_nested.emplace();
      }
    }
    ~CLease() {
      if (m_kept) m_owner.m_inUse = false;
    }
    CLease(const CLease&) = delete;
    CLease& operator=(const CLease&) = delete;

    T& Get() { return m_kept ? m_owner.m_buffer : *m_nested; }
    // True when this lease holds the kept buffer (not a nested fresh one).
    bool IsKept() const { return m_kept; }

   private:
    CReusedBuffer& m_owner;
    const bool m_kept;
    std::optional<T> m_nested;
  };

  CLease Take() { return CLease(*this); }

 private:
  T m_buffer;
  bool m_inUse = false;
};

}  // namespace vornic
