/*
 * Keeps a table of handler lists keyed by type name and moves each event through it. Posted events
 * go to the message window as 0x403, whose handling in OnWndMsg runs Dispatch. Dispatch calls the
 * handlers, sends the event to other processes when bIPC is set, and posts 0x404; the window's
 * handling of 0x404 then deletes the event. Frames from other processes enter through OnIPCRecv:
 * they are rebuilt by the event factory, dispatched locally only, and destroyed there. m_handlers
 * is shared by every path, and m_ipcFrame by every outgoing frame.
 */
#include "AppBase/MsgCenter.h"

#include "AppBase/IPCFrame.h"
#include "AppBase/ObjtFactory.h"
#include "Util/LogHelper.h"
#include "Util/MemStream.h"

// With a null name, RemoveMsgHandler walks every record, so a destroyed handler is left in no list
// and is never called again.
IMsgHandler::~IMsgHandler() { RemoveMsgHandler(); }

void IMsgHandler::AddMsgHandler(const char16_t* type) { GetMsgCenter()->AddMsgHandler(type, this); }

void IMsgHandler::RemoveMsgHandler() { GetMsgCenter()->RemoveMsgHandler(nullptr, this); }

void IMsgHandler::PostMessage(TMSGBASE* msg) { GetMsgCenter()->PostMessageW(msg); }

CMsgCenter* GetMsgCenter() {
  // A function-local static is initialised once even when threads race. It is never deleted, so
  // the center stays reachable during static destruction.
  static CMsgCenter* const instance = new CMsgCenter();
  return instance;
}

CMsgCenter::CMsgCenter() {
  CMsgWnd* wnd = GetMsgWnd();
  wnd->Register(this, kMsgDeliver);
  wnd->Register(this, kMsgDelete);
  GetIPCDataChnl()->AddSink(this);
}

void CMsgCenter::AddMsgHandler(const char16_t* type, IMsgHandler* handler) {
  if (type == nullptr || handler == nullptr) {
    LOG_ASSERT(u"添加事件参数错误！");
    return;
  }
  // operator[] inserts an empty pointer for a new name, and the record is created here. Records
  // are never erased, which keeps a record's address fixed while Deliver walks it.
  std::unique_ptr<HandlerRecord>& slot = m_handlers[CUzoStringW(type)];
  if (!slot) {
    slot = std::make_unique<HandlerRecord>();
    slot->type = type;
  }
  if (!slot->handlers.AddUnique(handler)) LOG_ASSERT(u"重复添加事件回调。");
}

void CMsgCenter::RemoveFrom(HandlerRecord& record, IMsgHandler* handler) {
  record.handlers.Remove(handler);
}

void CMsgCenter::RemoveMsgHandler(const char16_t* type, IMsgHandler* handler) {
  if (handler == nullptr) {
    LOG_ASSERT(u"添加删除的事件错误！");
    return;
  }
  if (type != nullptr) {
    auto it = m_handlers.find(CUzoStringW(type));
    if (it != m_handlers.end()) RemoveFrom(*it->second, handler);
    return;
  }
  // With a null name every record is scanned. Emptied lists stay in the map.
  for (auto& entry : m_handlers) RemoveFrom(*entry.second, handler);
}

void CMsgCenter::PostMessageW(TMSGBASE* msg) {
  if (msg == nullptr) {
    LOG_ASSERT(u"发送空消息。");
    return;
  }
  // Without a window the event can never be delivered: it is not kept.
  if (!GetMsgWnd()->PostMsg(kMsgDeliver, reinterpret_cast<WPARAM>(msg), 0)) delete msg;
}

int CMsgCenter::SendMessage(TMSGBASE* msg) { return Dispatch(msg, 1); }

void CMsgCenter::Deliver(HandlerRecord& record, TMSGBASE* msg) {
  record.handlers.ForEach([msg](IMsgHandler* handler) { handler->OnMessage(msg); });
}

// With local 0 the caller keeps ownership, and the event is neither sent on nor queued for
// deletion. This keeps a received event from being echoed back to other processes.
int CMsgCenter::Dispatch(TMSGBASE* msg, int local) {
  if (msg == nullptr) return 0;
  // A name with no record still goes on to sending and deletion; it only reaches no handlers.
  auto it = m_handlers.find(msg->strMsgType);
  if (it != m_handlers.end()) Deliver(*it->second, msg);
  if (local == 0) return 0;
  if (msg->bIPC != 0) SendIPCMsg(msg);
  if (GetMsgWnd()->PostMsg(kMsgDelete, reinterpret_cast<WPARAM>(msg), 0)) return 1;
  // Delivery is over; without the deferred deletion the event would be lost.
  delete msg;
  return 0;
}

void CMsgCenter::SendIPCMsg(TMSGBASE* msg) {
  if (msg == nullptr) return;
  // While the channel waits for a peer, this thread serves what other
  // processes send, and a handler may send an event in turn.
  auto lease = m_ipcFrame.Take();
  CMemStream& stream = lease.Get();
  // The reused buffer still holds the previous frame, so both the position and the length are
  // reset. GetLength then counts this frame only.
  stream.Seek(0, 0);
  stream.SetLength(0);
  uint32_t bodyLength = 0;
  if (!vornic::ipc::WriteFrame(stream, *msg, bodyLength)) {
    LOG_ASSERT(u"发送IPC消息失败，序列化消息失败。");
    return;
  }
  // The whole frame is sent, head and body. For example, a 5-byte name and a 10-byte body make 2 +
  // 5 + 4 + 10 = 21 bytes.
  if (GetIPCDataChnl()->SendData(kCmdEvent, stream.GetBuffer(), static_cast<DWORD>(stream.GetLength()))) {
    LOG_POINT(u"发送IPC消息成功: %s - %u。", msg->strMsgType.GetString(), bodyLength);
  } else {
    LOG_POINT(u"发送IPC消息失败: %s。", msg->strMsgType.GetString());
  }
}

void CMsgCenter::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kMsgDeliver) {
    // Local is 1, so a posted event continues to other processes and has its own 0x404 queued.
    Dispatch(reinterpret_cast<TMSGBASE*>(wParam), 1);
  } else if (message == kMsgDelete) {
    delete reinterpret_cast<TMSGBASE*>(wParam);
  }
}

void CMsgCenter::OnWndMsgDropped(UINT message, WPARAM wParam, LPARAM lParam) {
  // Nobody is left to deliver to: the event is only freed.
  if (message == kMsgDeliver || message == kMsgDelete) delete reinterpret_cast<TMSGBASE*>(wParam);
}

void CMsgCenter::OnIPCRecv(WORD command, const void* data, DWORD length) {
  if (command != kCmdEvent) return;
  vornic::ipc::ReceivedFrame frame(data, length);

  CObjtFactory<TMSGBASE>* factory = CObjtFactory<TMSGBASE>::Instance();
  // An unknown name returns null, and the body is never looked at.
  TMSGBASE* msg = factory->CreateObjt(frame.type.GetString());
  if (msg == nullptr) {
    LOG_POINT(u"本进程没有定义该种类型的消息：%s.", frame.type.GetString());
    return;
  }
  LOG_DEBUG(u"[IPCMSG] 收到消息广播，%s-%d.", frame.type.GetString(), frame.bodyLength);
  // headWhole must be checked as well: a head cut short leaves bodyLength 0, and then the
  // BytesLeft test alone would pass.
  if (!frame.headWhole || vornic::ipc::BytesLeft(frame.in) < frame.bodyLength) {
    LOG_POINT(u"IPCMVCMsg, 收到的MVC消息数据不够。");
  } else if (!vornic::ipc::ReadFrameBody(frame.in, frame.bodyLength, *msg)) {
    LOG_POINT(u"处理IPC消息失败，反序列化失败！");
  } else {
    LOG_DEBUG(u"[IPCMSG] 收到广播消息: %s - %d.", msg->strMsgType.GetString(), frame.bodyLength);
    Dispatch(msg, 0);
  }
  // This runs on every path once the object exists, failed reads included, so handlers keep
  // nothing that points into the event.
  factory->DestroyObjt(frame.type.GetString(), msg);
}
