// The table slot of a virtual operation, for tests that pin operation tables
// that code built separately relies on.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace vornic_test {

// In the Itanium C++ ABI a pointer to a virtual member function holds 1 plus
// the operation's byte offset in the table; -1 for a non-virtual operation.
template <class Pmf>
long SlotOf(Pmf pmf) {
  static_assert(sizeof(Pmf) == 2 * sizeof(uintptr_t), "Itanium member-function pointer");
  uintptr_t repr[2];
  std::memcpy(repr, &pmf, sizeof repr);
  if ((repr[0] & 1u) == 0) return -1;
  return static_cast<long>((repr[0] - 1) / sizeof(void*));
}

struct Slot {
  const char* name;
  long slot;
};

inline void ExpectSlotsInOrder(const Slot* slots, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    EXPECT_EQ(slots[i].slot, static_cast<long>(i)) << slots[i].name;
  }
}

}  // namespace vornic_test
