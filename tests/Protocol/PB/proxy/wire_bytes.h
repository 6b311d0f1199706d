// Helpers of the directory, ticket and service-proxy schema tests: byte
// strings written as hex, the round trip of a wire form through a message,
// and the check of missing required fields.
#pragma once

#include <google/protobuf/message.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>

#include "support/proto_reflect.h"

namespace vornic_test {

// "08 96 01" -> the three bytes 0x08 0x96 0x01.
inline std::string Unhex(const std::string& hex) {
  std::istringstream in(hex);
  std::string out;
  std::string byte;
  while (in >> byte) out.push_back(static_cast<char>(std::strtoul(byte.c_str(), nullptr, 16)));
  return out;
}

// Parses hex into msg without the completeness check and returns what a new
// serialisation writes, as hex; "parse failed" when the input is malformed.
inline std::string Reserialised(google::protobuf::Message* msg, const std::string& hex) {
  if (!msg->ParsePartialFromString(Unhex(hex))) return "parse failed";
  return Hex(msg->SerializePartialAsString());
}

// A message built with some required fields missing (or none: then missing
// is empty). The error text names each missing field by its path through
// sub-messages and list indices, and a checked parse of the partial bytes
// fails exactly when something is missing.
struct RequiredCase {
  std::string what;
  std::function<std::unique_ptr<google::protobuf::Message>()> build;
  std::string missing;
};

inline void PrintTo(const RequiredCase& c, std::ostream* os) { *os << c.what; }

inline void ExpectMissingFields(const RequiredCase& c) {
  auto msg = c.build();
  EXPECT_EQ(msg->IsInitialized(), c.missing.empty());
  EXPECT_EQ(msg->InitializationErrorString(), c.missing);
  std::unique_ptr<google::protobuf::Message> parsed(msg->New());
  EXPECT_EQ(parsed->ParseFromString(msg->SerializePartialAsString()), c.missing.empty());
  EXPECT_EQ(parsed->InitializationErrorString(), c.missing);
}

}  // namespace vornic_test
