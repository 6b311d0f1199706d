// VideoShareModel: the model behind sharing the live room. It passes web
// shares (messenger key, personal space, microblog) to the HTTP batch share
// and hands each HTTP result on; it sends the share to chosen messenger
// friends and groups (801/1) and to chosen game-platform groups and friends
// (801/2) on the proxy channel, and reports each reply or time-out.
//
// Guarantees:
// - Each accepted share request ends in exactly one report to the observers
//   (slot 1 for 801/1, slot 2 for 801/2): the server's result, or -1 after a
//   time-out. A request that was not sent (no proxy channel, refused)
//   reports nothing and returns 0.
// - A reply whose body is missing, empty or unparsable reports nothing (an
//   assertion is logged); a reply of any other command is ignored.
// - HTTP results reach every observer's slot 0 with the result object, which
//   stays valid during the call (an observer that keeps it takes its own
//   reference). A null result is logged and not handed on.
// - Observers are called in the order they were added; one may add or
//   remove observers from inside a call.
// - The login ticket, the messenger key and the client key are never logged.
//
// Not guaranteed: no lock. Replies, time-outs and HTTP results arrive on the
// thread that pumps the queue of the thread that sent the requests, and the
// model relies on the requests being made on that same thread. Several
// shares may be outstanding at once; the model keeps no share state.
#pragma once

#include <cstdint>
#include <vector>

#include "AppBase/FriendRecords.h"
#include "AppBase/WalkSafeList.h"
#include "BaseInfo/UzoBufferCopyPtr.h"
#include "BrispComponentWithoutUI/DataChnl/IDataChnl.h"
#include "Model/VideoShareModel/VideoShareHttpHelper.h"
#include "Plovet/common/include/ICallback.h"
#include "Util/OwnerThread.h"
#include "uzo/UzoString.h"

// The model's one observer interface, in table order.
class IVideoShareModelEvt {
 public:
  // 0: the HTTP result object (keys of VideoShareHttpHelper), valid during
  // the call; AddRef it to keep it.
  virtual void VideoShareModelEvt_OnHttpShare(IUzoData* result) = 0;
  // 1: the messenger share's result: the server's result, -1 on time-out.
  virtual void VideoShareModelEvt_OnShareToFriends(int result) = 0;
  // 2: the game-platform share's result: the server's result, -1 on time-out.
  virtual void VideoShareModelEvt_OnShareToFenwixFriends(int result) = 0;

 protected:
  ~IVideoShareModelEvt() = default;
};

// The parameters of one friend or game-platform share.
struct ShareLiveInfo {
  uint64_t uin = 0;
  uint32_t gameId = 0;
  uint32_t roomId = 0;
  CUzoStringW heroName;
  UzoBufferCopyPtr loginTicket;  // a copy of the session's ticket A
  CUzoStringW skey;              // the messenger key; empty for the game-platform share
};

class VideoShareModel : public DataChnl::INetSendSink {
 public:
  static constexpr uint32_t kShareAppId = 1;         // TV_FRIEND_SHARE_APPID

  VideoShareModel();
  ~VideoShareModel() override;

  // Adds the observer unless it is null or listed already.
  void AddObserver(IVideoShareModelEvt* observer) { m_observers.AddUnique(observer); }
  void RemoveObserver(IVideoShareModelEvt* observer) { m_observers.Remove(observer); }

  // Asks the HTTP batch share for the target type ("mibble", "vessby",
  // "tarnlet") and the room: 1 started now, 0 queued or not started.
  int ShareLive(CUzoStringW type, uint32_t roomId);
  // The target of the HTTP callback: hands the result object on.
  int32_t OnShareEvt(int32_t code, IUzoData* result);

  // Sends 801/1 with the messenger groups (kind 0, low 32 bits of the id)
  // and friends (kind 1) of the selection; other kinds are skipped. A null
  // selection is empty. 1 when the proxy channel accepted it, else 0.
  int ShareLiveToFriends(const ShareLiveInfo* info, const std::vector<FriendItem>* selection);
  // Sends 801/2 with the game-platform groups (kind 0, by name) and friends
  // (kind 1). 1 when accepted, else 0.
  int ShareLiveToFenwix(const ShareLiveInfo* info, const std::vector<FriendItem>* selection);

  void OnRecvReply(IUzoData* rsp, IUzoData* req) override;
  void OnTimeOut(IUzoData* req) override;

  void HandleShareToFriendsRsp(IUzoData* rsp);
  void HandleShareToFenwixFriendsRsp(IUzoData* rsp);

 private:
  using CallbackSink = ComSink<VideoShareModel, ICallback>;

  CWalkSafeList<IVideoShareModelEvt> m_observers;
  ComSinkHolder<CallbackSink> m_callbackSink;
  VideoShareHttpHelper m_httpHelper;
  // The host's thread; the entry points check they are called on it.
  vornic::COwnerThread m_ownerThread;
};
