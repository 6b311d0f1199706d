/*
 * Implements the shared request-and-reply steps: sending only when a channel exists, reading the
 * command pair, parsing a reply body through the peer-message parser, and turning a user id into
 * decimal UTF-8 text.
 */
#include "Util/DataChnlReply.h"

#include "Protocol/PbMessage.h"
#include "Util/LogHelper.h"
#include "uzo/Convert.h"
#include "uzo/UzoLog.h"

namespace DataChnl {

bool SendRequest(IDataChnl* channel, const google::protobuf::MessageLite& request, uint32_t cmd,
                 uint32_t subCmd, INetSendSink* sink, IUzoData* userData) {
  // A nonzero return from Send counts as accepted; a null channel gives false without any call.
  return channel != nullptr && channel->Send(request, cmd, subCmd, sink, userData) != 0;
}

// Both outputs are zeroed first, so a missing key reads as 0.
bool ReadCmdPair(IUzoData* data, uint16_t* cmd, uint8_t* subCmd) {
  *cmd = 0;
  *subCmd = 0;
  if (data == nullptr) {
    LOG_ASSERT(u"数据为空。");
    return false;
  }
  data->GetWord(kKeyCmd, cmd);
  data->GetByte(kKeySubCmd, subCmd);
  return true;
}

bool ParseReplyBody(IUzoData* reply, google::protobuf::MessageLite* msg) {
  IUzoBuffer* body = nullptr;
  if (reply == nullptr || reply->GetBuffer(kKeyBody, &body) != UZO_OK || body == nullptr) {
    LOG_ASSERT(u"获取收到的数据失败。");
    return false;
  }
  const uint32_t size = body->GetSize();
  const uint8_t* bytes = body->GetData();
  bool parsed = false;
  std::string error;
  if (size == 0) {
    LOG_ASSERT(u"数据长度为0.");
  } else if (bytes == nullptr) {
    LOG_ASSERT(u"获取收到的数据失败。");
  } else {
    parsed = vornic::pb::ParsePeerMessage(bytes, size, msg, &error);
  }
  body->Release();
  // This assertion is raised only when bytes reached the parser, and only after the buffer is
  // released, so an empty or missing body is logged once, above.
  if (!parsed && size != 0 && bytes != nullptr) {
    CUzoStringW text;
    text.Format(u"解析PB包失败： %s", Util::Convert::Utf8ToWS(error.c_str()));
    UzoAssert(text, VORNIC_FILE_W, __LINE__);
  }
  return parsed;
}

std::string UserIdBytes(uint64_t userId) {
  CUzoStringW text =
      Util::Convert::UInt64ToWS(static_cast<uint32_t>(userId), static_cast<uint32_t>(userId >> 32));
  return Util::Convert::Utf8FromWS(text).str();
}

}  // namespace DataChnl
