// Builders of the room's broadcast envelope (785/4) and its notices, as a
// server sends them, for tests of the chat model, its control and the fake
// server's audience. Header-only; the user needs the generated messages
// (vornic_pb).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "WordDefine.pb.h"
#include "broadcastmsg.pb.h"
#include "chatservice.pb.h"
#include "groupsvr.pb.h"
#include "newgift.pb.h"

namespace vornic_test {

// One element of an envelope: a type and the encoded notice.
inline std::string BroadcastElement(uint32_t type, const std::string& notice) {
  broadcastmsg_protos::BroadcastMsg msg;
  msg.set_broadcast_type(type);
  msg.set_body(notice);
  return msg.SerializeAsString();
}

// The envelope: elements as they are (so a test can put in malformed ones).
inline std::string BroadcastEnvelope(const std::vector<std::string>& elements) {
  groupsvr_protos::BroadcastReq envelope;
  for (const std::string& e : elements) envelope.add_body(e);
  return envelope.SerializeAsString();
}

struct ChatNotice {
  std::string userId = "10001";  // decimal text, as on the wire
  uint32_t accountType = 0;
  uint32_t roomId = 0;
  uint32_t gender = 0;
  uint32_t clientType = 0;
  std::string nick;  // UTF-8
  std::string text;  // UTF-8
  bool withMsg = true;
};

inline std::string ChatNoticeBytes(const ChatNotice& n) {
  chatservice_protos::PublicChatBroadcastMsg chat;
  chat.set_user_id(n.userId);
  chat.set_account_type(n.accountType);
  chat.set_roomid(n.roomId);
  chat.set_gender(n.gender);
  chat.set_clienttype(n.clientType);
  chat.set_nick(n.nick);
  if (n.withMsg) {
    worddefine_protos::MsgInfo info;
    info.mutable_head();
    info.mutable_newmsgbody()->mutable_text()->set_str(n.text);
    chat.set_msg(info.SerializeAsString());
  }
  return chat.SerializeAsString();
}

inline std::string ChatElement(const ChatNotice& n) { return BroadcastElement(200, ChatNoticeBytes(n)); }

inline std::string FreeGiftElement(uint32_t popularity) {
  brisp::newgift::GiveFreeGiftInfo gift;
  gift.set_gift_num(1);
  gift.set_popularity(popularity);
  return BroadcastElement(201, gift.SerializeAsString());
}

inline std::string PaidGiftElement(const std::string& user, const std::string& gift, uint32_t count) {
  brisp::newgift::GivePayGiftInfo info;
  info.set_user_name(user);
  info.set_gift_name(gift);
  info.set_gift_num(count);
  return BroadcastElement(203, info.SerializeAsString());
}

}  // namespace vornic_test
