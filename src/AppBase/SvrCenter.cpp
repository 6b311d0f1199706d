/*
 * Routes service requests to the provider registered for their type name. ReqService tries the
 * in-process provider first. For a type marked bIPC, it then falls back to ReqIPCSvr, which frames
 * the request, sends it on the channel and reads the answer from the shared reply block. OnIPCRecv
 * is the other end: it rebuilds the request through the factory, has the local provider answer it,
 * and packs the answered request into that block. Requests that ReqService gives to a local
 * provider are deleted later in OnAsyncEvt, when the message window delivers or drops the posted
 * delete message.
 */
#include "AppBase/SvrCenter.h"

#include <string>

#include "AppBase/IPCFrame.h"
#include "AppBase/ObjtFactory.h"
#include "Util/LogHelper.h"
#include "Util/MemStream.h"

// Removes every entry of this handler, so the map never keeps a pointer to a destroyed provider.
ISvrHandler::~ISvrHandler() { UnRegService(); }

void ISvrHandler::RegService(const char16_t* type) { GetSvrCenter()->RegService(type, this); }

// A null name selects removal by provider.
void ISvrHandler::UnRegService() { GetSvrCenter()->UnRegService(nullptr, this); }

CSvrCenter* GetSvrCenter() {
  // Created on the first call and never deleted, so the center still exists when handlers
  // unregister late.
  static CSvrCenter* const instance = new CSvrCenter();
  return instance;
}

CSvrCenter::CSvrCenter() {
  // Deferred deletes posted by ReqLocalSvr come back to OnAsyncEvt through this registration.
  GetMsgWnd()->Register(this, kMsgDeleteRequest);
  IIPCDataChnl* chnl = GetIPCDataChnl();
  chnl->AddSink(this);
  // Refused while the channel's shared memory does not exist; the center
  // works on, and finds the block later if another process created it.
  chnl->NewShareMem(kReplyBlock, kReplyBlockSize, this);
}

void CSvrCenter::RegService(const char16_t* type, ISvrHandler* provider) {
  if (type == nullptr || provider == nullptr) return;
  CUzoStringW name(type);
  // A duplicate is only logged; the first provider stays.
  if (m_providers.count(name) != 0) {
    LOG_POINT(u"服务已经注册: %s.", type);
    return;
  }
  LOG_DEBUG(u"[IPC] 注册服务： %s", type);
  m_providers.emplace(std::move(name), provider);
}

void CSvrCenter::UnRegService(const char16_t* type, ISvrHandler* provider) {
  if (type != nullptr) {
    m_providers.erase(CUzoStringW(type));
    return;
  }
  for (auto it = m_providers.begin(); it != m_providers.end();) {
    // erase returns the next iterator, so the loop stays valid while it removes entries.
    it = it->second == provider ? m_providers.erase(it) : std::next(it);
  }
}

BOOL CSvrCenter::ReqLocalSvr(TSVRBASE* req, BOOL deferDelete, BOOL* pTaken) {
  if (pTaken != nullptr) *pTaken = FALSE;
  if (req == nullptr) return FALSE;
  auto it = m_providers.find(req->strMsgType);
  if (it == m_providers.end()) return FALSE;
  it->second->OnReqService(req);
  // If the post fails, pTaken stays FALSE and the caller still owns req.
  if (deferDelete) {
    const BOOL posted = GetMsgWnd()->PostMsg(kMsgDeleteRequest, reinterpret_cast<WPARAM>(req), 0);
    if (pTaken != nullptr) *pTaken = posted ? TRUE : FALSE;
  }
  return TRUE;
}

BOOL CSvrCenter::ReqService(TSVRBASE* req, BOOL* pTaken) {
  if (pTaken != nullptr) *pTaken = FALSE;
  if (req == nullptr) return FALSE;
  // A request the center took may be deleted on the window's thread as soon
  // as it is answered: its name is copied first.
  const CUzoStringW type = req->strMsgType;
  // Only this path defers deletion. OnIPCRecv passes FALSE because it destroys its copy through
  // the factory.
  if (ReqLocalSvr(req, TRUE, pTaken)) {
    LOG_POINT(u"请求本地服务成功: %s.", type.GetString());
    return TRUE;
  }
  if (req->bIPC == 1 && ReqIPCSvr(req)) {
    LOG_POINT(u"请求远程服务成功: %s.", type.GetString());
    return TRUE;
  }
  LOG_POINT(u"服务请求失败：%s.", type.GetString());
  return FALSE;
}

BOOL CSvrCenter::PackRequest(CMemStream* stream, TSVRBASE* req) {
  if (stream == nullptr || req == nullptr) return FALSE;
  // Cleared first, so the stream holds only this frame from position 0.
  stream->Reset();
  uint32_t bodyLength = 0;
  if (!vornic::ipc::WriteFrame(*stream, *req, bodyLength)) {
    stream->Reset();
    return FALSE;
  }
  LOG_DEBUG(u"[IPC] 序列化数据到流: %s - %d.", req->strMsgType.GetString(), bodyLength);
  return TRUE;
}

BOOL CSvrCenter::ReqIPCSvr(TSVRBASE* req) {
  if (req == nullptr) return FALSE;
  LOG_DEBUG(u"[IPC] ----------------ReqIPCSvr--------------------[BEGIN]");
  BOOL result = FALSE;
  IIPCDataChnl* chnl = GetIPCDataChnl();
  CMemStream frame;
  if (!PackRequest(&frame, req)) {
    LOG_POINT(u"发送IPC服务请求失败，序列化服务请求内容失败。");
  } else {
    // Whatever the block holds now is no answer to this request.
    if (CMemStream* stale = chnl->BeginUpdate(kReplyBlock)) {
      stale->Reset();
      chnl->EndUpdate(kReplyBlock, FALSE);
    }
    // The reply is read right after SendData returns, which is when the answering process has
    // filled the block.
    if (!chnl->SendData(kCmdService, frame.GetBuffer(), static_cast<DWORD>(frame.GetLength()))) {
      LOG_POINT(u"发送IPC消息失败: %s。", req->strMsgType.GetString());
    } else {
      // Looked up again: the send may have re-read the block table.
      CMemStream* block = chnl->BeginUpdate(kReplyBlock);
      if (block == nullptr) {
        LOG_POINT(u"IPC服务[%s]请求完成，但是没有返回结果。", req->strMsgType.GetString());
      } else {
        // The answer was packed from position 0, so reading starts there.
        block->Seek(0, 0);
        CUzoStringW answer;
        uint32_t bodyLength = 0;
        const bool headWhole = vornic::ipc::ReadFrameHead(*block, answer, bodyLength);
        // A name that differs means the block does not answer this request.
        if (!headWhole || answer != req->strMsgType) {
          LOG_POINT(u"IPC服务[%s]请求完成，返回结果错误: %s - %d。", req->strMsgType.GetString(), answer.GetString(),
                    bodyLength);
        } else if (vornic::ipc::ReadFrameBody(*block, bodyLength, *req)) {
          LOG_POINT(u"IPC服务[%s]请求完成，结果返回成功。", req->strMsgType.GetString());
          result = TRUE;
        } else {
          LOG_POINT(u"IPC服务[%s]请求完成，返回结果反序列化失败。", req->strMsgType.GetString());
        }
        // Cleared after reading, so the next request never sees this answer.
        block->Reset();
      }
      chnl->EndUpdate(kReplyBlock, FALSE);
    }
  }
  LOG_DEBUG(u"[IPC] ------------------------------------------- [END]");
  return result;
}

void CSvrCenter::OnIPCRecv(WORD command, const void* data, DWORD length) {
  if (command != kCmdService) return;
  vornic::ipc::ReceivedFrame frame(data, length);

  CObjtFactory<TSVRBASE>* factory = CObjtFactory<TSVRBASE>::Instance();
  TSVRBASE* req = factory->CreateObjt(frame.type.GetString());
  if (req == nullptr) {
    LOG_POINT(u"本进程没有提供：%s 类型的服务.", frame.type.GetString());
    return;
  }
  // Taken before the body is read, for the failure log only.
  const int left = frame.in.GetRemaining();
  if (!frame.headWhole || !vornic::ipc::ReadFrameBody(frame.in, frame.bodyLength, *req)) {
    LOG_POINT(u"处理IPC服务失败，反序列化失败: %d - %d！", frame.bodyLength, left);
  } else {
    LOG_DEBUG(u"[IPC] 收到服务请求: %s, 数据长度: %d.", frame.type.GetString(), frame.bodyLength);
    // FALSE: no deferred delete, because req is destroyed below on every path.
    if (!ReqLocalSvr(req, FALSE)) {
      LOG_POINT(u"本进程没有提供：%s 类型的服务.", frame.type.GetString());
    } else {
      IIPCDataChnl* chnl = GetIPCDataChnl();
      CMemStream* block = chnl->BeginUpdate(kReplyBlock);
      if (block == nullptr) {
        LOG_POINT(u"IPC服务[%s]请求, 获取共享内存失败，写结果失败。", frame.type.GetString());
      } else if (PackRequest(block, req)) {
        LOG_POINT(u"IPC服务[%s]请求，写入共享内存成功，结果返回成功: %u.。", frame.type.GetString(), GetTickCount());
      } else {
        LOG_POINT(u"IPC服务[%s]请求，序列化结果失败，写入结果失败。", frame.type.GetString());
      }
      chnl->EndUpdate(kReplyBlock, TRUE);
    }
  }
  // Every request the factory created is destroyed here, on each path.
  factory->DestroyObjt(frame.type.GetString(), req);
}

void CSvrCenter::OnAsyncEvt(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != kMsgDeleteRequest) return;
  if (wParam == 0) {
    LOG_POINT(u"异步销毁的对象为NULL。");
    return;
  }
  // wParam carries the pointer posted by ReqLocalSvr. Both delivered and dropped messages end
  // here.
  delete reinterpret_cast<TSVRBASE*>(wParam);
}

void LogBytes(const char16_t* prefix, const void* data, int length, BOOL asChars) {
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  // A null prefix becomes an empty one.
  std::u16string line = prefix != nullptr ? prefix : u"";
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (int i = 0; bytes != nullptr && i < length; ++i) {
    if (asChars) {
      // Widens each byte to one UTF-16 unit.
      line += static_cast<char16_t>(bytes[i]);
    } else {
      // Byte 171 gives 171>>4 = 10 ('A') and 171&15 = 11 ('B'), written as "AB ".
      line += kHex[bytes[i] >> 4];
      line += kHex[bytes[i] & 0x0F];
      line += u' ';
    }
  }
  // The line is passed as an argument to "%s", so its content is never read as a format.
  LOG_DEBUG(u"%s", line.c_str());
}
