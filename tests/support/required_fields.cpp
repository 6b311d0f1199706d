/*
 * Checks which required fields of protobuf messages are reported missing. Wire cases resolve a
 * type by name, parse the unhexed bytes both checked and partially, and compare results with the
 * expected missing list. Built messages are compared directly, then re-read through their partial
 * bytes.
 */
#include "support/required_fields.h"

#include <gtest/gtest.h>

#include "support/hex.h"
#include "support/proto_reflect.h"

namespace vornic_test {

void ExpectWireMissingFields(const std::vector<WireRequiredCase>& cases, const std::string& package) {
  for (const WireRequiredCase& c : cases) {
    // An empty package leaves the type name as given; otherwise "pkg" and "Room" give "pkg.Room".
    const std::string type = package.empty() ? c.type : package + "." + c.type;
    SCOPED_TRACE(type + " <- " + c.hex);
    auto checked = NewMessage(type);
    ASSERT_NE(checked, nullptr) << "no message type " << type;
    const std::string bytes = Unhex(c.hex);
    const bool complete = *c.missing == '\0';
    EXPECT_EQ(checked->ParseFromString(bytes), complete);
    EXPECT_EQ(checked->InitializationErrorString(), c.missing);
    auto partial = NewMessage(type);
    // A partial parse must succeed even when required fields are absent.
    EXPECT_TRUE(partial->ParsePartialFromString(bytes));
    EXPECT_EQ(partial->IsInitialized(), complete);
  }
}

void ExpectMissingFields(const google::protobuf::Message& msg, const std::string& missing) {
  EXPECT_EQ(msg.IsInitialized(), missing.empty());
  EXPECT_EQ(msg.InitializationErrorString(), missing);
  std::unique_ptr<google::protobuf::Message> parsed(msg.New());
  // Partial serialisation writes incomplete messages too, so only the checked parse can reject
  // them.
  EXPECT_EQ(parsed->ParseFromString(msg.SerializePartialAsString()), missing.empty());
  EXPECT_EQ(parsed->InitializationErrorString(), missing);
}

void ExpectMissingFields(const RequiredCase& c) {
  auto msg = c.build();
  ASSERT_NE(msg, nullptr);
  ExpectMissingFields(*msg, c.missing);
}

}  // namespace vornic_test
