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
// the listed enumerations with their values; every message has a generated
// class and survives a round trip with every field set.
#pragma once

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/proto_reflect.h"

namespace vornic_test {

struct ExpectedType {
  std::string name;
  // Messages: "number name label type" per field, in declaration order.
  // Enumerations: "NAME=number" per value, in declaration order.
  std::string body;
};

struct ExpectedFile {
  std::string name;
  std::string package;
  std::string java_package;
  std::string java_outer_classname;
  std::vector<std::string> imports;
  std::vector<ExpectedType> messages;  // in declaration order
  std::vector<ExpectedType> enums;     // in declaration order
};

inline void PrintTo(const ExpectedFile& c, std::ostream* os) { *os << c.name; }

// The suite's test names: the file's package.
inline std::string SchemaFileName(const ::testing::TestParamInfo<ExpectedFile>& info) {
  return info.param.package;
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
    // The wire protocol declares no defaults and packs nothing.
    if (f->has_default_value()) out += " [default]";
    if (f->options().has_packed()) out += " [packed]";
  }
  return out;
}

inline std::string Describe(const EnumDescriptor* e) {
  std::string out;
  for (int i = 0; i < e->value_count(); ++i) {
    if (i) out += " ";
    out += e->value(i)->name() + "=" + std::to_string(e->value(i)->number());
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
  std::vector<std::string> imports;
  for (int i = 0; i < file->dependency_count(); ++i) imports.push_back(file->dependency(i)->name());
  EXPECT_EQ(imports, want.imports);

  // The two Java names and nothing else: the default optimisation for the
  // full runtime.
  google::protobuf::FileOptions expected;
  expected.set_java_package(want.java_package);
  expected.set_java_outer_classname(want.java_outer_classname);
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
    EXPECT_EQ(Describe(d), e.body) << e.name;
  }
}

// Every field set (repeated ones twice, sub-messages filled too): the parsed
// copy must equal the original field for field.
TEST_P(SchemaFile, EveryMessageRoundTripsWithAllFieldsSet) {
  for (const ExpectedType& m : GetParam().messages) {
    SCOPED_TRACE(m.name);
    auto original = vornic_test::NewMessage(m.name);
    ASSERT_NE(original, nullptr);
    vornic_test::FillAllFields(original.get(), 7);
    ASSERT_TRUE(original->IsInitialized()) << original->InitializationErrorString();

    const std::string wire = original->SerializeAsString();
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
