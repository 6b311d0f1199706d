#include "AppBase/IPCDataChnl.h"

#include <algorithm>
#include <atomic>
#include <string>

#include "Util/LogHelper.h"
#include "Util/MemStream.h"

namespace {

constexpr WORD kCmdBlockUpdated = 4;

std::atomic<IIPCDataChnl*> g_testChnl{nullptr};

}  // namespace

IIPCDataChnl* GetIPCDataChnl() {
  if (IIPCDataChnl* set = g_testChnl.load()) return set;
  static CIPCDataChnl* const instance = new CIPCDataChnl();
  return instance;
}

IIPCDataChnl* SetIPCDataChnlForTesting(IIPCDataChnl* chnl) { return g_testChnl.exchange(chnl); }

void CIPCDataChnl::AddSink(IIPCDataSink* sink) {
  if (sink == nullptr) return;
  if (std::find(m_sinks.begin(), m_sinks.end(), sink) != m_sinks.end()) return;
  m_sinks.push_back(sink);
}

void CIPCDataChnl::RemoveSink(IIPCDataSink* sink) {
  m_sinks.erase(std::remove(m_sinks.begin(), m_sinks.end(), sink), m_sinks.end());
}

BOOL CIPCDataChnl::SendData(WORD command, const void* data, DWORD length) {
  const DWORD peers = 0;
  LOG_DEBUG(u"多线程 CIPCDataChnl::SendData CmdID(%u) m_hMsgWnd(%u) (%u) %u", static_cast<DWORD>(command),
            m_hMsgWnd, peers, GetCurrentThreadId());
  // Without a window there is no peer to send to.
  return FALSE;
}

BOOL CIPCDataChnl::NewShareMem(const char16_t* name, DWORD size, IShareMemSink* sink) {
  if (name == nullptr) {
    LOG_ASSERT(u"Share name is NULL.");
    return FALSE;
  }
  // No block is known while the shared memory is not mapped.
  LOG_POINT(u"NewShareMem, 共享内存还没有创建。");
  return FALSE;
}

CMemStream* CIPCDataChnl::BeginUpdate(const char16_t* name) {
  if (name == nullptr) {
    LOG_ASSERT(u"无效的数据块名！");
    return nullptr;
  }
  return nullptr;
}

void CIPCDataChnl::EndUpdate(const char16_t* name, BOOL notify) {
  if (!notify || name == nullptr) return;
  std::string utf8;
  CMemStream::WideToUtf8(name, utf8);
  SendData(kCmdBlockUpdated, utf8.data(), static_cast<DWORD>(utf8.size()));
}
