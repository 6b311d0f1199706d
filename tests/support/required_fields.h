// Checks of required fields in generated messages, shared by the schema
// tests: what a checked parse of a wire form reports missing, and what a
// message built in memory lacks. Missing fields are named as
// InitializationErrorString() names them: by path through sub-messages and
// list indices ("room_list[0].room_key"), comma-separated, empty when
// nothing is missing.
#pragma once

#include <google/protobuf/message.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace vornic_test {

// A wire form (hex, as Unhex reads it) of the named message type.
struct WireRequiredCase {
  const char* type;     // full name, or the name within the package given to the check
  const char* hex;
  const char* missing;  // what the checked parse reports missing; "" when complete
};

// For each case: the checked parse succeeds exactly when nothing is missing
// and reports exactly `missing`; the parse without the check succeeds.
void ExpectWireMissingFields(const std::vector<WireRequiredCase>& cases, const std::string& package = "");

// A message built in memory lacks exactly `missing` (nothing when empty);
// a fresh object reading its bytes reports the same, and its checked parse
// fails exactly when something is missing.
void ExpectMissingFields(const google::protobuf::Message& msg, const std::string& missing);

// A message built with some required fields left out, for parameterised
// suites.
struct RequiredCase {
  std::string what;
  std::function<std::unique_ptr<google::protobuf::Message>()> build;
  std::string missing;
};

inline void PrintTo(const RequiredCase& c, std::ostream* os) { *os << c.what; }

void ExpectMissingFields(const RequiredCase& c);

}  // namespace vornic_test
