/*
 * Fills generated protobuf messages through reflection and lists the types that a schema file
 * declares. FillAllFields walks a message's fields and hands each value to SetOne. SetOne derives
 * the value from the seed according to the field's C++ type, and recurses into message fields with
 * a depth one lower. NewMessage builds an empty object from the generated pool's prototype.
 * MessageNames and EnumNames walk top-level and nested declarations depth-first.
 */
#include "support/proto_reflect.h"

#include <google/protobuf/reflection.h>
#include <gtest/gtest.h>


namespace vornic_test {

using google::protobuf::Descriptor;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

namespace {

const google::protobuf::EnumValueDescriptor* PickEnumValue(const EnumDescriptor* e, int seed) {
  // The seed, taken modulo the value count, gives an index in range: seed 5 in an enumeration of
  // three values picks the value at index 2.
  return e->value(seed % e->value_count());
}

void SetOne(Message* msg, const FieldDescriptor* f, int seed, int depth, int max_depth) {
  const Reflection* r = msg->GetReflection();
  const bool rep = f->is_repeated();
  switch (f->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      // Numbers are kept away from zero so that every set field differs from its default: seed 0
      // gives int32 -1, int64 -1, uint32 300 and uint64 2^32; seed 2 gives int64 -2000007.
      rep ? r->AddInt32(msg, f, -seed - 1) : r->SetInt32(msg, f, -seed - 1);
      break;
    case FieldDescriptor::CPPTYPE_INT64:
      rep ? r->AddInt64(msg, f, -int64_t(seed) * 1000003 - 1)
          : r->SetInt64(msg, f, -int64_t(seed) * 1000003 - 1);
      break;
    case FieldDescriptor::CPPTYPE_UINT32:
      rep ? r->AddUInt32(msg, f, 300u + seed) : r->SetUInt32(msg, f, 300u + seed);
      break;
    case FieldDescriptor::CPPTYPE_UINT64:
      rep ? r->AddUInt64(msg, f, 0x100000000ull + seed) : r->SetUInt64(msg, f, 0x100000000ull + seed);
      break;
    case FieldDescriptor::CPPTYPE_DOUBLE:
      rep ? r->AddDouble(msg, f, 0.5 + seed) : r->SetDouble(msg, f, 0.5 + seed);
      break;
    case FieldDescriptor::CPPTYPE_FLOAT:
      rep ? r->AddFloat(msg, f, 0.25f + seed) : r->SetFloat(msg, f, 0.25f + seed);
      break;
    case FieldDescriptor::CPPTYPE_BOOL:
      rep ? r->AddBool(msg, f, true) : r->SetBool(msg, f, true);
      break;
    case FieldDescriptor::CPPTYPE_ENUM:
      rep ? r->AddEnum(msg, f, PickEnumValue(f->enum_type(), seed))
          : r->SetEnum(msg, f, PickEnumValue(f->enum_type(), seed));
      break;
    case FieldDescriptor::CPPTYPE_STRING: {
      // For a field named tag and seed 3 this yields "tag-3", followed by the zero byte.
      std::string v = f->name() + "-" + std::to_string(seed);
      v.push_back('\0');  // bytes may hold zero bytes
      rep ? r->AddString(msg, f, v) : r->SetString(msg, f, v);
      break;
    }
    case FieldDescriptor::CPPTYPE_MESSAGE: {
      Message* sub = rep ? r->AddMessage(msg, f) : r->MutableMessage(msg, f);
      // The sub-message gets seed + 1, so its values differ from its parent's. Repeated fields add
      // a fresh element on each call.
      FillAllFields(sub, seed + 1, max_depth - 1);
      (void)depth;
      break;
    }
  }
}

void CollectMessages(const Descriptor* d, std::vector<std::string>* out) {
  // Each message's name comes before those of its nested types.
  out->push_back(d->full_name());
  for (int i = 0; i < d->nested_type_count(); ++i) CollectMessages(d->nested_type(i), out);
}

void CollectEnums(const Descriptor* d, std::vector<std::string>* out) {
  for (int i = 0; i < d->enum_type_count(); ++i) out->push_back(d->enum_type(i)->full_name());
  for (int i = 0; i < d->nested_type_count(); ++i) CollectEnums(d->nested_type(i), out);
}

}  // namespace

void FillAllFields(Message* msg, int seed, int max_depth) {
  if (max_depth <= 0) return;
  const Descriptor* d = msg->GetDescriptor();
  for (int i = 0; i < d->field_count(); ++i) {
    const FieldDescriptor* f = d->field(i);
    // At depth 1 the nested call would get depth 0 and set nothing, so message fields are skipped
    // rather than made present but empty by MutableMessage.
    if (f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE && max_depth <= 1) continue;
    // Repeated fields get two elements with seeds seed and seed + 1: with seed 7, an int32 list
    // holds -8 and -9.
    const int count = f->is_repeated() ? 2 : 1;
    for (int k = 0; k < count; ++k) SetOne(msg, f, seed + k, 0, max_depth);
  }
}

std::unique_ptr<Message> NewMessage(const std::string& full_name) {
  const Descriptor* d =
      google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(full_name);
  // Null when the name is not in the generated pool.
  if (d == nullptr) return nullptr;
  const Message* proto = google::protobuf::MessageFactory::generated_factory()->GetPrototype(d);
  if (proto == nullptr) return nullptr;
  return std::unique_ptr<Message>(proto->New());
}

std::vector<std::string> MessageNames(const FileDescriptor* file) {
  std::vector<std::string> out;
  for (int i = 0; i < file->message_type_count(); ++i) CollectMessages(file->message_type(i), &out);
  return out;
}

std::vector<std::string> EnumNames(const FileDescriptor* file) {
  std::vector<std::string> out;
  for (int i = 0; i < file->enum_type_count(); ++i) out.push_back(file->enum_type(i)->full_name());
  // File-level enumerations come first, then those nested in each message, depth-first.
  for (int i = 0; i < file->message_type_count(); ++i) CollectEnums(file->message_type(i), &out);
  return out;
}

}  // namespace vornic_test
