// Helpers of the schema tests: wire input from hex, and the checks of
// messages that lack required fields.
#pragma once

#include <gtest/gtest.h>
#include <google/protobuf/message.h>

#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>

#include "support/proto_reflect.h"

namespace vornic_test {

// Bytes from the blank-separated hex form that Hex() prints ("08 96 01").
inline std::string FromHex(const std::string& hex) {
  std::istringstream in(hex);
  std::string out;
  std::string byte;
  while (in >> byte) out.push_back(static_cast<char>(std::strtoul(byte.c_str(), nullptr, 16)));
  return out;
}

// A message missing required fields is reported with exactly `missing`, and
// so is a fresh object that parses its bytes (the parse itself fails).
inline void ExpectNotInitialised(const google::protobuf::Message& partial,
                                 const std::string& missing) {
  EXPECT_FALSE(partial.IsInitialized());
  EXPECT_EQ(partial.InitializationErrorString(), missing);
  std::unique_ptr<google::protobuf::Message> parsed(partial.New());
  EXPECT_FALSE(parsed->ParseFromString(partial.SerializePartialAsString()));
  EXPECT_EQ(parsed->InitializationErrorString(), missing);
}

struct MissingFieldsCase {
  const char* type;     // message name within the package
  const char* hex;      // wire input
  const char* missing;  // expected InitializationErrorString()
};

// Each input fails to parse as its type, naming exactly the missing fields;
// it still parses when required fields are not checked.
inline void ExpectParsesFailNaming(const std::string& package,
                                   std::initializer_list<MissingFieldsCase> cases) {
  for (const MissingFieldsCase& c : cases) {
    SCOPED_TRACE(c.type);
    auto msg = NewMessage(package + "." + c.type);
    ASSERT_NE(msg, nullptr);
    EXPECT_FALSE(msg->ParseFromString(FromHex(c.hex)));
    EXPECT_EQ(msg->InitializationErrorString(), c.missing);
    EXPECT_TRUE(msg->ParsePartialFromString(FromHex(c.hex)));
  }
}

}  // namespace vornic_test
