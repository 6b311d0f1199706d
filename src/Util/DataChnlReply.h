// The request-and-reply steps that every model shares. A model derives from
// DataChnl::INetSendSink, gets its channel from CDataChnlUtil right before
// each request, and handles exactly one reply or time-out per accepted
// request:
//
//   void Model::OnRecvReply(IUzoData* rsp, IUzoData* req) {
//     uint16_t cmd; uint8_t sub;
//     if (!DataChnl::ReadCmdPair(rsp, &cmd, &sub)) return;
//     if (cmd == X && sub == Y) {
//       XRsp msg;
//       if (!DataChnl::ParseReplyBody(rsp, &msg)) return;  // nobody is told
//       ... msg.result() == 0: success; else log error_msg and fail ...
//     }
//   }
//
// Each failing step writes its own log line; none of them logs the bytes of
// a body, a ticket or any other content of a message.
#pragma once

#include <cstdint>
#include <string>

#include "BrispComponentWithoutUI/DataChnl/IDataChnl.h"
#include "uzo/UzoData.h"

namespace DataChnl {

// Sends on the channel when there is one. True when the channel accepted the
// request: then exactly one reply or time-out follows; otherwise none does.
bool SendRequest(IDataChnl* channel, const google::protobuf::MessageLite& request, uint32_t cmd,
                 uint32_t subCmd, INetSendSink* sink, IUzoData* userData = nullptr);

// Reads the command and sub-command of reply or request data; each is 0 when
// its key is missing. Null data logs the assertion "!_T("数据为空。")" and
// gives false.
bool ReadCmdPair(IUzoData* data, uint16_t* cmd, uint8_t* subCmd);

// Parses the body of reply data into msg. False, with one assertion logged
// and msg left cleared or untouched, when there is no body
// ("!_T("获取收到的数据失败。")"), when it is empty ("!_T("数据长度为0.")"),
// or when its bytes do not parse into a complete message ("解析PB包失败： %s"
// with the parser's reason).
bool ParseReplyBody(IUzoData* reply, google::protobuf::MessageLite* msg);

// A 64-bit user id as it goes into a bytes field: its decimal text in UTF-8.
std::string UserIdBytes(uint64_t userId);

}  // namespace DataChnl
