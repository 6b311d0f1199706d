// CMsgCenter: delivers events, objects of types derived from TMSGBASE, to
// the handlers registered for their type name. IMsgHandler is the base of
// every component that receives events.
//
// Guarantees:
// - PostMessageW may be called from any thread; it only posts window message
//   0x403 to the message window (AppBase/MsgWnd.h). From then on the center
//   owns the event: it is delivered on the window's thread, and deleted
//   exactly once, when the window processes the 0x404 that follows its
//   delivery (so handlers copy what they need). An event that cannot be
//   posted is deleted at once and delivered to no one. When the window goes
//   away (destroyed, or its thread ends) with the event's 0x403 or 0x404
//   still queued, the event is deleted then, undelivered if it was not yet.
// - Events posted from one thread are delivered in posting order.
// - An event goes to each handler registered for its name when its delivery
//   begins, once, in registration order. A handler removed before its turn
//   (also by another handler, also by its own destructor) is not called; a
//   handler added during a delivery is first called for a later event.
//   Handlers may add and remove handlers, themselves included, from inside
//   OnMessage, also while a nested SendMessage delivers.
// - After local delivery, an event whose type is marked for other processes
//   (bIPC) is sent as a frame (AppBase/IPCFrame.h) with command 12 over the
//   inter-process channel (AppBase/IPCDataChnl.h).
// - Events received from another process are rebuilt through the event
//   factory, delivered to the local handlers only, never sent on, and
//   destroyed before OnIPCRecv returns. A frame is read only within the
//   bytes received, and a type's ToStruct reads only its frame's body.
//   Names received are logged as text, never used as a format.
//
// Not guaranteed: the handler table takes no lock; handlers are added and
// removed on the window's thread (or before anything is posted). The center
// does not own the handlers. There is one center per process, reached
// through GetMsgCenter; it is never destroyed.
#pragma once

#include <map>
#include <memory>

#include "AppBase/IPCDataChnl.h"
#include "AppBase/MsgBase.h"
#include "AppBase/MsgWnd.h"
#include "AppBase/WalkSafeList.h"
#include "Util/MemStream.h"
#include "Util/ReusedBuffer.h"
#include "uzo/UzoString.h"

class CMsgCenter;

class IMsgHandler {
 public:
  // Called once for each delivered event of a type name the handler
  // registered; a handler of several names tells them apart by comparing
  // msg->strMsgType with the types' GetMsgType().
  virtual void OnMessage(TMSGBASE* msg) {}
  // Removes the handler from every type name.
  virtual ~IMsgHandler();

  void AddMsgHandler(const char16_t* type);
  void RemoveMsgHandler();
  // Hands the event (created with new) to the center, see PostMessageW.
  void PostMessage(TMSGBASE* msg);
};

class CMsgCenter : public IMsgWndSink, public IIPCDataSink {
 public:
  static constexpr UINT kMsgDeliver = 0x403;
  static constexpr UINT kMsgDelete = 0x404;
  static constexpr WORD kCmdEvent = 12;

  CMsgCenter(const CMsgCenter&) = delete;
  CMsgCenter& operator=(const CMsgCenter&) = delete;

  // Appends the handler to the name's list. A null name or handler, or a
  // handler already in the list, is an assertion and adds nothing.
  void AddMsgHandler(const char16_t* type, IMsgHandler* handler);
  // With a name: removes the handler from that name's list; with null: from
  // every list. A null handler is an assertion.
  void RemoveMsgHandler(const char16_t* type, IMsgHandler* handler);
  // Posts the event for delivery; a null event is an assertion.
  void PostMessageW(TMSGBASE* msg);
  // Delivers the event at once on the calling thread, then sends and deletes
  // it as a posted event. Returns the result of posting 0x404.
  int SendMessage(TMSGBASE* msg);
  // The delivery step: the handlers, then, when local is nonzero, sending
  // (bIPC) and the deferred deletion. Returns 0 for a received event (local
  // 0) and for a null event, else whether 0x404 was posted (when it was not,
  // the event has been deleted already).
  int Dispatch(TMSGBASE* msg, int local);
  // Sends the event's frame as command 12. The frame is built in a stream
  // the center keeps for the next send (a send made while one is waiting for
  // its peers builds its own).
  void SendIPCMsg(TMSGBASE* msg);

  void OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam) override;
  void OnWndMsgDropped(UINT message, WPARAM wParam, LPARAM lParam) override;
  void OnIPCRecv(WORD command, const void* data, DWORD length) override;

 private:
  friend CMsgCenter* GetMsgCenter();

  // The handlers of one name; handlers may be added and removed during a
  // delivery.
  struct HandlerRecord {
    CUzoStringW type;
    CWalkSafeList<IMsgHandler> handlers;
  };

  CMsgCenter();
  ~CMsgCenter() override = default;

  static void RemoveFrom(HandlerRecord& record, IMsgHandler* handler);
  void Deliver(HandlerRecord& record, TMSGBASE* msg);

  // Records are created with their first handler and never removed, so a
  // record stays where it is while its list is walked.
  std::map<CUzoStringW, std::unique_ptr<HandlerRecord>> m_handlers;
  vornic::CReusedBuffer<CMemStream> m_ipcFrame;
};

// The process's one center, created on the first call and never freed.
// Creating it registers it with the message window and the channel, without
// creating the window.
CMsgCenter* GetMsgCenter();
