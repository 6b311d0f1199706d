#include "Protocol/PbMessage.h"

#include <google/protobuf/message_lite.h>

#include <climits>
#include <utility>

namespace vornic {
namespace pb {

namespace {

bool Fail(std::string* error, std::string reason) {
  if (error != nullptr) *error = std::move(reason);
  return false;
}

}  // namespace

bool ParsePeerMessage(const void* data, size_t size, google::protobuf::MessageLite* msg,
                      std::string* error) {
  static_assert(kMaxPeerMessageBytes <= INT_MAX, "the runtime takes sizes as int");
  if (size > kMaxPeerMessageBytes) {
    msg->Clear();
    return Fail(error, "message of " + std::to_string(size) + " bytes exceeds the limit of " +
                           std::to_string(kMaxPeerMessageBytes) + " bytes");
  }
  if (data == nullptr && size != 0) {
    msg->Clear();
    return Fail(error, "no data for a message of " + std::to_string(size) + " bytes");
  }
  // The partial parse clears first and succeeds only when the whole input was
  // consumed; required fields are checked here so that their list can be
  // reported (and the runtime logs nothing on a peer's behalf).
  if (!msg->ParsePartialFromArray(data, static_cast<int>(size))) {
    msg->Clear();
    return Fail(error, "malformed or truncated " + msg->GetTypeName() + " (" +
                           std::to_string(size) + " bytes)");
  }
  if (!msg->IsInitialized()) {
    std::string missing = msg->InitializationErrorString();
    msg->Clear();
    return Fail(error, std::move(missing));
  }
  return true;
}

bool ParsePeerMessage(const std::string& bytes, google::protobuf::MessageLite* msg,
                      std::string* error) {
  return ParsePeerMessage(bytes.data(), bytes.size(), msg, error);
}

bool ReadPeerMessageLeniently(const void* data, size_t size, google::protobuf::MessageLite* msg) {
  if (size > kMaxPeerMessageBytes || (data == nullptr && size != 0)) {
    msg->Clear();
    return false;
  }
  // The runtime clears the message, then keeps every field it has read when
  // it stops at malformed or truncated input.
  return msg->ParsePartialFromArray(data, static_cast<int>(size));
}

bool ReadPeerMessageLeniently(const std::string& bytes, google::protobuf::MessageLite* msg) {
  return ReadPeerMessageLeniently(bytes.data(), bytes.size(), msg);
}

bool SerializeMessage(const google::protobuf::MessageLite& msg, std::string* out,
                      std::string* error) {
  out->clear();
  if (!msg.IsInitialized()) return Fail(error, msg.InitializationErrorString());
  const size_t size = msg.ByteSizeLong();
  if (size > INT_MAX) {
    return Fail(error, msg.GetTypeName() + " of " + std::to_string(size) +
                           " bytes is too large to serialise");
  }
  if (!msg.SerializePartialToString(out)) {
    out->clear();
    return Fail(error, "could not serialise " + msg.GetTypeName());
  }
  return true;
}

}  // namespace pb
}  // namespace vornic
