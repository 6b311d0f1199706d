#include "DataChnl.h"

#include <google/protobuf/message_lite.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "Manager.h"
#include "livedatachnl/Frame.h"
#include "uzo/UzoComPtr.h"
#include "win32/win32.h"

namespace livedatachnl {

namespace {

IUzoData* NewCommandData(uint16_t command, uint8_t subCommand) {
  IUzoData* data = Util::Data::CreateUzoData();
  if (data != nullptr) {
    data->PutWord(DataChnl::kKeyCmd, command);
    data->PutByte(DataChnl::kKeySubCmd, subCommand);
  }
  return data;
}

void PutBody(IUzoData* data, const std::string& body) {
  if (data == nullptr) return;
  CUzoComPtr<IUzoBuffer> buffer(Util::Data::CreateUzoBuffer());
  if (buffer.Get() == nullptr || !buffer.Get()->SetData(body.data(), static_cast<uint32_t>(body.size()))) return;
  data->PutBuffer(DataChnl::kKeyBody, buffer.Get());
}

// One request: holds a reference to the sink's adapter (so that a late
// answer reaches only the adapter once the sink has gone) and to the user
// data, and builds the data objects of the answer.
class SendTarget final : public PendingTarget {
 public:
  SendTarget(DataChnl::INetSendCallback* adapter, IUzoData* userData) : adapter_(adapter), userData_(userData) {
    adapter_->AddRef();
    if (userData_ != nullptr) userData_->AddRef();
  }
  ~SendTarget() override {
    adapter_->Release();
    if (userData_ != nullptr) userData_->Release();
  }

  void OnReply(uint16_t command, uint8_t subCommand, const std::string& body) override {
    CUzoComPtr<IUzoData> reply(NewCommandData(command, subCommand));
    PutBody(reply.Get(), body);
    CUzoComPtr<IUzoData> request(RequestData(command, subCommand));
    adapter_->OnRecvReply(reply.Get(), request.Get());
  }
  void OnTimeOut(uint16_t command, uint8_t subCommand) override {
    CUzoComPtr<IUzoData> request(RequestData(command, subCommand));
    adapter_->OnTimeOut(request.Get());
  }

 private:
  IUzoData* RequestData(uint16_t command, uint8_t subCommand) {
    IUzoData* data = NewCommandData(command, subCommand);
    if (data != nullptr && userData_ != nullptr) data->PutData(DataChnl::kKeyUserData, userData_);
    return data;
  }

  DataChnl::INetSendCallback* adapter_;
  IUzoData* userData_;
};

// A broadcast's body as a sink gets it: the bytes the channel received,
// shared with every sink of the broadcast and never copied to hand them on;
// a sink that writes into the buffer (GetMutableData, SetData, CopyFrom,
// Clear) gets bytes of its own first. One thread at a time, as the sink's
// buffer.
class SharedBodyBuffer final : public IUzoBuffer {
 public:
  explicit SharedBodyBuffer(std::shared_ptr<const std::string> body) : shared_(std::move(body)) {}

  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override {
    const uint32_t left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  bool IsEmpty() const override { return GetSize() == 0; }
  const uint8_t* GetData() const override {
    if (IsEmpty()) return nullptr;
    return shared_ ? reinterpret_cast<const uint8_t*>(shared_->data()) : own_.data();
  }
  uint8_t* GetMutableData() override { return Own() && !own_.empty() ? own_.data() : nullptr; }
  uint32_t GetSize() const override { return static_cast<uint32_t>(shared_ ? shared_->size() : own_.size()); }
  bool SetData(const void* data, uint32_t size) override {
    try {
      const uint8_t* p = static_cast<const uint8_t*>(data);
      std::vector<uint8_t> copy;
      if (data != nullptr) copy.assign(p, p + size);  // data may point into the shared bytes
      own_.swap(copy);
    } catch (const std::bad_alloc&) {
      return false;
    }
    shared_.reset();
    return true;
  }
  bool CopyFrom(const IUzoBuffer* other) override {
    return other != nullptr && SetData(other->GetData(), other->GetSize());
  }
  void Clear() override {
    shared_.reset();
    own_.clear();
  }

 private:
  ~SharedBodyBuffer() override = default;

  // False when the bytes cannot be copied.
  bool Own() { return !shared_ || SetData(shared_->data(), static_cast<uint32_t>(shared_->size())); }

  std::atomic<uint32_t> refs_{1};
  std::shared_ptr<const std::string> shared_;
  std::vector<uint8_t> own_;
};

// Hands the broadcast to the sink whole, in one call, its body not copied.
void InvokeBroadcastSink(void* sink, uint16_t command, uint8_t subCommand,
                         const std::shared_ptr<const std::string>& body) {
  auto* s = static_cast<INetBrdcstSink*>(sink);
  // A sink whose destructor has run without removing it hears nothing.
  if (!s->GetSignature().IsLive()) return;
  CUzoComPtr<IUzoData> data(Util::Data::CreateUzoData());
  CUzoComPtr<IUzoBuffer> buffer(new (std::nothrow) SharedBodyBuffer(body));
  if (data.Get() == nullptr || buffer.Get() == nullptr) return;
  data.Get()->PutBuffer(DataChnl::kKeyBody, buffer.Get());
  s->OnBroadcast(command, subCommand, data.Get());
}

bool ValidCommand(uint32_t command, uint32_t subCommand) { return command <= 0xFFFF && subCommand <= 0xFF; }

class ChannelImpl final : public DataChnl::IDataChnl {
 public:
  explicit ChannelImpl(uint8_t channel) : channel_(channel) {}

  int32_t SetSvrList(IUzoArray* servers) override {
    std::vector<Endpoint> list;
    uint32_t count = servers != nullptr ? servers->GetCount() : 0;
    for (uint32_t i = 0; i < count; ++i) {
      IUzoData* item = nullptr;
      if (servers->GetAt(i, &item) != UZO_OK || item == nullptr) continue;
      CUzoComPtr<IUzoData> entry(item);
      CUzoStringW ip;
      uint16_t port = 0;
      Endpoint e;
      if (entry.Get()->GetString(DataChnl::kKeyServerIp, &ip) == UZO_OK &&
          entry.Get()->GetWord(DataChnl::kKeyServerPort, &port) == UZO_OK &&
          ParseEndpoint(win32::ToUtf8(ip.GetString()).c_str(), port, &e)) {
        list.push_back(e);
      }
    }
    return Manager::Get().SetServers(channel_, std::move(list)) ? 1 : 0;
  }

  int32_t Send(const google::protobuf::MessageLite& request, uint32_t cmd, uint32_t subCmd,
               DataChnl::INetSendSink* sink, IUzoData* userData) override {
    if (!ValidCommand(cmd, subCmd) || sink == nullptr || !sink->GetSignature().IsLive() ||
        sink->GetComSink() == nullptr) {
      return 0;
    }
    // A message a server could not parse is refused here; the size is known
    // before anything is serialised.
    if (!request.IsInitialized() || request.ByteSizeLong() > kMaxFrameBody) return 0;
    std::string body;
    if (!request.SerializeToString(&body)) return 0;
    std::unique_ptr<PendingTarget> target(new SendTarget(sink->GetComSink(), userData));
    return Manager::Get().Send(channel_, static_cast<uint16_t>(cmd), static_cast<uint8_t>(subCmd), std::move(body),
                               std::move(target))
               ? 1
               : 0;
  }

  int32_t AddBrdcstSink(uint32_t cmd, INetBrdcstSink* sink, uint32_t subCmd) override {
    if (!ValidCommand(cmd, subCmd) || sink == nullptr) return 0;
    return Manager::Get().AddBroadcastSink(channel_, static_cast<uint16_t>(cmd), static_cast<uint8_t>(subCmd), sink,
                                           &InvokeBroadcastSink)
               ? 1
               : 0;
  }

  int32_t RemoveBrdcstSink(uint32_t cmd, INetBrdcstSink* sink) override {
    if (cmd <= 0xFFFF) Manager::Get().RemoveBroadcastSink(channel_, static_cast<uint16_t>(cmd), sink);
    return 1;
  }

  int32_t AddBrdcstCmd(uint32_t cmd, uint32_t reserved, uint32_t subCmd) override {
    if (!ValidCommand(cmd, subCmd)) return 0;
    return Manager::Get().AddBroadcastCommand(channel_, static_cast<uint16_t>(cmd), static_cast<uint8_t>(subCmd))
               ? 1
               : 0;
  }

 private:
  const uint8_t channel_;
};

}  // namespace

DataChnl::IDataChnl* ChannelObject(uint8_t channel) {
  // Never destroyed: models may hold a channel pointer for the length of a
  // call, and FreeAllManager only resets what the channels carry.
  static ChannelImpl* const room = new ChannelImpl(kRoomChannel);
  static ChannelImpl* const proxy = new ChannelImpl(kProxyChannel);
  return channel == kRoomChannel ? room : proxy;
}

}  // namespace livedatachnl
