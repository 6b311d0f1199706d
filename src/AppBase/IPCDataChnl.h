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

#include <vector>

#include "win32/win32.h"

class CMemStream;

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

// The process's own channel. Opening it (its window, the shared memory and
// the peers) is not part of this class yet, so it stays in its closed state:
// - SendData debug-logs the send and returns FALSE: there is no peer;
// - NewShareMem logs "NewShareMem, 共享内存还没有创建。" and returns FALSE
//   (a null name is an assertion);
// - BeginUpdate finds no block and returns null (a null name is an
//   assertion);
// - EndUpdate with notify tries to send command 4, which fails.
class CIPCDataChnl : public IIPCDataChnl {
 public:
  CIPCDataChnl() = default;
  ~CIPCDataChnl() override = default;

  CIPCDataChnl(const CIPCDataChnl&) = delete;
  CIPCDataChnl& operator=(const CIPCDataChnl&) = delete;

  void AddSink(IIPCDataSink* sink) override;
  void RemoveSink(IIPCDataSink* sink) override;
  BOOL SendData(WORD command, const void* data, DWORD length) override;
  BOOL NewShareMem(const char16_t* name, DWORD size, IShareMemSink* sink) override;
  CMemStream* BeginUpdate(const char16_t* name) override;
  void EndUpdate(const char16_t* name, BOOL notify) override;

  const std::vector<IIPCDataSink*>& GetSinks() const { return m_sinks; }

 private:
  std::vector<IIPCDataSink*> m_sinks;
  HWND m_hMsgWnd = 0;  // the channel's window; none while closed
};

// The process's channel: the one set by SetIPCDataChnlForTesting, else the
// process's own CIPCDataChnl, created on the first call.
IIPCDataChnl* GetIPCDataChnl();

// Makes chnl the process's channel (null: back to the process's own) and
// returns the channel that was set before (null for the process's own).
// Callers keep chnl alive while it is set. Objects that added themselves as
// sinks stay in the sink list of the channel they were added to.
IIPCDataChnl* SetIPCDataChnlForTesting(IIPCDataChnl* chnl);
