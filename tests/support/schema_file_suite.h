// The shape every schema-registration suite shares: a table of the schema
// files a library registers, written from the protocol's message tables
// (never read back from the pool), checked by one parameterised suite.
//
// A program includes this header in exactly one of its files (it defines the
// suite's tests) and instantiates the suite over its table:
//   INSTANTIATE_TEST_SUITE_P(Files, SchemaFile, ::testing::ValuesIn(Files()),
//                            vornic_test::SchemaFileName);
// For each file it checks: the file is in the generated pool with its
// package, imports and only the two Java naming options; it declares exactly
// the listed messages (nested ones included, in order) with their fields and
// the listed enumerations with their values, none of them with options;
// every message has a generated class and survives a round trip with every
// field set.
#pragma once

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/proto_reflect.h"

namespace vornic_test {

struct ExpectedType {
  std::string name;
  // Messages: "number name label type" per field, in declaration order,
  // types by full name. Enumerations: "NAME=number" per value, in
  // declaration order; a bare "number" or a range "first..last" stands for
  // values whose names are the implementation's to choose.
  std::string body;
};

struct ExpectedFile {
  std::string name;
  std::string package;
  std::string java_package;          // empty: the option is not set
  std::string java_outer_classname;  // empty: the option is not set
  std::vector<std::string> imports;
  std::vector<ExpectedType> messages;  // in declaration order
  std::vector<ExpectedType> enums;     // in declaration order
  int fill_depth = 4;                  // how deep the round trip fills nested messages
};

inline void PrintTo(const ExpectedFile& c, std::ostream* os) { *os << c.name; }

// The suite's test names: the file's package, dots as underscores.
inline std::string SchemaFileName(const ::testing::TestParamInfo<ExpectedFile>& info) {
  std::string name = info.param.package;
  for (char& c : name) {
    if (c == '.') c = '_';
  }
  return name;
}

namespace schema_detail {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;

inline std::string Describe(const Descriptor* d) {
  std::string out;
  for (int i = 0; i < d->field_count(); ++i) {
    const FieldDescriptor* f = d->field(i);
    if (i) out += ", ";
    out += std::to_string(f->number()) + " " + f->name() + " ";
    out += f->is_required() ? "req" : f->is_repeated() ? "rep" : "opt";
    out += " ";
    if (f->message_type()) out += f->message_type()->full_name();
    else if (f->enum_type()) out += f->enum_type()->full_name();
    else out += f->type_name();
    // The wire protocol declares no defaults, packs nothing and sets no
    // other field option.
    if (f->has_default_value()) out += " [default]";
    if (f->options().has_packed()) out += " [packed]";
    else if (f->options().ByteSizeLong() != 0) out += " [options]";
  }
  return out;
}

// The values of an enumeration body as "NAME=number", or "number" where the
// name is open; ranges expanded.
inline std::vector<std::string> ExpectedValues(const std::string& body) {
  std::vector<std::string> out;
  std::istringstream in(body);
  std::string token;
  while (in >> token) {
    const size_t dots = token.find("..");
    if (dots == std::string::npos) {
      out.push_back(token);
      continue;
    }
    for (int n = std::stoi(token.substr(0, dots)); n <= std::stoi(token.substr(dots + 2)); ++n) {
      out.push_back(std::to_string(n));
    }
  }
  return out;
}

// The declared values in the form of `expected`: a value whose expected
// entry has no name is given by its number alone.
inline std::vector<std::string> DeclaredValues(const EnumDescriptor* e, const std::vector<std::string>& expected) {
  std::vector<std::string> out;
  for (int i = 0; i < e->value_count(); ++i) {
    const std::string number = std::to_string(e->value(i)->number());
    const bool open = static_cast<size_t>(i) < expected.size() && expected[i].find('=') == std::string::npos;
    out.push_back(open ? number : e->value(i)->name() + "=" + number);
  }
  return out;
}

inline std::vector<std::string> Names(const std::vector<ExpectedType>& types) {
  std::vector<std::string> out;
  for (const auto& s : types) out.push_back(s.name);
  return out;
}

class SchemaFile : public ::testing::TestWithParam<ExpectedFile> {};

TEST_P(SchemaFile, IsRegisteredWithItsPackageOptionsAndImports) {
  const ExpectedFile& want = GetParam();
  const FileDescriptor* file = DescriptorPool::generated_pool()->FindFileByName(want.name);
  ASSERT_NE(file, nullptr) << want.name;
  EXPECT_EQ(file->package(), want.package);
  EXPECT_EQ(file->syntax(), FileDescriptor::SYNTAX_PROTO2);
  std::vector<std::string> imports;
  for (int i = 0; i < file->dependency_count(); ++i) imports.push_back(file->dependency(i)->name());
  EXPECT_EQ(imports, want.imports);

  // At most the two Java names and nothing else: the default optimisation
  // for the full runtime.
  google::protobuf::FileOptions expected;
  if (!want.java_package.empty()) expected.set_java_package(want.java_package);
  if (!want.java_outer_classname.empty()) expected.set_java_outer_classname(want.java_outer_classname);
  EXPECT_EQ(file->options().SerializeAsString(), expected.SerializeAsString())
      << file->options().DebugString();
  EXPECT_EQ(file->service_count(), 0);
  EXPECT_EQ(file->extension_count(), 0);
}

TEST_P(SchemaFile, DeclaresExactlyTheMessagesInOrderWithTheirFields) {
  const ExpectedFile& want = GetParam();
  const FileDescriptor* file = DescriptorPool::generated_pool()->FindFileByName(want.name);
  ASSERT_NE(file, nullptr);
  // MessageNames includes nested messages, so none may exist.
  EXPECT_EQ(vornic_test::MessageNames(file), Names(want.messages));
  for (const ExpectedType& m : want.messages) {
    const Descriptor* d = DescriptorPool::generated_pool()->FindMessageTypeByName(m.name);
    ASSERT_NE(d, nullptr) << m.name;
    EXPECT_EQ(d->file(), file) << m.name;
    EXPECT_EQ(Describe(d), m.body) << m.name;
    EXPECT_EQ(d->options().ByteSizeLong(), 0u) << m.name << " has options";
    EXPECT_NE(vornic_test::NewMessage(m.name), nullptr) << m.name << " has no generated class";
  }
}

TEST_P(SchemaFile, DeclaresExactlyTheEnumerationsInOrderWithTheirValues) {
  const ExpectedFile& want = GetParam();
  const FileDescriptor* file = DescriptorPool::generated_pool()->FindFileByName(want.name);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(vornic_test::EnumNames(file), Names(want.enums));
  for (const ExpectedType& e : want.enums) {
    const EnumDescriptor* d = DescriptorPool::generated_pool()->FindEnumTypeByName(e.name);
    ASSERT_NE(d, nullptr) << e.name;
    EXPECT_EQ(d->file(), file) << e.name;
    const std::vector<std::string> values = ExpectedValues(e.body);
    EXPECT_EQ(DeclaredValues(d, values), values) << e.name;
    EXPECT_EQ(d->options().ByteSizeLong(), 0u) << e.name << " has options";
  }
}

// Every field set (repeated ones twice, sub-messages filled too): the parsed
// copy must equal the original field for field.
TEST_P(SchemaFile, EveryMessageRoundTripsWithAllFieldsSet) {
  for (const ExpectedType& m : GetParam().messages) {
    SCOPED_TRACE(m.name);
    auto original = vornic_test::NewMessage(m.name);
    ASSERT_NE(original, nullptr);
    vornic_test::FillAllFields(original.get(), 7, GetParam().fill_depth);
    ASSERT_TRUE(original->IsInitialized()) << original->InitializationErrorString();
    std::vector<const FieldDescriptor*> set;
    original->GetReflection()->ListFields(*original, &set);
    ASSERT_EQ(static_cast<int>(set.size()), original->GetDescriptor()->field_count()) << "every field is set";

    const std::string wire = original->SerializeAsString();
    EXPECT_EQ(wire.size(), original->ByteSizeLong());
    auto parsed = vornic_test::NewMessage(m.name);
    ASSERT_TRUE(parsed->ParseFromString(wire));
    std::string diff;
    google::protobuf::util::MessageDifferencer differ;
    differ.ReportDifferencesToString(&diff);
    EXPECT_TRUE(differ.Compare(*original, *parsed)) << diff;
    EXPECT_EQ(parsed->GetReflection()->GetUnknownFields(*parsed).field_count(), 0);
    EXPECT_EQ(parsed->SerializeAsString(), wire);
  }
}

}  // namespace schema_detail

using schema_detail::SchemaFile;

}  // namespace vornic_test
