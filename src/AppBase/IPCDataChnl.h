// The inter-process channel as the message center and the service center
// use it: commands carried to the cooperating processes, and named blocks of
// shared memory that every process can read and write.
//
// IIPCDataChnl is what a center may call; GetIPCDataChnl gives the process's
// channel. The process's own channel, CIPCDataChnl, is created on the first
// call and never destroyed.
//
// Guarantees of every channel:
// - A sink is in the sink list at most once; adding a listed sink does
//   nothing, removal is by identity. Every sink receives every command that
//   the channel does not handle itself (commands 1 to 4 are its own), in
//   list order; a sink picks the commands it serves.
// - SendData returns TRUE only when at least one peer received the command.
// - A block name is at most 15 UTF-8 bytes. BeginUpdate gives the block's
//   stream, which wraps exactly the block's data bytes, with its length set
//   to the block size and its position where its last user left it; the
//   stream belongs to the channel and stays valid only until the next call
//   into the channel (a send may re-read the block table), so callers look
//   it up again after SendData.
//
// Not guaranteed: the channel takes no lock; it is used on one thread, the
// thread that runs its window's message loop.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AppBase/WalkSafeList.h"
#include "Util/MemStream.h"
#include "Util/ReusedBuffer.h"
#include "win32/win32.h"

// Receives the commands of other processes. data is null when the command
// carries no payload, and length is then 0.
class IIPCDataSink {
 public:
  virtual void OnIPCRecv(WORD command, const void* data, DWORD length) = 0;

 protected:
  virtual ~IIPCDataSink() = default;
};

// Told when a peer announces that the named block was updated.
class IShareMemSink {
 public:
  virtual void OnShareMsg(const char16_t* name) = 0;

 protected:
  virtual ~IShareMemSink() = default;
};

class IIPCDataChnl {
 public:
  virtual ~IIPCDataChnl() = default;

  // Null sinks are ignored.
  virtual void AddSink(IIPCDataSink* sink) = 0;
  virtual void RemoveSink(IIPCDataSink* sink) = 0;

  // Sends the command with its payload (none when data is null or length
  // is 0) to every live peer.
  virtual BOOL SendData(WORD command, const void* data, DWORD length) = 0;

  // Adds a block of size data bytes to the shared block table, or, when this
  // process already knows the name, only sets the block's sink (null
  // included). FALSE when the block cannot be created.
  virtual BOOL NewShareMem(const char16_t* name, DWORD size, IShareMemSink* sink) = 0;
  // The block's stream, or null when the name is null or names no block.
  virtual CMemStream* BeginUpdate(const char16_t* name) = 0;
  // Closes an update; with notify set, tells the peers that the block changed
  // (command 4 with the name).
  virtual void EndUpdate(const char16_t* name, BOOL notify) = 0;
};

// The process's own channel, CIPCDataChnl: one hidden message-only window of
// class "IPCMsgWndClass" per process that carries commands as WM_COPYDATA,
// and the named shared memory "RozedEVUShareMemV01" (5 MiB) that holds a
// header naming the server process and the table of named blocks.
//
// The first process to open the channel while no live server window is
// recorded in the header becomes the server; every later one is a client
// that says hello to the server and reads the block table. A client whose
// server has gone retries every second (timer 1 of its window) until a new
// server is recorded, and then says hello to it.
//
// Guarantees beyond those of every channel:
// - Closed (never opened, or after CloseIPC): SendData debug-logs the send
//   and returns FALSE after applying queued peer changes; NewShareMem logs
//   "NewShareMem, 共享内存还没有创建。" and fails; BeginUpdate finds no block.
// - Hellos and byes received only queue their change; it takes effect at the
//   start of the next SendData, so a send in progress never sees its peer
//   list change. A process is listed once: a second hello changes nothing, a
//   hello from a process that reopened its channel replaces its window, and
//   one send reaches each window at most once.
// - A received command whose head does not name the window that sent it
//   (wParam), or whose head window does not belong to the head's process, is
//   dropped. The platform layer has already checked that the sending window
//   belongs to the process at the other end of the connection and to this
//   user, so a peer is always the process it claims to be.
// - Everything read from the shared memory comes from other processes and is
//   checked against the mapping first: a block table whose extension area,
//   used bytes, block count, block sizes or names do not fit is not used at
//   all (no block is known), and nothing is ever read or written outside the
//   5,242,880 bytes. The blocks must fill the used bytes exactly. A block
//   name has at most 15 UTF-8 bytes; a longer one is refused.
// - The object's size is checked before the mapping is read (a table read,
//   a new block, BeginUpdate, a connect): when another process has shrunk
//   it, the channel gives up its mapping instead of faulting on it, and goes
//   on as one whose shared memory is not there.
// - A table read logs its first 32 blocks one by one, then their count.
// - A payload larger than a window message can carry is refused before
//   anything is allocated.
//
// Not guaranteed: the shared memory has no lock; processes take turns by the
// command protocol. A send waits for each peer up to 500 ms, and while it
// waits the commands that other processes send to this process are handled
// (so a re-read of the block table may replace the block views). Destroying
// an open channel closes it. A process that shrinks the object between the
// size check and a read, or while a caller holds a block's stream, can
// still make that read fault.
class CIPCDataChnl : public IIPCDataChnl {
 public:
  static constexpr WORD kCmdHello = 1;
  static constexpr WORD kCmdBye = 2;
  static constexpr WORD kCmdTableChanged = 3;
  static constexpr WORD kCmdBlockUpdated = 4;
  static constexpr DWORD kShareMemSize = 0x500000;
  static constexpr DWORD kMessageHeadSize = 8;
  // The largest window message between processes, head included.
  static constexpr DWORD kMaxMessageSize = 8u << 20;
  static constexpr DWORD kBlockNameField = 16;
  static constexpr DWORD kBlockHeadSize = 20;
  static constexpr UINT kConnectTimer = 1;
  static constexpr UINT kConnectPeriodMs = 1000;
  static constexpr UINT kSendTimeoutMs = 500;

  // One peer: its process and its channel window.
  struct IPCItem {
    DWORD dwProcID;
    HWND hMsgWnd;
    bool operator==(const IPCItem& o) const { return dwProcID == o.dwProcID && hMsgWnd == o.hMsgWnd; }
  };

  CIPCDataChnl() = default;
  ~CIPCDataChnl() override;

  CIPCDataChnl(const CIPCDataChnl&) = delete;
  CIPCDataChnl& operator=(const CIPCDataChnl&) = delete;

  // Creates the window, opens (with create, also creates) the shared memory
  // and makes this process server or client. TRUE on success. When the
  // shared memory cannot be had, the window stays until CloseIPC.
  BOOL OpenIPC(BOOL create);
  // Drops queued peer changes and the block views, says bye to the peers,
  // destroys the window and unmaps the shared memory. The peer list and the
  // server flag stay; the shared header is not changed.
  void CloseIPC();

  void AddSink(IIPCDataSink* sink) override;
  void RemoveSink(IIPCDataSink* sink) override;
  BOOL SendData(WORD command, const void* data, DWORD length) override;
  BOOL NewShareMem(const char16_t* name, DWORD size, IShareMemSink* sink) override;
  CMemStream* BeginUpdate(const char16_t* name) override;
  void EndUpdate(const char16_t* name, BOOL notify) override;

  // Rebuilds the block views from the shared table; no view keeps a sink.
  void ReadMemBlock();
  // The address of the block count (behind the header's extension area), or
  // null without a mapping.
  BYTE* GetShareHead() const;

  // For tests, benchmarks and fuzz targets only: the channel's state as it
  // stands. The mapped shared memory, or null while closed.
  BYTE* GetShareMemForTesting() const { return m_pShareMem; }
  std::vector<IIPCDataSink*> GetSinksForTesting() const { return m_sinks.Items(); }
  const std::vector<IPCItem>& GetPeersForTesting() const { return m_cIPCList; }
  BOOL IsServerForTesting() const { return m_bServer; }
  HWND GetMsgHwndForTesting() const { return m_hMsgWnd; }
  // The names of the blocks this process has a view of, in name order.
  std::vector<std::string> GetBlockNamesForTesting() const;

 private:
  // The local view of one block: it does not own the block's bytes.
  struct ShareMemBlock {
    std::string name;
    CMemStream stream;
    IShareMemSink* sink = nullptr;
    ShareMemBlock(std::string n, BYTE* data, DWORD size, IShareMemSink* s);
  };

  static LRESULT CALLBACK IPCMsgWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

  BOOL CreateMsgWnd();
  void DestroyMsgWnd();
  BOOL CreateShareMem(BOOL create);
  void CloseShareMem();
  // FALSE, after giving up the mapping, when the object is no longer whole.
  BOOL ShareMemIntact();
  void Connect();
  void SendBye();
  void DoCloseIPC();
  void ClearBlocks();
  void ApplyPeerChanges();
  void ErasePeer(const IPCItem& peer);
  BOOL IPCMsgNotify(HWND peer, WORD command, const std::vector<BYTE>& message);
  void OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam);
  void OnTimer(UINT_PTR id);
  void OnIPCMsg(WPARAM sender, const COPYDATASTRUCT* data);
  void OnShareMsg(ULONG_PTR command, const BYTE* payload, DWORD length);

  CWalkSafeList<IIPCDataSink> m_sinks;
  BYTE* m_pShareMem = nullptr;  // the mapped 5 MiB; null while closed
  HANDLE m_hShareMem = nullptr;
  HWND m_hMsgWnd = 0;  // the channel's window; none while closed
  std::vector<IPCItem> m_cIPCList;
  BOOL m_bServer = FALSE;
  std::map<std::string, std::unique_ptr<ShareMemBlock>> m_blocks;
  std::vector<DWORD> m_pendingRemovals;
  std::vector<IPCItem> m_pendingAdditions;
  vornic::CReusedBuffer<std::vector<BYTE>> m_sendBuffer;  // the message of the send in progress
};

// The process's channel: the one set by SetIPCDataChnlForTesting, else the
// process's own CIPCDataChnl, created on the first call.
IIPCDataChnl* GetIPCDataChnl();

// Makes chnl the process's channel (null: back to the process's own) and
// returns the channel that was set before (null for the process's own).
// Callers keep chnl alive while it is set. Objects that added themselves as
// sinks stay in the sink list of the channel they were added to.
IIPCDataChnl* SetIPCDataChnlForTesting(IIPCDataChnl* chnl);
