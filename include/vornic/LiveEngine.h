// The engine interface that GLCreateLiveEngine returns and the callback
// interface that the host hands to ILiveEngine::Init.
//
// Both are tables of operations in the order declared here, each called with
// the object as its first argument; the order is a fixed commitment shared
// with hosts built separately from the library, so operations are never
// reordered, inserted or removed. Neither interface is deleted through its
// pointer (the destructors are protected and not part of the table). No
// operation returns a value. Texts are UTF-16, zero-terminated.
//
// Calling order the host keeps: GLCreateLiveEngine, Init; SetUserInfo before
// UpdateSSOTicket (the ticket update hands the data channels the session
// made of both); SetClientKey before a web share; EnterRoomInHall or
// EnterRoom; in normal mode OpenVideoAuth after a successful
// OnEnterRoomResult; SendRawData for every game frame while streaming;
// LeaveRoom; Uninit; GLReleaseLiveEngine. UpdateSSOTicket may be called again
// whenever the host gets a new ticket.
#pragma once

#include <cstdint>

#include "vornic/Export.h"
#include "vornic/Records.h"

class ILiveEngineEvent;

// The single sign-on result codes UpdateSSOTicket accepts; it ignores any
// other. kSsoResultSucceeded: the sign-on succeeded in full (the host's usual
// case). kSsoResultAccepted: a ticket accepted without full success; the
// data channels' session then says so.
constexpr int kSsoResultSucceeded = 0x1000B01;
constexpr int kSsoResultAccepted = 0x201301;

class ILiveEngine {
 public:
  // 0: stores the host callback, creates the controls, starts the media
  // engine. A second Init while initialised is ignored; Init after Uninit
  // starts afresh (new controls, a new media engine). Init after Uninit
  // must be called once the callback that called Uninit has returned: from
  // inside a callback it is ignored (and logged).
  virtual void Init(ILiveEngineEvent* host) = 0;
  // 1: stops the media engine and forgets the host callback. Once it has
  // returned no callback runs or starts, on any thread, until the next Init.
  // It waits up to 2 s for the library's log to be written to its file.
  virtual void Uninit() = 0;
  // 2: enters a room in hall mode: authorisation and stream start follow by
  // themselves and end in one OnEnterInHallResult.
  virtual void EnterRoomInHall(EnterRoomParam param) = 0;
  // 3: enters a room in normal mode: the host authorises with OpenVideoAuth.
  virtual void EnterRoom(EnterRoomParam param) = 0;
  // 4: asks for the open-video authorisation of the stored user and game.
  virtual void OpenVideoAuth() = 0;
  // 5: leaves the room and stops the stream.
  virtual void LeaveRoom() = 0;
  // 6: one game frame of width x height pixels, 4 bytes each in the order
  // blue, green, red, alpha (BGRA; the alpha byte is not read), top row
  // first; stride is the byte distance between the starts of two rows. May
  // be called from a thread of the host's other than the one that pumps the
  // queue (one thread for all frames). A game that renders faster than the
  // stream's frame rate may push every frame: the stream's time follows real
  // time, and the frames that would run ahead of it are dropped (counted
  // among the frames lost).
  virtual void SendRawData(const uint8_t* data, uint32_t width, uint32_t height, uint32_t stride) = 0;
  // 7: microphone on when on is 1, off otherwise.
  virtual void EnableMic(int on) = 0;
  // 8: starts that camera with that format; the fourth value goes to the
  // capture library unchanged.
  virtual void StartCamera(const CameraDevice* device, int width, int height, int frameRate, int fourth) = 0;
  // 9: stops the camera that StartCamera started, if any; nothing is
  // reported. Once it has returned no OnCameraFrame runs or follows until
  // the next StartCamera (called from inside a callback, a frame that
  // arrives meanwhile is dropped: see ILiveEngineEvent).
  virtual void StopCamera() = 0;
  // 10: shares the current room to the personal-space service.
  virtual void ShareToVessBy() = 0;
  // 11: shares the current room to the microblog service.
  virtual void ShareToTarnlet() = 0;
  // 12: shares the current room to these messenger friends and groups; the
  // items are read only during the call.
  virtual void ShareToMibbleFriends(const ShareFriendItem* items, unsigned count) = 0;
  // 13: the same for game-platform friends and groups.
  virtual void ShareToFenwix(const ShareFriendItem* items, unsigned count) = 0;
  // 14: fetches the messenger friend tree; answered by OnFriendList.
  virtual void GetFriendList() = 0;
  // 15: stores the single sign-on result (kSsoResultSucceeded or
  // kSsoResultAccepted) and its two tickets, loads the data channels and
  // hands the ticket to the media engine.
  virtual void UpdateSSOTicket(int resultCode, int lengthA, const uint8_t* ticketA, int lengthB,
                               const uint8_t* ticketB) = 0;
  // 16: stores the client key for web shares and its index.
  virtual void SetClientKey(const char16_t* key, int keyIndex) = 0;
  // 17: stores the user record.
  virtual void SetUserInfo(uint64_t userId, uint32_t gameId, uint32_t userValue, const char16_t* heroName) = 0;
  // 18: lists the names of the media engine's devices. The count is written
  // only when there is at least one device.
  virtual void GetDeviceList(DeviceList* out) = 0;
  // 19: lists up to count cameras.
  virtual void GetCameraList(CameraDevice* items, unsigned count) = 0;

 protected:
  ~ILiveEngine() = default;
};

// Stages of the enter chain, the first argument of OnEnterInHallResult,
// OnEnterRoomResult and OnOpenVideoAuthResult.
enum LiveEnterStage {
  kEnterStageSuccess = 0,     // code 0
  kEnterStageRoomId = 1,      // room-id request failed: server's result, or 100 on time-out
  kEnterStageAuthen = 2,      // room authentication failed: likewise
  kEnterStageEnterRoom = 3,   // enter-room request failed: likewise
  kEnterStageRoomInfo = 4,    // room-information report failed: server's result
  kEnterStageVideoAuth = 6,   // open-video authorisation failed: server's result, or 100 on time-out
};

// Why the stream failed: the fourth value of OnMediaEngineData.
enum LiveStreamError {
  kStreamOk = 0,
  kStreamOpenFailed = 1,   // the output (a file, a stream address) could not be opened
  kStreamWriteFailed = 2,  // writing failed: a broken pipe, a reset connection (a full disk is 7)
  // The receiver did not answer in time (connecting, the handshake, the
  // stop; an srt:// receiver that acknowledged nothing for 5 s, silent as
  // one that went away), or a video file's disk did not take a write in
  // time (it froze).
  kStreamTimedOut = 3,
  kStreamRefused = 4,      // the receiver refused the connection
  // An unknown scheme or extension, not a file, pipe or character device,
  // or an srt:// address's option the media engine does not take.
  kStreamUnsupported = 5,
  // The receiver's host name did not resolve: no such name, a name with no
  // address, no answer from the name servers in time, or the resolver failed
  // otherwise (a name server refused the query or none could be reached);
  // the log says which.
  kStreamNameNotResolved = 6,
  kStreamNoSpace = 7,  // the video file's disk is full (no space left, or the user's quota reached)
  kStreamStalled = 8,  // the receiver stopped taking the stream: it took nothing for 5 s
};

// The first value of an OnMediaEngineData call that is a causes report or a
// link report (see there), never a count of frames. A host built against a
// header without them takes such a report for figures (4294967295 or
// 4294967294 video frames): rebuilt against this one, it tells them apart
// by these values.
constexpr uint32_t kMediaDataCauses = 0xFFFFFFFFu;
constexpr uint32_t kMediaDataLink = 0xFFFFFFFEu;

// Implemented by the host. The engine calls an operation only while a host
// callback is stored (from Init to Uninit).
//
// Threads: OnCameraFrame arrives on the camera-capture thread and
// OnMediaEngineData on the media engine's thread; every other operation
// arrives on the thread that pumps the library's queue (the host's thread),
// sometimes from inside the host's own call (OnLeaveRoomResult(1) from
// LeaveRoom when the request cannot be sent, OnFriendList from GetFriendList
// when the tree was fetched before). Every call runs under the engine's host
// lock, so no two callbacks ever run at the same time. A callback may call
// the engine (Init after Uninit excepted: see Init); while the host's
// thread stops the camera or uninitialises from inside a callback, a camera
// frame or media-engine report that arrives meanwhile is dropped instead of
// waited for.
class ILiveEngineEvent {
 public:
  // 0: hall mode: the outcome of the whole enter chain.
  virtual void OnEnterInHallResult(int stage, int code) = 0;
  // 1: normal mode: an enter failure, or the room-information report's
  // result; message may be null.
  virtual void OnEnterRoomResult(int stage, int code, const char16_t* message) = 0;
  // 2: normal mode: (6, code) on failure, (0, 0) once the stream started.
  virtual void OnOpenVideoAuthResult(int stage, int code) = 0;
  // 3: the server's result, -1 on time-out, 1 when the request was not sent.
  // The room is no longer followed from this call on: no OnChatMsg,
  // OnRoomUserCount, OnGiftCount or OnChargeGift follows it until the room is
  // entered again.
  virtual void OnLeaveRoomResult(int result) = 0;
  // 4: the share service's answer to a web share. Kind 1 microblog
  // (ShareToTarnlet) and 2 personal space (ShareToVessBy): code 0 when the
  // room was shared, otherwise the service's failure code (-1 when its
  // answer held no readable code), and the service's message. Kind 4
  // messenger (ShareToMibbleFriends) comes only on failure: the service's
  // code and message, or -2 and "分享失败" when the service answered but the
  // share to the chosen friends could not be sent (none chosen, no user or
  // ticket stored, the proxy channel missing or refusing it); otherwise the
  // outcome is OnShareToMibbleFriendsResult's. Kind 0 when the answer names
  // a target none of these is: the service's code (0 when it reported no
  // failure) and its message (empty with code 0). A web share that gets no
  // answer from the service (none within 15 s, an HTTP error, an empty body,
  // no connection), or an answer without the part for the share's target,
  // gets no call at all: a host never waits for one.
  virtual void OnHttpShareResult(int kind, int code, const char16_t* message) = 0;
  // 5: the share to the chosen messenger friends and groups, sent after the
  // service's answer to ShareToMibbleFriends: 0 when the server shared the
  // room, otherwise the server's failure code; -1 on time-out.
  virtual void OnShareToMibbleFriendsResult(int result) = 0;
  // 6: the share of ShareToFenwix: 0 when the server shared the room,
  // otherwise the server's failure code; -1 on time-out. A share that could
  // not be sent (none chosen, no user or ticket stored, the proxy channel
  // missing or refusing it) gets no call.
  virtual void OnShareToFenwixResult(int result) = 0;
  // 7: the friend tree; the rows belong to the engine and are freed when the
  // call returns.
  virtual void OnFriendList(const FriendListRow* rows, unsigned count) = 0;
  // 8: one camera frame of width x height pixels, 4 bytes each in the order
  // blue, green, red, alpha (BGRA, alpha always 255), top row first,
  // stride = width * 4; the data is valid only during the call.
  virtual void OnCameraFrame(const void* data, int width, int height, int stride) = 0;
  // 9: one public chat message; the record lives only during the call.
  virtual void OnChatMsg(const ChatMsgRecord* record) = 0;
  // 10: the room's user count, -1 on time-out.
  virtual void OnRoomUserCount(int count) = 0;
  // 11: the largest free-gift total reported so far.
  virtual void OnGiftCount(unsigned total) = 0;
  // 12: one paid-gift broadcast.
  virtual void OnChargeGift(const char16_t* userName, const char16_t* giftName, unsigned count) = 0;
  // 13: the media engine's report, passed through unchanged: once a second
  // while streaming, at once when the stream fails, and once more when it
  // stops.
  //   a  video frames handed to the output, so what the recording holds:
  //      the game's frames, and the last one sent again at each tick of the
  //      stream's frame rate at which the game sent none (a pause, a hitch)
  //   b  the game's frames lost: dropped (the engine's queue was full and
  //      gave up its oldest frame, no stream ran, the output had failed,
  //      pushed faster than the stream's frame rate, or, on an rtmp:// or
  //      srt:// stream, encoded but not sent within about 2 s of its time
  //      because the link took the stream more slowly than its bit rate)
  //      or refused (not of the stream's size)
  //   c  bytes written to the output
  //   d  0 while the stream is sound; otherwise the stream has failed, d
  //      says why (LiveStreamError), and nothing more reaches the output
  //      until the next stream starts: the host should leave the room
  //   e  the output's bit rate in kbit/s over the last interval: what the
  //      receiver took (on an rtmp:// or srt:// stream, what it
  //      acknowledged; on an srt:// stream, of the video's and audio's own
  //      bytes, without MPEG-TS's and SRT's), not the bit rate asked
  // Counts are since the stream started, capped at 0xFFFFFFFD.
  //
  // A call whose a is kMediaDataCauses is a causes report instead: it says
  // why frames were lost, and comes right before a figures report (above)
  // whenever one of its values changed, so the stream's last report is
  // always a figures report:
  //   a  kMediaDataCauses
  //   b  the game's frames lost to the link: an rtmp:// or srt:// stream's
  //      link took the stream more slowly than its bit rate, and frames it
  //      could not send within about 2 s of their time were dropped
  //   c  the game's frames lost to the machine: the media engine could not
  //      encode at the pace the frames came (a machine too slow for the
  //      sizes, frame rate or bit rate asked), so its queue gave up its
  //      oldest frame while it encoded
  //   d  as d above
  //   e  the video bit rate the media engine encodes at now (kbit/s): the
  //      stream's own, or less while a stream's link takes less than that
  //      (lowered to fit the link, and raised again once it takes more)
  //
  // A call whose a is kMediaDataLink is a link report instead: what a
  // stream's link carries and the bit rate that fits it, and the frames a
  // slow output lost. It comes right before a figures report (after a
  // causes report when both come) whenever b, c or d changed (or e, once d
  // is not 0), so a stream whose link and output kept up has none:
  //   a  kMediaDataLink
  //   b  what an rtmp:// or srt:// stream's link carried at its latest
  //      measure (kbit/s, all the receiver took: video, audio and, on an
  //      rtmp:// stream, the protocol's bytes; an srt:// stream's MPEG-TS
  //      and SRT bytes are not counted), taken while the link held the
  //      stream back; 0 while it never did
  //   c  the video bit rate (kbit/s) that fits that link: a stream started
  //      at this rate keeps up with it (what the link carried less the
  //      audio and the protocol's bytes, less a margin); 0 until the measure
  //      settled (two measures in a row agreeing, or the link keeping up
  //      for 5 s with the rate fitted to one)
  //   d  the game's frames lost to a slow output while the machine kept up:
  //      a stream's receiver slow to answer while the stream opened (the
  //      frames waiting longer than about 2 s were dropped), a file's disk
  //      or a pipe's reader taking the video more slowly than it came (the
  //      engine's queue gave up its oldest frame while it waited)
  //   e  how long the output took to open (ms, at least 1; for a stream:
  //      its name resolved, connecting, the handshake and the header); 0
  //      while it opens or when it failed to
  // The game's frames lost otherwise (pushed faster than the stream's frame
  // rate, while no stream ran, after the stream failed, or refused) are the
  // last figures report's b less the causes report's b and c and the link
  // report's d.
  virtual void OnMediaEngineData(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e) = 0;

 protected:
  ~ILiveEngineEvent() = default;
};

// The library's two exports, looked up by name. GLCreateLiveEngine returns
// the one engine, creating it when there is none; GLReleaseLiveEngine
// destroys it (the host calls ILiveEngine::Uninit first) and does nothing
// without one. Both are called from the host's thread, never while an engine
// operation runs.
extern "C" {
VORNIC_EXPORT ILiveEngine* GLCreateLiveEngine();
VORNIC_EXPORT void GLReleaseLiveEngine();
}
