// The peer-parse helper over every message of the schemas: the first byte
// picks the message type, the rest is what a peer sent. A message it
// accepts serialises again and reads back; the lenient read takes the same
// bytes within bounds and reads whole whatever the strict parse accepts.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Protocol/PbMessage.h"

namespace {

std::vector<const google::protobuf::Message*> AllPrototypes() {
  static const char* const kFiles[] = {
      "WordDefine.proto",   "access_comm.proto",       "broadcastmsg.proto", "chatservice.proto",
      "dir_interface.proto", "expressmsg.proto",       "groupsvr.proto",     "mibble_recommend.proto",
      "newgift.proto",      "pclivecommon.proto",      "profilesvr.proto",   "profilesvr_pclive.proto",
      "roomauthen.proto",   "serviceproxy.proto",      "share.proto",        "ticketsvr.proto",
      "videomgrsvr.proto"};
  std::vector<const google::protobuf::Message*> out;
  const google::protobuf::DescriptorPool* pool = google::protobuf::DescriptorPool::generated_pool();
  for (const char* name : kFiles) {
    const google::protobuf::FileDescriptor* file = pool->FindFileByName(name);
    if (file == nullptr) continue;
    for (int i = 0; i < file->message_type_count(); ++i) {
      const google::protobuf::Message* prototype =
          google::protobuf::MessageFactory::generated_factory()->GetPrototype(file->message_type(i));
      if (prototype != nullptr) out.push_back(prototype);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<const google::protobuf::Message*> prototypes = AllPrototypes();
  if (prototypes.empty()) abort();  // the schemas are not linked in
  if (size < 1) return 0;
  std::unique_ptr<google::protobuf::Message> msg(prototypes[data[0] % prototypes.size()]->New());
  std::unique_ptr<google::protobuf::Message> lenient(msg->New());
  const bool whole = vornic::pb::ReadPeerMessageLeniently(data + 1, size - 1, lenient.get());
  std::string error;
  if (!vornic::pb::ParsePeerMessage(data + 1, size - 1, msg.get(), &error)) return 0;
  if (!whole) abort();
  std::string bytes;
  if (!vornic::pb::SerializeMessage(*msg, &bytes, &error)) abort();
  std::unique_ptr<google::protobuf::Message> back(msg->New());
  if (!vornic::pb::ParsePeerMessage(bytes, back.get(), &error)) abort();
  return 0;
}
