#include "AppBase/IPCDataChnl.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "Util/LogHelper.h"
#include "Util/MemStream.h"

namespace {

constexpr char16_t kShareMemName[] = u"RozedEVUShareMemV01";
constexpr char16_t kWndClass[] = u"IPCMsgWndClass";
constexpr char16_t kWndProp[] = u"IPCMsgWndObjt";

// Offsets of the shared header; the block table follows the extension area
// of E bytes at offset 10.
constexpr DWORD kHeadProcId = 0;
constexpr DWORD kHeadWnd = 4;
constexpr DWORD kHeadExtLength = 8;
constexpr DWORD kHeadFixed = 10;
// Block count (2 bytes) and used bytes (4 bytes) behind the extension area.
constexpr DWORD kTableHead = 6;

std::atomic<IIPCDataChnl*> g_testChnl{nullptr};

// The largest send buffer kept for the next send.
constexpr size_t kKeptSendBuffer = 64u << 10;

// Shared memory and message heads are little-endian, written byte by byte.
uint16_t LoadLE16(const BYTE* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t LoadLE32(const BYTE* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
void StoreLE16(BYTE* p, uint16_t v) {
  p[0] = static_cast<BYTE>(v);
  p[1] = static_cast<BYTE>(v >> 8);
}
void StoreLE32(BYTE* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}

// A window handle carries the id of its process in its high 22 bits.
DWORD WindowProcessId(HWND hwnd) { return hwnd >> 10; }

std::u16string Wide(const std::string& utf8) {
  std::u16string out;
  CMemStream::Utf8ToWide(utf8.data(), static_cast<int>(utf8.size()), out);
  return out;
}

// One block as the shared table lists it.
struct TableBlock {
  std::string name;
  DWORD dataOffset;  // from the start of the mapping
  DWORD size;
};

// The block table of a mapping of kShareMemSize bytes, read only after each
// field was found to lie inside the mapping.
struct BlockTable {
  DWORD countOffset = 0;  // 10 + E
  DWORD used = 0;
  WORD count = 0;
  std::vector<TableBlock> blocks;
};

// False when the table does not fit: its used bytes reach past the mapping,
// a block reaches past the used bytes, or a name has no zero byte in its
// field. Nothing outside the mapping is read.
bool ReadBlockTable(const BYTE* view, BlockTable& table) {
  const DWORD size = CIPCDataChnl::kShareMemSize;
  const uint64_t countOffset = kHeadFixed + static_cast<uint64_t>(LoadLE16(view + kHeadExtLength));
  const uint64_t first = countOffset + kTableHead;
  if (first > size) return false;
  table.countOffset = static_cast<DWORD>(countOffset);
  table.count = LoadLE16(view + countOffset);
  table.used = LoadLE32(view + countOffset + 2);
  const uint64_t end = first + table.used;
  if (end > size) return false;
  uint64_t at = first;
  for (uint32_t i = 0; i < table.count; ++i) {
    if (at + CIPCDataChnl::kBlockHeadSize > end) return false;
    const BYTE* head = view + at;
    const DWORD dataSize = LoadLE32(head + CIPCDataChnl::kBlockNameField);
    const uint64_t dataOffset = at + CIPCDataChnl::kBlockHeadSize;
    if (dataSize > end - dataOffset) return false;
    const void* zero = std::memchr(head, 0, CIPCDataChnl::kBlockNameField);
    if (zero == nullptr) return false;
    table.blocks.push_back({std::string(reinterpret_cast<const char*>(head), static_cast<const BYTE*>(zero) - head),
                            static_cast<DWORD>(dataOffset), dataSize});
    at = dataOffset + dataSize;
  }
  // The used bytes are exactly the listed blocks: slack behind them would
  // hide the next block added there from every reader.
  return at == end;
}

// Blocks of one table read that are logged one by one; a longer table is
// summed up by its count alone, so that a peer's table cannot flood the log.
constexpr size_t kLoggedBlocks = 32;

}  // namespace

IIPCDataChnl* GetIPCDataChnl() {
  if (IIPCDataChnl* set = g_testChnl.load()) return set;
  static CIPCDataChnl* const instance = new CIPCDataChnl();
  return instance;
}

IIPCDataChnl* SetIPCDataChnlForTesting(IIPCDataChnl* chnl) { return g_testChnl.exchange(chnl); }

CIPCDataChnl::ShareMemBlock::ShareMemBlock(std::string n, BYTE* data, DWORD size, IShareMemSink* s)
    : name(std::move(n)), stream(data, static_cast<int>(size)), sink(s) {}

CIPCDataChnl::~CIPCDataChnl() {
  // The window must not outlive the object it points to.
  if (m_hMsgWnd != 0 || m_pShareMem != nullptr) CloseIPC();
}

void CIPCDataChnl::AddSink(IIPCDataSink* sink) { m_sinks.AddUnique(sink); }

void CIPCDataChnl::RemoveSink(IIPCDataSink* sink) { m_sinks.Remove(sink); }

// ---- opening and closing ---------------------------------------------------

BOOL CIPCDataChnl::OpenIPC(BOOL create) {
  if (!CreateMsgWnd()) return FALSE;
  if (!CreateShareMem(create)) return FALSE;
  const HWND server = LoadLE32(m_pShareMem + kHeadWnd);
  if (server != 0 && IsWindow(server)) {
    m_bServer = FALSE;
    Connect();
    LOG_POINT(u"打开共享内存成功: %u.", reinterpret_cast<uintptr_t>(m_pShareMem));
  } else {
    m_bServer = TRUE;
    const DWORD pid = GetCurrentProcessId();
    StoreLE32(m_pShareMem + kHeadProcId, pid);
    StoreLE32(m_pShareMem + kHeadWnd, m_hMsgWnd);
    StoreLE16(m_pShareMem + kHeadExtLength, 0);
    LOG_POINT(u"创建共享内存成，写入自己的信息到共享内存, HWND: %u, ProcID: %u.", m_hMsgWnd, pid);
  }
  return TRUE;
}

BOOL CIPCDataChnl::CreateMsgWnd() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(WNDCLASSEXW);
  wc.lpfnWndProc = &CIPCDataChnl::IPCMsgWndProc;
  wc.lpszClassName = kWndClass;
  if (RegisterClassExW(&wc) == 0) {
    LOG_POINT(u"Register class fail: %u.", GetLastError());
    return FALSE;
  }
  const HWND hwnd = CreateWindowExW(0, kWndClass, kWndClass, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  if (hwnd == 0) {
    const DWORD error = GetLastError();
    // Left registered, the class would make every later OpenIPC fail.
    UnregisterClassW(kWndClass, nullptr);
    LOG_POINT(u"Create window fail: %u.", error);
    return FALSE;
  }
  ShowWindow(hwnd, SW_HIDE);
  m_hMsgWnd = hwnd;
  SetPropW(hwnd, kWndProp, this);
  return TRUE;
}

BOOL CIPCDataChnl::CreateShareMem(BOOL create) {
  bool created = false;
  HANDLE mapping = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, kShareMemName);
  if (mapping == nullptr && create) {
    mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kShareMemSize, kShareMemName);
    created = mapping != nullptr && GetLastError() != ERROR_ALREADY_EXISTS;
  }
  if (mapping == nullptr) {
    LOG_POINT(u"创建共享内存失败.");
    return FALSE;
  }
  void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, kShareMemSize);
  if (view == nullptr) {
    LOG_POINT(u"创建共享内存失败：%d.", GetLastError());
    CloseHandle(mapping);
    return FALSE;
  }
  m_hShareMem = mapping;
  m_pShareMem = static_cast<BYTE*>(view);
  if (created) {
    std::memset(m_pShareMem, 0, kShareMemSize);
    LOG_POINT(u"创建共享内存成功, pMemory: %u, HWND: %u.", reinterpret_cast<uintptr_t>(m_pShareMem), m_hMsgWnd);
  } else {
    LOG_POINT(u"打开共享内存成功, pMemory: %u, HWND: %u.", reinterpret_cast<uintptr_t>(m_pShareMem), m_hMsgWnd);
  }
  return TRUE;
}

void CIPCDataChnl::Connect() {
  if (m_pShareMem == nullptr || !ShareMemIntact()) return;
  const DWORD pid = LoadLE32(m_pShareMem + kHeadProcId);
  const HWND server = LoadLE32(m_pShareMem + kHeadWnd);
  if (server == 0 || !IsWindow(server)) {
    SetTimer(m_hMsgWnd, kConnectTimer, kConnectPeriodMs, nullptr);
    return;
  }
  m_cIPCList.assign(1, IPCItem{pid, server});
  KillTimer(m_hMsgWnd, kConnectTimer);
  SendData(kCmdHello, nullptr, 0);
  ReadMemBlock();
  LOG_POINT(u"[多线程]IPC连接成功, ProcID: %u, HWND: %u. %u", pid, server, GetCurrentThreadId());
}

void CIPCDataChnl::CloseIPC() {
  m_pendingRemovals.clear();
  m_pendingAdditions.clear();
  DoCloseIPC();
}

void CIPCDataChnl::DoCloseIPC() {
  ClearBlocks();
  SendBye();
  DestroyMsgWnd();
  CloseShareMem();
}

void CIPCDataChnl::SendBye() { SendData(kCmdBye, nullptr, 0); }

void CIPCDataChnl::DestroyMsgWnd() {
  if (m_hMsgWnd != 0 && IsWindow(m_hMsgWnd)) {
    KillTimer(m_hMsgWnd, kConnectTimer);
    DestroyWindow(m_hMsgWnd);
  }
  m_hMsgWnd = 0;
  UnregisterClassW(kWndClass, nullptr);
}

void CIPCDataChnl::CloseShareMem() {
  if (m_hShareMem == nullptr) return;
  UnmapViewOfFile(m_pShareMem);
  CloseHandle(m_hShareMem);
  m_pShareMem = nullptr;
  m_hShareMem = nullptr;
}

// ---- sending ------------------------------------------------------------------

void CIPCDataChnl::ApplyPeerChanges() {
  for (DWORD pid : m_pendingRemovals) {
    m_cIPCList.erase(
        std::remove_if(m_cIPCList.begin(), m_cIPCList.end(), [pid](const IPCItem& p) { return p.dwProcID == pid; }),
        m_cIPCList.end());
  }
  m_pendingRemovals.clear();
  for (const IPCItem& added : m_pendingAdditions) {
    auto listed = std::find_if(m_cIPCList.begin(), m_cIPCList.end(),
                               [&](const IPCItem& p) { return p.dwProcID == added.dwProcID; });
    // A process is listed once, with the window it said hello from last.
    if (listed != m_cIPCList.end()) {
      listed->hMsgWnd = added.hMsgWnd;
    } else {
      m_cIPCList.push_back(added);
    }
  }
  m_pendingAdditions.clear();
}

void CIPCDataChnl::ErasePeer(const IPCItem& peer) {
  auto it = std::find(m_cIPCList.begin(), m_cIPCList.end(), peer);
  if (it != m_cIPCList.end()) m_cIPCList.erase(it);
}

BOOL CIPCDataChnl::SendData(WORD command, const void* data, DWORD length) {
  ApplyPeerChanges();
  LOG_DEBUG(u"多线程 CIPCDataChnl::SendData CmdID(%u) m_hMsgWnd(%u) (%u) %u", static_cast<DWORD>(command), m_hMsgWnd,
            static_cast<DWORD>(m_cIPCList.size()), GetCurrentThreadId());
  if (m_hMsgWnd == 0 || !IsWindow(m_hMsgWnd) || m_cIPCList.empty()) return FALSE;

  const DWORD payload = data != nullptr ? length : 0;
  if (payload > kMaxMessageSize - kMessageHeadSize) {
    LOG_POINT(u"SendData, data too large: %u.", payload);
    return FALSE;
  }
  // The message is built in a buffer kept for the next send; a send made
  // while this one waits for a peer (commands of other processes are served
  // meanwhile) builds its own.
  auto lease = m_sendBuffer.Take();
  std::vector<BYTE>& message = lease.Get();
  message.resize(kMessageHeadSize + payload);
  StoreLE32(message.data(), GetCurrentProcessId());
  StoreLE32(message.data() + 4, m_hMsgWnd);
  if (payload > 0) std::memcpy(message.data() + kMessageHeadSize, data, payload);

  // The walk goes over a copy: while a peer is waited for, commands of other
  // processes run here and may send in turn (and so change the list).
  const std::vector<IPCItem> walk = m_cIPCList;
  std::vector<HWND> reached;
  int delivered = 0;
  for (const IPCItem& peer : walk) {
    if (m_hMsgWnd == 0) break;  // closed by a command handled meanwhile
    if (!IsWindow(peer.hMsgWnd) || peer.hMsgWnd == m_hMsgWnd) {
      ErasePeer(peer);
      LOG_DEBUG(u"[多线程]m_cIPCList.erase(pItem) %u", GetCurrentThreadId());
      continue;
    }
    if (std::find(reached.begin(), reached.end(), peer.hMsgWnd) != reached.end()) continue;
    reached.push_back(peer.hMsgWnd);
    LOG_DEBUG(u"多线程 IPCMsgNotify hMsgWnd(%u) %u", peer.hMsgWnd, GetCurrentThreadId());
    if (IPCMsgNotify(peer.hMsgWnd, command, message)) ++delivered;
  }
  // A large message is not kept: most are a frame of a few hundred bytes.
  if (lease.IsKept() && message.capacity() > kKeptSendBuffer) std::vector<BYTE>().swap(message);
  if (m_cIPCList.empty() && !m_bServer) Connect();
  return delivered >= 1 ? TRUE : FALSE;
}

BOOL CIPCDataChnl::IPCMsgNotify(HWND peer, WORD command, const std::vector<BYTE>& message) {
  if (peer == m_hMsgWnd) {
    LOG_ASSERT(u"错误，发送IPC消息到自己窗口。");
    return FALSE;
  }
  COPYDATASTRUCT cds;
  cds.dwData = command;
  cds.cbData = static_cast<DWORD>(message.size());
  cds.lpData = const_cast<BYTE*>(message.data());
  DWORD_PTR result = 0;
  if (SendMessageTimeoutW(peer, WM_COPYDATA, static_cast<WPARAM>(m_hMsgWnd), reinterpret_cast<LPARAM>(&cds),
                          SMTO_NORMAL, kSendTimeoutMs, &result) == 0) {
    LOG_POINT(u"发送IPC消息超时： %d.", GetLastError());
    return FALSE;
  }
  return TRUE;
}

// ---- receiving ----------------------------------------------------------------

LRESULT CALLBACK CIPCDataChnl::IPCMsgWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCDESTROY) {
    RemovePropW(hwnd, kWndProp);
  } else if (auto* self = static_cast<CIPCDataChnl*>(GetPropW(hwnd, kWndProp))) {
    self->OnWndMsg(message, wParam, lParam);
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

void CIPCDataChnl::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COPYDATA) {
    OnIPCMsg(wParam, reinterpret_cast<const COPYDATASTRUCT*>(lParam));
  } else if (message == WM_TIMER) {
    OnTimer(static_cast<UINT_PTR>(wParam));
  }
}

void CIPCDataChnl::OnTimer(UINT_PTR id) {
  if (id == kConnectTimer) Connect();
}

void CIPCDataChnl::OnIPCMsg(WPARAM sender, const COPYDATASTRUCT* data) {
  if (data == nullptr || data->cbData < kMessageHeadSize || data->lpData == nullptr) {
    LOG_ASSERT(u"IPC消息，数据太少。");
    return;
  }
  const auto* bytes = static_cast<const BYTE*>(data->lpData);
  const IPCItem head{LoadLE32(bytes), LoadLE32(bytes + 4)};
  const ULONG_PTR command = data->dwData;
  LOG_DEBUG(u"多线程 CIPCDataChnl::OnIPCMsg ProcID(%u) hMsgWnd(%u) dwData(%u) %u", head.dwProcID, head.hMsgWnd, command,
            GetCurrentThreadId());
  // The sending window is vouched for by the platform (it belongs to the
  // process at the other end); the head must name that window and its
  // process, or a peer could speak for another.
  if (head.hMsgWnd == 0 || static_cast<WPARAM>(head.hMsgWnd) != sender ||
      WindowProcessId(head.hMsgWnd) != head.dwProcID) {
    LOG_POINT(u"IPC message dropped, its head does not name its sender: %u - %u.", head.dwProcID, head.hMsgWnd);
    return;
  }
  const DWORD payloadLength = data->cbData - kMessageHeadSize;
  const BYTE* payload = payloadLength > 0 ? bytes + kMessageHeadSize : nullptr;

  if (command == kCmdHello) {
    const bool listed =
        std::find(m_cIPCList.begin(), m_cIPCList.end(), head) != m_cIPCList.end() &&
        std::find(m_pendingRemovals.begin(), m_pendingRemovals.end(), head.dwProcID) == m_pendingRemovals.end();
    if (listed) return;
    auto pending = std::find_if(m_pendingAdditions.begin(), m_pendingAdditions.end(),
                                [&](const IPCItem& p) { return p.dwProcID == head.dwProcID; });
    if (pending != m_pendingAdditions.end()) {
      if (pending->hMsgWnd == head.hMsgWnd) return;
      pending->hMsgWnd = head.hMsgWnd;
    } else {
      m_pendingAdditions.push_back(head);
    }
    LOG_POINT(u"IPC连接成功: %u - %u. %u", head.dwProcID, head.hMsgWnd, GetCurrentThreadId());
  } else if (command == kCmdBye) {
    // A hello not yet applied is withdrawn with its process.
    m_pendingAdditions.erase(std::remove_if(m_pendingAdditions.begin(), m_pendingAdditions.end(),
                                            [&](const IPCItem& p) { return p.dwProcID == head.dwProcID; }),
                             m_pendingAdditions.end());
    const bool listed = std::any_of(m_cIPCList.begin(), m_cIPCList.end(),
                                    [&](const IPCItem& p) { return p.dwProcID == head.dwProcID; });
    if (!listed) {
      LOG_POINT(u"IPC关闭: %u - %u.", head.dwProcID, head.hMsgWnd);
    } else if (std::find(m_pendingRemovals.begin(), m_pendingRemovals.end(), head.dwProcID) ==
               m_pendingRemovals.end()) {
      m_pendingRemovals.push_back(head.dwProcID);
    }
  } else if (command == kCmdTableChanged || command == kCmdBlockUpdated) {
    OnShareMsg(command, payload, payloadLength);
    LOG_POINT(u"IPC内存通知: %u - %u, 命令字: %u.", head.dwProcID, head.hMsgWnd, command);
  } else {
    // A sink may remove sinks; one removed before its turn is not called.
    m_sinks.ForEach([&](IIPCDataSink* sink) {
      sink->OnIPCRecv(static_cast<WORD>(command), payload, payloadLength);
    });
  }
}

void CIPCDataChnl::OnShareMsg(ULONG_PTR command, const BYTE* payload, DWORD length) {
  if (command == kCmdTableChanged) {
    ReadMemBlock();
    return;
  }
  if (payload == nullptr || length < 1) {
    LOG_POINT(u"ShareMsg, 共享名为空。");
    return;
  }
  // A name longer than the name field can hold names no block; it is not
  // copied.
  if (length < kBlockNameField) {
    auto it = m_blocks.find(std::string(reinterpret_cast<const char*>(payload), length));
    if (it != m_blocks.end() && it->second->sink != nullptr) {
      const std::u16string name = Wide(it->first);
      it->second->sink->OnShareMsg(name.c_str());
      return;
    }
  }
  LOG_POINT(u"ShareMsg, 共享没有找到，重新读取共享信息。");
  ReadMemBlock();
}

// ---- blocks -------------------------------------------------------------------

BYTE* CIPCDataChnl::GetShareHead() const {
  if (m_pShareMem == nullptr) return nullptr;
  // E is a 16-bit count, so the block count always lies inside the mapping.
  return m_pShareMem + kHeadFixed + LoadLE16(m_pShareMem + kHeadExtLength);
}

std::vector<std::string> CIPCDataChnl::GetBlockNamesForTesting() const {
  std::vector<std::string> names;
  for (const auto& entry : m_blocks) names.push_back(entry.first);
  return names;
}

void CIPCDataChnl::ClearBlocks() { m_blocks.clear(); }

BOOL CIPCDataChnl::ShareMemIntact() {
  if (m_pShareMem == nullptr) return FALSE;
  ULONGLONG size = 0;
  if (Win32GetMappingSize(m_hShareMem, &size) && size >= kShareMemSize) return TRUE;
  // Reading the view now would fault: the mapping is given up, and the
  // channel goes on as one without shared memory.
  LOG_POINT(u"Share memory was cut to %u bytes by another process, it is closed.", static_cast<DWORD>(size));
  ClearBlocks();
  CloseShareMem();
  return FALSE;
}

void CIPCDataChnl::ReadMemBlock() {
  ClearBlocks();
  if (m_pShareMem == nullptr || !ShareMemIntact()) {
    LOG_POINT(u"Read memory block, share memory is NULL.");
    return;
  }
  if (GetShareHead() == nullptr) {
    LOG_POINT(u"Read memory block, get share memory head fail.");
    return;
  }
  BlockTable table;
  if (!ReadBlockTable(m_pShareMem, table)) {
    LOG_POINT(u"Read memory block, block table does not fit the share memory.");
    return;
  }
  for (size_t i = 0; i < table.blocks.size(); ++i) {
    const TableBlock& block = table.blocks[i];
    std::unique_ptr<ShareMemBlock>& view = m_blocks[block.name];
    BYTE* bytes = m_pShareMem + block.dataOffset;
    if (!view) {
      view = std::make_unique<ShareMemBlock>(block.name, bytes, block.size, nullptr);
    } else {
      view->stream.Attach(bytes, static_cast<int>(block.size));
    }
    if (i < kLoggedBlocks) LOG_POINT(u"读取共享内存信息成功, Name: %s, Length: %d.", Wide(block.name).c_str(), block.size);
  }
  LOG_POINT(u"读取共享内存块信息，内存块: %d.", static_cast<int>(table.count));
}

BOOL CIPCDataChnl::NewShareMem(const char16_t* name, DWORD size, IShareMemSink* sink) {
  if (name == nullptr) {
    LOG_ASSERT(u"Share name is NULL.");
    return FALSE;
  }
  std::string utf8;
  CMemStream::WideToUtf8(name, utf8);
  auto known = m_blocks.find(utf8);
  if (known != m_blocks.end()) {
    LOG_DEBUG(u"[IPC] 需要创建的共享内存已经存在: %s.", name);
    known->second->sink = sink;
    return TRUE;
  }
  if (m_pShareMem == nullptr || !ShareMemIntact()) {
    LOG_POINT(u"NewShareMem, 共享内存还没有创建。");
    return FALSE;
  }
  if (GetShareHead() == nullptr) {
    LOG_POINT(u"NewShareMem, Share Head is NULL。");
    return FALSE;
  }
  // The name field keeps a zero byte behind the name.
  if (utf8.size() >= kBlockNameField) {
    LOG_POINT(u"NewShareMem, share name too long: %s.", name);
    return FALSE;
  }
  BlockTable table;
  if (!ReadBlockTable(m_pShareMem, table)) {
    LOG_POINT(u"NewShareMem, block table does not fit the share memory.");
    return FALSE;
  }
  // Blocks are placed behind the used bytes, which hold every listed block.
  const uint64_t start = static_cast<uint64_t>(table.countOffset) + kTableHead + table.used;
  if (start + kBlockHeadSize + size > kShareMemSize || table.count == 0xFFFF) {
    LOG_POINT(u"NewShareMem, 没有内存可以写入。");
    return FALSE;
  }
  BYTE* block = m_pShareMem + start;
  StoreLE32(block + kBlockNameField, size);
  std::memset(block, 0, kBlockNameField);
  std::memcpy(block, utf8.data(), utf8.size());
  m_blocks[utf8] = std::make_unique<ShareMemBlock>(utf8, block + kBlockHeadSize, size, sink);
  const DWORD used = table.used + kBlockHeadSize + size;
  StoreLE32(m_pShareMem + table.countOffset + 2, used);
  StoreLE16(m_pShareMem + table.countOffset, static_cast<uint16_t>(table.count + 1));
  LOG_POINT(u"创建一个新的内存块, Name: %s, size: %d, offset: %d.", name, size, used);
  SendData(kCmdTableChanged, nullptr, 0);
  return TRUE;
}

CMemStream* CIPCDataChnl::BeginUpdate(const char16_t* name) {
  if (name == nullptr) {
    LOG_ASSERT(u"无效的数据块名！");
    return nullptr;
  }
  std::string utf8;
  CMemStream::WideToUtf8(name, utf8);
  auto it = m_blocks.find(utf8);
  if (it == m_blocks.end() || !ShareMemIntact()) return nullptr;
  CMemStream& stream = it->second->stream;
  stream.SetLength(stream.GetCapacity());
  return &stream;
}

void CIPCDataChnl::EndUpdate(const char16_t* name, BOOL notify) {
  if (!notify || name == nullptr) return;
  std::string utf8;
  CMemStream::WideToUtf8(name, utf8);
  SendData(kCmdBlockUpdated, utf8.data(), static_cast<DWORD>(utf8.size()));
}
