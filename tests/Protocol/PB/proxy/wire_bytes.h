// The round trip of a wire form through a message, for the directory,
// ticket and service-proxy schema tests (hex and required-field checks come
// from tests/support).
#pragma once

#include <google/protobuf/message.h>

#include <string>

#include "support/hex.h"
#include "support/proto_reflect.h"
#include "support/required_fields.h"

namespace vornic_test {

// Parses hex into msg without the completeness check and returns what a new
// serialisation writes, as hex; "parse failed" when the input is malformed.
inline std::string Reserialised(google::protobuf::Message* msg, const std::string& hex) {
  if (!msg->ParsePartialFromString(Unhex(hex))) return "parse failed";
  return Hex(msg->SerializePartialAsString());
}

}  // namespace vornic_test
