#include "Model/ChatMsgModel/RoomBroadcastDecoder.h"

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
  groupsvr_protos::BroadcastReq envelope;
  if (!Parse(data, size, &envelope)) return false;
  for (const std::string& element : envelope.body()) {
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
  return true;
}

}  // namespace chat
}  // namespace vornic
