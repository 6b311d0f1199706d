// A channel for tests of the channel's users: it records what they send and
// which blocks they use, answers sends as told, holds blocks in plain memory,
// and hands injected commands to its sinks as a received command would be.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AppBase/IPCDataChnl.h"
#include "Util/MemStream.h"

namespace vornic_test {

class RecordingIPCDataChnl : public IIPCDataChnl {
 public:
  struct Sent {
    WORD command;
    std::string payload;
  };
  struct NewShareMemCall {
    std::u16string name;
    DWORD size;
    IShareMemSink* sink;
  };
  struct EndUpdateCall {
    std::u16string name;
    BOOL notify;
  };

  // Installed as the process's channel for the life of the test program,
  // before anything asks for the channel, so that the process's centers add
  // themselves to it when they are created.
  static RecordingIPCDataChnl& Process() {
    static RecordingIPCDataChnl* const instance = [] {
      auto* chnl = new RecordingIPCDataChnl();
      SetIPCDataChnlForTesting(chnl);
      return chnl;
    }();
    return *instance;
  }

  // Forgets what the last test did: sends, block uses and blocks. The sinks
  // and the NewShareMem calls stay: they come from objects created once.
  void ResetTraffic() {
    sent.clear();
    beginUpdates.clear();
    endUpdates.clear();
    blocks_.clear();
    sendResult = TRUE;
    onSend = nullptr;
  }

  // Makes a block exist, as if the shared block table held it; its bytes
  // start as the given ones (zero-filled to size).
  CMemStream& AddBlock(const std::u16string& name, size_t size, const std::string& bytes = std::string()) {
    auto block = std::make_unique<Block>();
    block->bytes.assign(size, 0);
    bytes.copy(block->bytes.data(), std::min(size, bytes.size()));
    block->stream = std::make_unique<CMemStream>(block->bytes.data(), static_cast<int>(size));
    CMemStream& stream = *block->stream;
    blocks_[name] = std::move(block);
    return stream;
  }
  // Overwrites the first bytes of a block, as a peer writing into it does.
  void WriteBlock(const std::u16string& name, const std::string& bytes) {
    auto it = blocks_.find(name);
    if (it != blocks_.end()) bytes.copy(it->second->bytes.data(), std::min(it->second->bytes.size(), bytes.size()));
  }
  // The block's bytes, empty when there is no such block.
  std::string BlockBytes(const std::u16string& name) const {
    auto it = blocks_.find(name);
    return it == blocks_.end() ? std::string() : std::string(it->second->bytes.begin(), it->second->bytes.end());
  }

  // Hands a command to every sink, in list order, as the channel does with a
  // received command: a null payload for an empty one.
  void Inject(WORD command, const std::string& payload) {
    std::vector<IIPCDataSink*> listed = sinks;
    for (IIPCDataSink* sink : listed) {
      sink->OnIPCRecv(command, payload.empty() ? nullptr : payload.data(), static_cast<DWORD>(payload.size()));
    }
  }

  void AddSink(IIPCDataSink* sink) override {
    if (sink == nullptr) return;
    for (IIPCDataSink* listed : sinks) {
      if (listed == sink) return;
    }
    sinks.push_back(sink);
  }
  void RemoveSink(IIPCDataSink* sink) override {
    for (auto it = sinks.begin(); it != sinks.end(); ++it) {
      if (*it == sink) {
        sinks.erase(it);
        return;
      }
    }
  }
  BOOL SendData(WORD command, const void* data, DWORD length) override {
    std::string payload;
    if (data != nullptr && length > 0) payload.assign(static_cast<const char*>(data), length);
    sent.push_back({command, payload});
    // A peer handles the command before the send returns.
    if (onSend) onSend(command, payload);
    return sendResult;
  }
  BOOL NewShareMem(const char16_t* name, DWORD size, IShareMemSink* sink) override {
    newShareMemCalls.push_back({name != nullptr ? name : u"", size, sink});
    return FALSE;
  }
  CMemStream* BeginUpdate(const char16_t* name) override {
    beginUpdates.push_back(name != nullptr ? name : u"");
    if (name == nullptr) return nullptr;
    auto it = blocks_.find(name);
    if (it == blocks_.end()) return nullptr;
    CMemStream& stream = *it->second->stream;
    stream.SetLength(stream.GetCapacity());
    return &stream;
  }
  void EndUpdate(const char16_t* name, BOOL notify) override {
    endUpdates.push_back({name != nullptr ? name : u"", notify});
  }

  std::vector<IIPCDataSink*> sinks;
  std::vector<NewShareMemCall> newShareMemCalls;
  std::vector<Sent> sent;
  std::vector<std::u16string> beginUpdates;
  std::vector<EndUpdateCall> endUpdates;
  BOOL sendResult = TRUE;
  std::function<void(WORD command, const std::string& payload)> onSend;

 private:
  struct Block {
    std::vector<char> bytes;
    std::unique_ptr<CMemStream> stream;
  };

  RecordingIPCDataChnl() = default;

  std::map<std::u16string, std::unique_ptr<Block>> blocks_;
};

}  // namespace vornic_test
