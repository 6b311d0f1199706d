// CSvrCenter: runs service requests, objects of types derived from TSVRBASE,
// by handing each to the one provider registered for its type name. The
// provider answers by filling in fields of the same object. ISvrHandler is
// the base of every component that provides services.
//
// Guarantees:
// - A name has at most one provider; the first registration holds.
// - ReqService runs a local provider on the calling thread. Without one, a
//   request whose type is marked for other processes (bIPC) is sent as a
//   frame (AppBase/IPCFrame.h) with command 11 over the inter-process channel
//   (AppBase/IPCDataChnl.h), and the answer is read from the shared block
//   "IPCMVCSvrShare". The block is cleared before the request goes out, so
//   an answer left from an earlier request is never taken for this one, and
//   cleared again after the answer was read.
// - Ownership: a request answered by a local provider through ReqService is
//   taken by the center and deleted when the message window processes the
//   0x405 that ReqService posted, or when the window goes away with the
//   0x405 still queued; until then the caller may read it. In
//   every other case (answered by another process, not answered, or the
//   0x405 could not be posted) the caller keeps it. ReqService reports which
//   through its optional pTaken.
// - A request served for another process is rebuilt through the
//   service-request factory, answered by the local provider, written into
//   the reply block, and destroyed before OnIPCRecv returns. Frames and
//   answers are read only within their bytes, and a type's ToStruct reads
//   only its frame's body. Names received are logged as text, never used as
//   a format.
//
// Not guaranteed: the provider table takes no lock; providers are registered
// and removed on the thread that owns the message window and the channel.
// The reply block has no lock: one request at a time may be in flight among
// the cooperating processes. The center does not own the providers. There is
// one center per process, reached through GetSvrCenter; it is never
// destroyed.
#pragma once

#include <map>

#include "AppBase/IPCDataChnl.h"
#include "AppBase/MsgBase.h"
#include "AppBase/MsgWnd.h"
#include "uzo/UzoString.h"

class CMemStream;

class ISvrHandler {
 public:
  // Answers one request of a type name the provider registered, by reading
  // and writing its fields, before it returns.
  virtual void OnReqService(TSVRBASE* req) {}
  // Removes every registration of the provider.
  virtual ~ISvrHandler();

  void RegService(const char16_t* type);
  void UnRegService();
};

class CSvrCenter : public IMsgWndSink, public IIPCDataSink, public IShareMemSink {
 public:
  static constexpr UINT kMsgDeleteRequest = 0x405;
  static constexpr WORD kCmdService = 11;
  static constexpr const char16_t* kReplyBlock = u"IPCMVCSvrShare";
  static constexpr DWORD kReplyBlockSize = 0x100000;

  CSvrCenter(const CSvrCenter&) = delete;
  CSvrCenter& operator=(const CSvrCenter&) = delete;

  // Makes the provider the provider of the name, unless the name has one.
  // A null name or provider changes nothing.
  void RegService(const char16_t* type, ISvrHandler* provider);
  // With a name: removes that name's entry, whichever provider holds it;
  // with null: every entry of the given provider.
  void UnRegService(const char16_t* type, ISvrHandler* provider);

  // Runs the request locally or in another process; TRUE when it was
  // answered. With pTaken given, *pTaken is set to TRUE when the center
  // took the request (see Ownership above), else FALSE.
  BOOL ReqService(TSVRBASE* req, BOOL* pTaken = nullptr);
  // Calls the local provider; FALSE when the name has none. With deferDelete
  // set, posts 0x405 so that the request is deleted later; *pTaken (when
  // given) tells whether that post succeeded.
  BOOL ReqLocalSvr(TSVRBASE* req, BOOL deferDelete, BOOL* pTaken = nullptr);
  // Sends the request to the other processes and reads their answer into
  // it; TRUE when an answer of its type was read whole.
  BOOL ReqIPCSvr(TSVRBASE* req);
  // Clears the stream (every byte zero, position 0) and writes the request's
  // frame into it. On FALSE the stream is cleared again, so that it never
  // holds part of a frame.
  BOOL PackRequest(CMemStream* stream, TSVRBASE* req);

  void OnAsyncEvt(UINT message, WPARAM wParam, LPARAM lParam);

  void OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam) override { OnAsyncEvt(message, wParam, lParam); }
  void OnWndMsgDropped(UINT message, WPARAM wParam, LPARAM lParam) override { OnAsyncEvt(message, wParam, lParam); }
  void OnIPCRecv(WORD command, const void* data, DWORD length) override;
  // A changed reply block needs no action: the requester reads it when its
  // send returns.
  void OnShareMsg(const char16_t* name) override {}

 private:
  friend CSvrCenter* GetSvrCenter();

  CSvrCenter();
  ~CSvrCenter() override = default;

  std::map<CUzoStringW, ISvrHandler*> m_providers;
};

// The process's one center, created on the first call and never freed.
// Creating it registers it with the message window and the channel and asks
// the channel for the reply block.
CSvrCenter* GetSvrCenter();

// A debugging aid: writes prefix and the bytes to the debug log as one line,
// each byte as two upper-case hexadecimal digits and a blank, or, with
// asChars, as the character it codes.
void LogBytes(const char16_t* prefix, const void* data, int length, BOOL asChars);
