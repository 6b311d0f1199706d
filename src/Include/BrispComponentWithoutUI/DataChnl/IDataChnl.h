// The interface of the data-channel library ("LiveDataChnl.dll", the file
// libLiveDataChnl.so beside this library): its exports, the channel objects
// it hands out, the sinks that receive replies, time-outs and broadcasts,
// the keys of the data objects it delivers, and the session block it is
// given. The data-channel utility alone loads the library and calls its
// exports; models call the channel objects.
//
// What a channel guarantees:
// - Send returns nonzero when it accepted the request; then exactly one
//   OnRecvReply or OnTimeOut follows, through the sink's adapter
//   (INetSendSink::GetComSink), on the thread that pumps the caller's message
//   queue, never from inside Send. The channel holds a reference to the
//   adapter until that call has returned, so a reply that comes after the
//   sink has gone reaches only the detached adapter.
// - Send returning 0, or no channel at all, means no reply and no time-out.
// - Each broadcast of a command registered with AddBrdcstCmd reaches every
//   sink added for it with AddBrdcstSink, through OnBroadcast, whole, in one
//   call, on the same thread. A broadcast sink has no adapter: its owner
//   removes it before it goes away. A sink with much to do in one broadcast
//   keeps the call short itself (it may hold the body buffer and go on
//   later).
// - Replies and time-outs are not held up by broadcasts that wait: a reply
//   may come before broadcasts that arrived before it.
// - The channel never calls into a sink while another call into it runs.
//
// Command numbers fit in 16 bits and sub-command numbers in 8 bits; both
// travel as 32-bit arguments.
#pragma once

#include <cstdint>

#include "Plovet/common/include/ICallback.h"
#include "uzo/UzoData.h"
#include "uzo/UzoString.h"

namespace google {
namespace protobuf {
class MessageLite;
}  // namespace protobuf
}  // namespace google

namespace DataChnl {

// ---- keys of the data objects -------------------------------------------
// Reply and request data: the command (16-bit value; the colon belongs to
// the key) and the sub-command (8-bit value).
inline constexpr char16_t kKeyCmd[] = u"wCsCmdNo:";
inline constexpr char16_t kKeySubCmd[] = u"cSubCmd";
// Reply and broadcast data: the serialised message body (buffer).
inline constexpr char16_t kKeyBody[] = u"bufPkDat";
// Request data: the user data given to Send (nested data object).
inline constexpr char16_t kKeyUserData[] = u"pUserDat";
// Entries of the server list given to SetSvrList: dotted IPv4 text (string)
// and port (16-bit value).
inline constexpr char16_t kKeyServerIp[] = u"strIp";
inline constexpr char16_t kKeyServerPort[] = u"wPort";

// Written by a sink's constructor and zeroed by its destructor, so that a
// sink still in place can be told from one whose destructor has run.
struct SinkSignature {
  static constexpr uint64_t kMarker = 0x4B4E4953544E454EULL;
  static constexpr uint32_t kWord = 0x0001D47Au;

  uint64_t marker = kMarker;
  uint32_t word = kWord;

  bool IsLive() const { return marker == kMarker && word == kWord; }
  void Clear() {
    marker = 0;
    word = 0;
  }
};

// What the channel holds and calls for one request: the reply adapter of an
// INetSendSink. Results are not used by the channel.
struct INetSendCallback : IUnknown {
  virtual int32_t OnRecvReply(IUzoData* reply, IUzoData* request) = 0;
  virtual int32_t OnTimeOut(IUzoData* request) = 0;
};

// {C6949024-755E-44D7-A0B6-BDD8B4503B86}
inline constexpr IID IID_INetSendCallback = {0xC6949024, 0x755E, 0x44D7, {0xA0, 0xB6, 0xBD, 0xD8, 0xB4, 0x50, 0x3B, 0x86}};

class INetSendSink;

}  // namespace DataChnl

// The reply adapter (see ICallback.h).
template <class Host>
class ComSink<Host, DataChnl::INetSendCallback> final : public ComSinkBase<Host, DataChnl::INetSendCallback> {
 public:
  using ReplyCallback = MemberCallback<int32_t, IUzoData*, IUzoData*>;
  using TimeOutCallback = MemberCallback<int32_t, IUzoData*>;

  // A new adapter with one reference, or null when memory cannot be had.
  static ComSink* Create(Host* host, const char16_t* hostName) {
    return new (std::nothrow) ComSink(host, hostName);
  }
  void BindOnRecvReply(int32_t (Host::*function)(IUzoData*, IUzoData*)) {
    m_onReply.reset(new (std::nothrow) BoundMemberCallback<Host, int32_t, IUzoData*, IUzoData*>(this->GetHost(), function));
  }
  void BindOnTimeOut(int32_t (Host::*function)(IUzoData*)) {
    m_onTimeOut.reset(new (std::nothrow) BoundMemberCallback<Host, int32_t, IUzoData*>(this->GetHost(), function));
  }
  void ReleaseCallbacks() {
    m_onReply.reset();
    m_onTimeOut.reset();
  }

  int32_t OnRecvReply(IUzoData* reply, IUzoData* request) override {
    return this->Forward(m_onReply.get(), reply, request);
  }
  int32_t OnTimeOut(IUzoData* request) override { return this->Forward(m_onTimeOut.get(), request); }

 private:
  ComSink(Host* host, const char16_t* hostName)
      : ComSinkBase<Host, DataChnl::INetSendCallback>(DataChnl::IID_INetSendCallback, host, hostName) {}
  std::unique_ptr<ReplyCallback> m_onReply;
  std::unique_ptr<TimeOutCallback> m_onTimeOut;
};

namespace DataChnl {

// The reply sink: the base of every object that sends requests. It creates
// its adapter when constructed and detaches it when destroyed; a channel
// holds and calls the adapter, which forwards to the virtual operations below
// while the sink lives.
class INetSendSink {
 public:
  using Adapter = ComSink<INetSendSink, INetSendCallback>;

  INetSendSink(const INetSendSink&) = delete;
  INetSendSink& operator=(const INetSendSink&) = delete;

  virtual ~INetSendSink() {
    m_adapter.Reset();  // deletes the callbacks, detaches, drops our reference
    m_signature.Clear();
  }

  virtual void OnRecvReply(IUzoData* reply, IUzoData* request) = 0;
  virtual void OnTimeOut(IUzoData* request) = 0;

  // The adapter a channel takes a reference to for each accepted request;
  // null only when it could not be made, and then no request can be sent.
  INetSendCallback* GetComSink() const { return m_adapter.Get(); }
  const SinkSignature& GetSignature() const { return m_signature; }

 protected:
  INetSendSink() : m_adapter(this, u"INetSendSink") {
    if (m_adapter.Get() != nullptr) {
      m_adapter->BindOnRecvReply(&INetSendSink::ForwardReply);
      m_adapter->BindOnTimeOut(&INetSendSink::ForwardTimeOut);
    }
  }

 private:
  int32_t ForwardReply(IUzoData* reply, IUzoData* request) {
    OnRecvReply(reply, request);
    return 0;
  }
  int32_t ForwardTimeOut(IUzoData* request) {
    OnTimeOut(request);
    return 0;
  }

  SinkSignature m_signature;
  ComSinkHolder<Adapter> m_adapter;
};

}  // namespace DataChnl

// The broadcast sink of a channel. Its owner removes it from every channel
// (IDataChnl::RemoveBrdcstSink) before it goes away.
class INetBrdcstSink {
 public:
  INetBrdcstSink(const INetBrdcstSink&) = delete;
  INetBrdcstSink& operator=(const INetBrdcstSink&) = delete;

  virtual void OnBroadcast(uint32_t cmd, uint16_t subCmd, IUzoData* data) = 0;
  const DataChnl::SinkSignature& GetSignature() const { return m_signature; }

 protected:
  INetBrdcstSink() = default;
  virtual ~INetBrdcstSink() { m_signature.Clear(); }

 private:
  DataChnl::SinkSignature m_signature;
};

namespace DataChnl {

// A channel of the library (room or proxy). Channels belong to the library
// and live until FreeAllManager or its unloading.
class IDataChnl {
 public:
  // Replaces the server list: an array of data objects with kKeyServerIp
  // and kKeyServerPort. The result is not used.
  virtual int32_t SetSvrList(IUzoArray* servers) = 0;
  // Serialises the request and sends it under cmd/subCmd. userData, when
  // given, comes back under kKeyUserData in the request data. Nonzero:
  // accepted (see the guarantees at the top of this file).
  virtual int32_t Send(const google::protobuf::MessageLite& request, uint32_t cmd, uint32_t subCmd,
                       INetSendSink* sink, IUzoData* userData) = 0;
  // Nonzero: the sink will receive the command's broadcasts.
  virtual int32_t AddBrdcstSink(uint32_t cmd, INetBrdcstSink* sink, uint32_t subCmd) = 0;
  // The result is not used.
  virtual int32_t RemoveBrdcstSink(uint32_t cmd, INetBrdcstSink* sink) = 0;
  // Registers a broadcast command; reserved is 0. Nonzero: added.
  virtual int32_t AddBrdcstCmd(uint32_t cmd, uint32_t reserved, uint32_t subCmd) = 0;

 protected:
  ~IDataChnl() = default;
};

// The session information handed to SetSessionInfo; the library reads it
// during the call only. Field order is the library's; the ticket buffers are
// native 64-bit pointers and the two strings are the base library's string
// objects, so the block's layout is this library's own, not a fixed byte
// layout: only our own stand-in of the data-channel library reads it.
struct DataChnlSessionInfo {
  uint32_t userIdLow = 0;
  uint32_t userIdHigh = 0;
  IUzoBuffer* ticketA = nullptr;  // copies of the login tickets
  IUzoBuffer* ticketB = nullptr;
  uint32_t ssoResult = 0;         // 0x1000B01 or 0x201301
  uint32_t ssoState = 1;          // 1 when the sign-on succeeded in full, else 2
  uint16_t machineTag = 0;        // 9999, set with the machine code
  uint16_t padding1 = 0;
  CUzoStringA machineCode;        // 32 lower-case hexadecimal characters
  CUzoStringW reserved;           // always empty
  uint16_t userTag16 = 0;         // 40, set with the user information
  uint16_t padding2 = 0;
  uint32_t userTag32 = 0;         // 10014, set with the user information
  uint32_t userValue = 0;
  uint32_t gameId = 0;
};

// ---- exports of the library (extern "C", looked up by these names) --------
// GetRoomDataChnl and GetProxyDataChnl are called with (1, 1); null when the
// channel cannot be had. SetSessionInfo is called with the block and -1; its
// result is not used. The first three are required.
typedef IDataChnl* (*PFN_GetRoomDataChnl)(uint32_t, uint32_t);
typedef IDataChnl* (*PFN_GetProxyDataChnl)(uint32_t, uint32_t);
typedef int32_t (*PFN_SetSessionInfo)(const DataChnlSessionInfo* info, int32_t flag);
typedef void (*PFN_FreeAllManager)();

inline constexpr char kExportGetRoomDataChnl[] = "GetRoomDataChnl";
inline constexpr char kExportGetProxyDataChnl[] = "GetProxyDataChnl";
inline constexpr char kExportSetSessionInfo[] = "SetSessionInfo";
inline constexpr char kExportFreeAllManager[] = "FreeAllManager";

// The module name, under the platform's module-name rule.
inline constexpr char16_t kModuleName[] = u"LiveDataChnl.dll";

}  // namespace DataChnl
