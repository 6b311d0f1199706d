#include "Model/ChatMsgModel/RoomBroadcastDecoder.h"

#include <google/protobuf/arena.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

#include <cstdint>
#include <cstring>

#include "Protocol/PbMessage.h"
#include "Util/LogHelper.h"
#include "WordDefine.pb.h"
#include "broadcastmsg.pb.h"
#include "chatservice.pb.h"
#include "groupsvr.pb.h"
#include "newgift.pb.h"
#include "uzo/Convert.h"
#include "uzo/UzoLog.h"

namespace vornic {
namespace chat {
namespace {

// Parses bytes into msg; on failure raises the parse-failure assertion with
// the parser's reason.
bool Parse(const void* data, size_t size, google::protobuf::MessageLite* msg) {
  std::string error;
  if (vornic::pb::ParsePeerMessage(data, size, msg, &error)) return true;
  CUzoStringW text;
  text.Format(u"解析PB包失败： %s", Util::Convert::Utf8ToWS(error.c_str()));
  UzoAssert(text, VORNIC_FILE_W, __LINE__);
  return false;
}

// Reads an inner message with whatever fields it carries: a notice whose
// sender left out a field, or that is cut short, is still used (absent
// fields read as their defaults).
void ReadLeniently(const std::string& bytes, google::protobuf::MessageLite* msg) {
  vornic::pb::ReadPeerMessageLeniently(bytes, msg);
}

CUzoStringW FromUtf8(const std::string& bytes) {
  return Util::Convert::Utf8ToWS(bytes.data(), static_cast<int>(bytes.size()));
}

// A public chat notice, with whatever fields it and its message carry.
void DecodePublicWord(const std::string& bytes, ChatMsgRecord* record) {
  chatservice_protos::PublicChatBroadcastMsg notice;
  ReadLeniently(bytes, &notice);
  worddefine_protos::MsgInfo info;
  ReadLeniently(notice.msg(), &info);
  std::memset(static_cast<void*>(record), 0, sizeof *record);
  record->userId = ParseDecimalUserId(notice.user_id());
  record->accountType = notice.account_type();
  record->roomId = notice.roomid();
  record->gender = notice.gender();
  record->clientType = notice.clienttype();
  CopyCutText(FromUtf8(notice.nick()).str(), record->nick);
  CopyCutText(FromUtf8(info.newmsgbody().text().str()).str(), record->text);
}

// One element of the envelope: an encoded BroadcastMsg, read leniently and
// handed on by its type.
void DecodeElement(const std::string& element, IRoomBroadcastVisitor* visitor) {
  broadcastmsg_protos::BroadcastMsg msg;
  ReadLeniently(element, &msg);
  switch (msg.broadcast_type()) {
    case kBroadcastPublicWord: {
      ChatMsgRecord record;
      DecodePublicWord(msg.body(), &record);
      visitor->OnPublicWord(record);
      break;
    }
    case kBroadcastFreeGift: {
      brisp::newgift::GiveFreeGiftInfo gift;
      ReadLeniently(msg.body(), &gift);
      visitor->OnFreeGift(gift.popularity());
      break;
    }
    case kBroadcastChargeGift: {
      brisp::newgift::GivePayGiftInfo gift;
      ReadLeniently(msg.body(), &gift);
      visitor->OnChargeGift(FromUtf8(gift.user_name()), FromUtf8(gift.gift_name()), gift.gift_num());
      break;
    }
    default:
      break;  // a type the library does not follow
  }
}

}  // namespace

uint64_t ParseDecimalUserId(const std::string& bytes) {
  if (bytes.empty()) return 0;
  uint64_t value = 0;
  for (char c : bytes) {
    if (c < '0' || c > '9') return 0;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return 0;  // beyond 64 bits
    value = value * 10 + digit;
  }
  return value;
}

void CopyCutText(const std::u16string& text, char16_t (&to)[kMaxChatTextUnits + 1]) {
  vornic::detail::CopyText(to, kMaxChatTextUnits + 1, text.data(), text.size());
}

bool DecodeRoomBroadcast(const void* data, size_t size, IRoomBroadcastVisitor* visitor) {
  DecodedPart part;
  return DecodeRoomBroadcastPart(data, size, 0, SIZE_MAX, nullptr, visitor, &part);
}

bool DecodeRoomBroadcastPart(const void* data, size_t size, size_t from, size_t maxElements,
                             const std::function<bool()>& stop, IRoomBroadcastVisitor* visitor, DecodedPart* out) {
  *out = DecodedPart();
  out->to = size;
  if (from == 0) {
    // The check is the parser's own; an arena keeps the elements' copies it
    // makes cheap.
    google::protobuf::Arena arena;
    auto* envelope = google::protobuf::Arena::CreateMessage<groupsvr_protos::BroadcastReq>(&arena);
    if (!Parse(data, size, envelope)) return false;
  }
  if (from >= size) return true;
  // The checked envelope is read again field by field, each element as it
  // comes, so that a part costs only what it delivers.
  using google::protobuf::internal::WireFormatLite;
  const auto* bytes = static_cast<const uint8_t*>(data) + from;
  google::protobuf::io::CodedInputStream in(bytes, static_cast<int>(size - from));
  std::string element;
  while (in.CurrentPosition() < static_cast<int>(size - from)) {
    const uint32_t tag = in.ReadTag();
    if (tag == 0) break;  // not after the check
    if (tag != WireFormatLite::MakeTag(groupsvr_protos::BroadcastReq::kBodyFieldNumber,
                                       WireFormatLite::WIRETYPE_LENGTH_DELIMITED)) {
      if (!WireFormatLite::SkipField(&in, tag)) break;
      continue;
    }
    if (!in.ReadString(&element, [&] {
          uint32_t length = 0;
          return in.ReadVarint32(&length) ? static_cast<int>(length) : -1;
        }())) {
      break;
    }
    DecodeElement(element, visitor);
    ++out->elements;
    if (out->elements >= maxElements || (stop && stop())) {
      out->to = from + static_cast<size_t>(in.CurrentPosition());
      return true;
    }
  }
  out->to = size;
  return true;
}

}  // namespace chat
}  // namespace vornic
