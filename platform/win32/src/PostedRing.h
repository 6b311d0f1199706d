// The posted messages of one thread's queue, in posting order, in a ring
// that the queue's owner thread takes from without the state lock.
//
// Guarantees:
// - Push, with the state lock held, from any thread: the message is appended
//   after every message pushed before it. Pushes are serialised by that lock,
//   so the ring has one writer at a time.
// - TakeFront, on the owner thread without the lock: takes the oldest
//   message. It never sees a message half written, nor one twice, nor misses
//   one whose push it has seen through any other synchronisation. It costs no
//   locked instruction (an acquire load and a release store).
// - Everything else that reads or removes entries (FindFirst, RemoveIf,
//   ForEach, Collect) runs on the owner thread with the lock held, so no push
//   and no lock-free take can run beside it.
// - Memory: no allocation per message. The ring starts small, doubles when a
//   push finds it full, and goes back to its first size when the owner finds
//   it empty (Collect). A buffer the ring grew out of is kept until the owner
//   frees it under the lock (Collect, or the destructor): a take that began
//   before the growth may still read it.
//
// Not guaranteed: Size and Empty seen from a thread other than the owner may
// count messages the owner has just taken (never fewer than are there); the
// ring bounds nothing itself, the caller refuses pushes past its quota.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "win32/win32_window.h"

namespace win32 {
namespace detail {

class PostedRing {
 public:
  PostedRing() : buffer_(new Buffer(kFirstCapacity)) {}
  ~PostedRing() { delete buffer_.load(std::memory_order_relaxed); }
  PostedRing(const PostedRing&) = delete;
  PostedRing& operator=(const PostedRing&) = delete;

  // Any thread. Never fewer than the messages in the ring.
  size_t Size() const {
    uint64_t tail = tail_.load(std::memory_order_acquire);
    return static_cast<size_t>(tail - head_.load(std::memory_order_acquire));
  }
  bool Empty() const { return Size() == 0; }

  // With the lock held, any thread. Writes the fields in place (no copy of a
  // whole MSG through the stack) and publishes the message.
  void Push(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, DWORD time) {
    const uint64_t tail = tail_.load(std::memory_order_relaxed);
    const uint64_t head = head_.load(std::memory_order_acquire);
    Buffer* b = buffer_.load(std::memory_order_relaxed);
    if (tail - head > b->mask) b = Grow(b, head, tail);
    MSG& slot = b->slots[tail & b->mask];
    slot.hwnd = hwnd;
    slot.message = message;
    slot.wParam = wParam;
    slot.lParam = lParam;
    slot.time = time;
    slot.pt = POINT{};
    tail_.store(tail + 1, std::memory_order_release);
  }

  // Owner thread, without the lock: the oldest message, removed; false when
  // there is none.
  bool TakeFront(MSG* out) {
    const uint64_t head = head_.load(std::memory_order_relaxed);
    // The tail first: a buffer loaded after it holds every message before it.
    if (tail_.load(std::memory_order_acquire) == head) return false;
    const Buffer* b = buffer_.load(std::memory_order_acquire);
    *out = b->slots[head & b->mask];
    head_.store(head + 1, std::memory_order_release);
    return true;
  }

  // Owner thread, lock held: the oldest message for which match(msg) holds,
  // copied to out and, with remove, taken out of the ring.
  template <typename Match>
  bool FindFirst(Match&& match, MSG* out, bool remove) {
    const uint64_t head = head_.load(std::memory_order_relaxed);
    const uint64_t tail = tail_.load(std::memory_order_relaxed);
    Buffer* b = buffer_.load(std::memory_order_relaxed);
    for (uint64_t i = head; i != tail; ++i) {
      if (!match(b->slots[i & b->mask])) continue;
      *out = b->slots[i & b->mask];
      if (!remove) return true;
      if (i == head) {
        head_.store(head + 1, std::memory_order_release);
      } else {
        for (uint64_t j = i; j + 1 != tail; ++j) b->slots[j & b->mask] = b->slots[(j + 1) & b->mask];
        tail_.store(tail - 1, std::memory_order_release);
      }
      return true;
    }
    return false;
  }

  // Owner thread, lock held: removes every message for which drop(msg)
  // holds, keeping the order of the rest.
  template <typename Drop>
  void RemoveIf(Drop&& drop) {
    const uint64_t head = head_.load(std::memory_order_relaxed);
    const uint64_t tail = tail_.load(std::memory_order_relaxed);
    Buffer* b = buffer_.load(std::memory_order_relaxed);
    uint64_t kept = head;
    for (uint64_t i = head; i != tail; ++i) {
      if (drop(b->slots[i & b->mask])) continue;
      if (kept != i) b->slots[kept & b->mask] = b->slots[i & b->mask];
      ++kept;
    }
    if (kept != tail) tail_.store(kept, std::memory_order_release);
  }

  // Owner thread, lock held: each message, oldest first.
  template <typename Visit>
  void ForEach(Visit&& visit) const {
    const uint64_t head = head_.load(std::memory_order_relaxed);
    const uint64_t tail = tail_.load(std::memory_order_relaxed);
    const Buffer* b = buffer_.load(std::memory_order_relaxed);
    for (uint64_t i = head; i != tail; ++i) visit(b->slots[i & b->mask]);
  }

  // Owner thread, lock held: frees the buffers the ring grew out of, and
  // goes back to the first size when empty.
  void Collect() {
    retired_.clear();
    Buffer* b = buffer_.load(std::memory_order_relaxed);
    if (b->mask + 1 == kFirstCapacity || !Empty()) return;
    buffer_.store(new Buffer(kFirstCapacity), std::memory_order_release);
    delete b;
  }

  // The number of slots now, for tests.
  size_t CapacityForTesting() const { return buffer_.load(std::memory_order_acquire)->mask + 1; }

 private:
  static constexpr size_t kFirstCapacity = 32;  // a power of two

  struct Buffer {
    explicit Buffer(size_t capacity) : mask(capacity - 1), slots(new MSG[capacity]) {}
    const uint64_t mask;
    const std::unique_ptr<MSG[]> slots;
  };

  // With the lock held: a buffer twice the size holding the same messages
  // at the same positions. The old one stays readable until Collect.
  Buffer* Grow(Buffer* old, uint64_t head, uint64_t tail) {
    auto* grown = new Buffer(2 * (old->mask + 1));
    for (uint64_t i = head; i != tail; ++i) grown->slots[i & grown->mask] = old->slots[i & old->mask];
    buffer_.store(grown, std::memory_order_release);
    retired_.emplace_back(old);
    return grown;
  }

  // Written by the owner only; read by pushes. Apart from the tail, so that a
  // poster on another thread and the owner do not write one cache line.
  alignas(64) std::atomic<uint64_t> head_{0};
  // Written under the lock only; read by the owner's lock-free take.
  alignas(64) std::atomic<uint64_t> tail_{0};
  std::atomic<Buffer*> buffer_;
  std::vector<std::unique_ptr<Buffer>> retired_;  // under the lock
};

}  // namespace detail
}  // namespace win32
