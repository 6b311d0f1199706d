#include "Util/UtilDataChnl.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "BaseInfo/BaseInfo.h"
#include "BaseInfo/UzoBufferCopyPtr.h"
#include "MACReaderEx/MACReaderEx.h"
#include "Util/LogHelper.h"
#include "Util/MachineCode.h"
#include "Util/PathUtil.h"
#include "uzo/FileSystem.h"
#include "uzo/UzoLog.h"

namespace {

CDataChnlUtil* g_util = nullptr;

// Bit 0: the room channel is closed; bit 2: the proxy channel is closed.
uint32_t g_closedFlags = 0;
constexpr uint32_t kRoomClosed = 0x1;
constexpr uint32_t kProxyClosed = 0x4;
constexpr uint32_t kAllClosed = 0xFF;

// Fixed values of the session block.
constexpr uint16_t kMachineTag = 9999;
constexpr uint16_t kUserTag16 = 40;
constexpr uint32_t kUserTag32 = 10014;
constexpr uint32_t kSsoStateOk = 1;
constexpr uint32_t kSsoStateOther = 2;

template <class F>
F Resolve(HMODULE module, const char* name) {
  return reinterpret_cast<F>(GetProcAddress(module, name));
}

}  // namespace

CDataChnlUtil* CDataChnlUtil::GetUtil() {
  if (g_util == nullptr) g_util = new CDataChnlUtil();
  return g_util;
}

void CDataChnlUtil::FreeUtil() {
  if (g_util == nullptr) return;
  delete g_util;
  g_util = nullptr;
  g_closedFlags = kAllClosed;
}

CDataChnlUtil::~CDataChnlUtil() { UnLoadDataChnl(); }

void CDataChnlUtil::OpenChnl(EChnlType type) {
  switch (type) {
    case CHNL_ROOM:
      g_closedFlags &= ~kRoomClosed;
      LOG_POINT(u"打开房间通道。");
      break;
    case CHNL_PROXY:
      g_closedFlags &= ~kProxyClosed;
      LOG_POINT(u"打开代理通道。");
      break;
    default:
      g_closedFlags = 0;
      LOG_POINT(u"打开所有通道。");
      break;
  }
}

void CDataChnlUtil::CloseChnl(EChnlType type) {
  switch (type) {
    case CHNL_ROOM:
      g_closedFlags |= kRoomClosed;
      LOG_POINT(u"关闭房间通道。");
      break;
    case CHNL_PROXY:
      g_closedFlags |= kProxyClosed;
      LOG_POINT(u"关闭代理通道。");
      break;
    default:
      g_closedFlags = kAllClosed;
      LOG_POINT(u"关闭所有通道。");
      break;
  }
}

int CDataChnlUtil::IsChnlOpen(EChnlType type) {
  switch (type) {
    case CHNL_ROOM:
      return (g_closedFlags & kRoomClosed) == 0 ? 1 : 0;
    case CHNL_PROXY:
      return (g_closedFlags & kProxyClosed) == 0 ? 1 : 0;
    default:
      return (g_closedFlags & kAllClosed) == 0 ? 1 : 0;
  }
}

void CDataChnlUtil::FreeManager() {
  if (m_freeAll != nullptr) m_freeAll();
}

DataChnl::IDataChnl* CDataChnlUtil::GetRoomDataChnl() {
  if ((g_closedFlags & kRoomClosed) != 0) {
    UzoAssert(u"通道已经关闭，请求RoomChnl.", VORNIC_FILE_W, __LINE__);
    LOG_POINT(u"通道已经关闭，请求RoomChnl");
    return nullptr;
  }
  if (GetFunAddr() == 1) return m_room(1, 1);
  LOG_POINT(u"获取房间通道失败。");
  return nullptr;
}

DataChnl::IDataChnl* CDataChnlUtil::GetProxyDataChnl() {
  if ((g_closedFlags & kProxyClosed) != 0) {
    UzoAssert(u"通道已经关闭，请求ProxyChnl.", VORNIC_FILE_W, __LINE__);
    LOG_POINT(u"通道已经关闭，请求ProxyChnl");
    return nullptr;
  }
  if (GetFunAddr() == 1) return m_proxy(1, 1);
  LOG_POINT(u"获取代理通道失败。");
  return nullptr;
}

int CDataChnlUtil::LoadDataChnl() {
  if (m_session != nullptr && m_room != nullptr && m_proxy != nullptr) {
    UpdateSessionInfo(1);
    return 1;
  }
  return GetFunAddr();
}

void CDataChnlUtil::UnLoadDataChnl() {
  if (m_module != nullptr) FreeLibrary(m_module);
  m_module = nullptr;
  m_room = nullptr;
  m_proxy = nullptr;
  m_session = nullptr;
  m_freeAll = nullptr;
  m_sessionSet = 0;
}

int CDataChnlUtil::GetFunAddr() {
  if (m_room != nullptr && m_proxy != nullptr) return 1;
  // Loaded, but a required export is missing: the module stays as it is
  // until UnLoadDataChnl; loading it again would only stack references.
  if (m_module != nullptr) return 0;

  // Only the library's own folder is ever tried; without it nothing is
  // loaded (an empty folder would make the path one at the root).
  CUzoStringW folder = GetLibraryDir();
  if (folder.IsEmpty()) return 0;
  CUzoStringW path = folder + u"/" + DataChnl::kModuleName;
  // The line names the file that is loaded (the module name under the
  // platform's file-name rule), so that a missing file can be found.
  char16_t file[1024] = {};
  const DWORD length = Win32ModuleFileName(path, file, 1024);
  LOG_POINT(u"DataChnl路径: %s.", length < 1024 ? CUzoStringW(file) : path);
  CUzoStringW pure = Util::FS::ConvertToPureFile(path);
  m_module = LoadLibraryW(pure);
  if (m_module == nullptr) return 0;

  m_room = Resolve<DataChnl::PFN_GetRoomDataChnl>(m_module, DataChnl::kExportGetRoomDataChnl);
  m_proxy = Resolve<DataChnl::PFN_GetProxyDataChnl>(m_module, DataChnl::kExportGetProxyDataChnl);
  m_session = Resolve<DataChnl::PFN_SetSessionInfo>(m_module, DataChnl::kExportSetSessionInfo);
  m_freeAll = Resolve<DataChnl::PFN_FreeAllManager>(m_module, DataChnl::kExportFreeAllManager);
  if (m_room == nullptr || m_proxy == nullptr || m_session == nullptr) return 0;
  return UpdateSessionInfo(1);
}

int CDataChnlUtil::UpdateSessionInfo(int force) {
  if (m_sessionSet == 1 && force == 0) return 1;
  if (m_session == nullptr) {
    UzoAssert(u"设置Session信息,函数未获取到。", VORNIC_FILE_W, __LINE__);
    return 0;
  }
  // The block and its own ticket copies live until the call has returned.
  DataChnl::DataChnlSessionInfo block;
  UzoBufferCopyPtr ticketA;
  UzoBufferCopyPtr ticketB;
  if (GetSTInfo(&block, &ticketA, &ticketB) && GetUserInfo(&block) && GetMachineInfo(&block)) {
    m_session(&block, -1);
    m_sessionSet = 1;
    return 1;
  }
  UzoAssert(u"获取信息失败。", VORNIC_FILE_W, __LINE__);
  return 0;
}

int CDataChnlUtil::GetSTInfo(DataChnl::DataChnlSessionInfo* info, UzoBufferCopyPtr* ticketA,
                             UzoBufferCopyPtr* ticketB) {
  const SSOTicketInfo* sso = GetBaseInfo()->GetSSOTicketInfo();
  if (!sso->IsComplete()) {
    LOG_ASSERT(u"签名信息还未获取到。");
    return 0;
  }
  *ticketA = sso->ticketA;
  *ticketB = sso->ticketB;
  if (ticketA->IsEmpty() || ticketB->IsEmpty()) return 0;  // no memory for the copies
  info->ticketA = ticketA->Get();
  info->ticketB = ticketB->Get();
  info->ssoResult = static_cast<uint32_t>(sso->resultCode);
  info->ssoState = sso->okFlag != 0 ? kSsoStateOk : kSsoStateOther;
  return 1;
}

int CDataChnlUtil::GetUserInfo(DataChnl::DataChnlSessionInfo* info) {
  const UserInfo* user = GetBaseInfo()->GetUserInfo();
  if (!user->IsComplete()) return 0;
  info->userIdLow = static_cast<uint32_t>(user->userId);
  info->userIdHigh = static_cast<uint32_t>(user->userId >> 32);
  info->gameId = user->gameId;
  info->userValue = user->userValue;
  info->userTag32 = kUserTag32;
  info->userTag16 = kUserTag16;
  return 1;
}

int CDataChnlUtil::GetMachineInfo(DataChnl::DataChnlSessionInfo* info) {
  info->machineCode = GetMachineCode();
  info->machineTag = kMachineTag;
  return 1;
}

CUzoStringA CDataChnlUtil::GetMachineCode() {
  // A reader that fails leaves its part empty.
  CUzoStringA cpu, disk, net;
  GetCpuID(&cpu);
  GetDiskSerial(&disk);
  GetMacAddress(&net);
  return MakeMachineCode(cpu, disk, net);
}

int CDataChnlUtil::GetCpuID(CUzoStringA* part) {
#if defined(__x86_64__) || defined(__i386__)
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(0, &eax, &ebx, &ecx, &edx) == 0) return 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return 0;
  part->Format("%08X", static_cast<uint32_t>(edx));
  return 1;
#else
  (void)part;
  return 0;
#endif
}

int CDataChnlUtil::GetDiskSerial(CUzoStringA* part) {
  *part = CHardDiskSerialReader::GetPhysicsSerial();
  return part->IsEmpty() ? 0 : 1;
}

int CDataChnlUtil::GetMacAddress(CUzoStringA* part) {
  CMACReaderEx reader;
  if (!reader.GetMac(CMACReaderEx::kMethodAny, 0)) return 0;
  // Read twice on purpose: the network part is made only when two reads in a
  // row succeed, and from the list the second one left; a failure of either
  // leaves the part empty.
  if (!reader.GetMac(CMACReaderEx::kMethodAny, 0)) return 0;
  const std::vector<MACAdapterInfo>& list = reader.GetAdapterList();
  if (list.empty()) return 0;
  *part = FormatMacPart(list[0].mac);
  return 1;
}
