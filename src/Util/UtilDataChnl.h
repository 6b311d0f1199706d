// CDataChnlUtil: the one place that loads the data-channel library
// ("LiveDataChnl.dll", the file libLiveDataChnl.so in this library's folder),
// hands it the session information, and gives out the room and the proxy
// channel. A process-wide object, exported for hosts and other components.
//
// - Models get their channel with GetUtil()->GetRoomDataChnl() or
//   GetProxyDataChnl() right before each request and do not keep it.
// - The first channel request (or LoadDataChnl) loads the library and sends
//   the session when the session store has complete tickets and user
//   information; LoadDataChnl sends it again, forced, each time it is called.
// - Channels can be closed and reopened by switches; a closed channel is
//   refused before anything is loaded. All channels start open; FreeUtil
//   leaves them all closed until OpenChnl.
// - A missing or unloadable library, or a missing required export, gives no
//   channel (and a log line); with a missing export the module stays loaded
//   and is tried again only after UnLoadDataChnl.
// - The session block, the tickets and the machine code are never logged.
//
// Nothing is locked: callers use the object from one thread, the one that
// pumps the message queue on which the library delivers its replies.
#pragma once

#include <cstdint>

#include "BrispComponentWithoutUI/DataChnl/IDataChnl.h"
#include "uzo/UzoString.h"
#include "vornic/Export.h"
#include "win32/win32.h"

class UzoBufferCopyPtr;

// The channel argument of the switches; any value other than CHNL_ROOM and
// CHNL_PROXY acts as CHNL_ALL.
enum EChnlType : int32_t {
  CHNL_ROOM = 0,
  CHNL_PROXY = 1,
  CHNL_ALL = 2,
};

// Only the public operations are exported (VORNIC_EXPORT on each).
class CDataChnlUtil {
 public:
  // The object, created on the first call.
  VORNIC_EXPORT static CDataChnlUtil* GetUtil();
  // Destroys the object if it exists (unloading the library) and closes all
  // channels; without the object it changes nothing.
  VORNIC_EXPORT static void FreeUtil();

  VORNIC_EXPORT static void OpenChnl(EChnlType type);
  VORNIC_EXPORT static void CloseChnl(EChnlType type);
  // 1 when the channel is open (for CHNL_ALL: when every channel is), else 0.
  VORNIC_EXPORT static int IsChnlOpen(EChnlType type);

  // Calls the library's FreeAllManager when the library is loaded and has it.
  VORNIC_EXPORT void FreeManager();
  // The channel, or null when it is closed or the library cannot give it.
  VORNIC_EXPORT DataChnl::IDataChnl* GetRoomDataChnl();
  VORNIC_EXPORT DataChnl::IDataChnl* GetProxyDataChnl();
  // Loaded already: resends the session, forced, and returns 1 whatever
  // that gave. Otherwise loads the library and returns whether it is usable
  // with the session sent.
  VORNIC_EXPORT int LoadDataChnl();
  // Unloads the library and forgets its entries and that a session was sent.
  VORNIC_EXPORT void UnLoadDataChnl();

  CDataChnlUtil(const CDataChnlUtil&) = delete;
  CDataChnlUtil& operator=(const CDataChnlUtil&) = delete;

 private:
  CDataChnlUtil() = default;
  ~CDataChnlUtil();

  int GetFunAddr();
  int UpdateSessionInfo(int force);
  int GetSTInfo(DataChnl::DataChnlSessionInfo* info, UzoBufferCopyPtr* ticketA,
                UzoBufferCopyPtr* ticketB);
  int GetUserInfo(DataChnl::DataChnlSessionInfo* info);
  int GetMachineInfo(DataChnl::DataChnlSessionInfo* info);
  static CUzoStringA GetMachineCode();
  static int GetCpuID(CUzoStringA* part);
  static int GetDiskSerial(CUzoStringA* part);
  static int GetMacAddress(CUzoStringA* part);

  DataChnl::PFN_GetRoomDataChnl m_room = nullptr;
  DataChnl::PFN_GetProxyDataChnl m_proxy = nullptr;
  DataChnl::PFN_SetSessionInfo m_session = nullptr;
  DataChnl::PFN_FreeAllManager m_freeAll = nullptr;
  int32_t m_sessionSet = 0;  // 1 once the session was sent since the last load
  HMODULE m_module = nullptr;
};
