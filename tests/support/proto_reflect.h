// Reflection helpers shared by the schema tests: fill every field of any
// generated message, and check that a schema file is registered with all of
// its types.
#pragma once

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <memory>
#include <string>
#include <vector>

namespace vornic_test {

// Sets every field of msg, recursively: singular fields once, repeated
// fields with two elements; numbers, texts and enumeration values depend on
// seed so that two calls with different seeds differ in every field. Message
// fields nested deeper than max_depth are left unset.
void FillAllFields(google::protobuf::Message* msg, int seed, int max_depth = 4);

// A new, empty object of the named message type from the generated pool and
// factory, or null when the name is not registered.
std::unique_ptr<google::protobuf::Message> NewMessage(const std::string& full_name);

// The full names of every message (nested ones included) and every
// enumeration (nested ones included) that a file declares.
std::vector<std::string> MessageNames(const google::protobuf::FileDescriptor* file);
std::vector<std::string> EnumNames(const google::protobuf::FileDescriptor* file);

}  // namespace vornic_test
