// The main of every test program (vornic_add_test): GoogleTest's, and then
// the removal of what the program's inter-process namespace left behind
// (support/namespace_cleanup.h): the socket folder, with the sockets of the
// children that died on purpose, and any shared-memory object. CTest gives
// each program a namespace of its own; with VORNIC_TEST_EACH_CASE the cases
// of a program run side by side as processes of their own and share it, so
// none of them removes it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/namespace_cleanup.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleMock(&argc, argv);
  const int status = RUN_ALL_TESTS();
#if !defined(VORNIC_TEST_EACH_CASE)
  vornic_test::RemoveOwnNamespace();
#endif
  return status;
}
