/*
 * Checks that access_comm.proto is in the generated descriptor pool and declares three message
 * types, as counted by MessageNames.
 */
#include <gtest/gtest.h>
#include "support/proto_reflect.h"
TEST(Smoke, AccessCommRegistered) {
  auto* f = google::protobuf::DescriptorPool::generated_pool()->FindFileByName("access_comm.proto");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(vornic_test::MessageNames(f).size(), 3u);
}
