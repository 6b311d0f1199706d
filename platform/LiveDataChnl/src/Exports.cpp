// The exports of libLiveDataChnl.so.
#include <string>

#include "DataChnl.h"
#include "Manager.h"
#include "livedatachnl/Answers.h"
#include "livedatachnl/InboxLimits.h"
#include "livedatachnl/Responder.h"
#include "livedatachnl/Session.h"
#include "win32/ThreadSafety.h"

namespace {

// Guards the session copy and its presence flag; SetSessionInfo, FreeAllManager and the test
// getter each take it before touching either.
vornic::Mutex g_sessionLock;
livedatachnl::SessionSnapshot g_session VORNIC_GUARDED_BY(g_sessionLock);
bool g_hasSession VORNIC_GUARDED_BY(g_sessionLock) = false;

// An absent or empty buffer yields an empty string, so a missing ticket is stored as empty and not
// as an error.
std::string BufferBytes(const IUzoBuffer* buffer) {
  if (buffer == nullptr || buffer->IsEmpty()) return std::string();
  return std::string(reinterpret_cast<const char*>(buffer->GetData()), buffer->GetSize());
}

// Overwrites a copy of a secret before its memory is given back.
void Wipe(std::string* secret) {
  if (!secret->empty()) explicit_bzero(&(*secret)[0], secret->size());
  secret->clear();
}

// The three secret strings are overwritten before the snapshot is replaced: assigning a fresh
// SessionSnapshot alone would release their memory with the bytes still in it. The call count is
// reset too, so a caller that keeps it must read it first.
void ClearSessionLocked() VORNIC_REQUIRES(g_sessionLock) {
  Wipe(&g_session.ticketA);
  Wipe(&g_session.ticketB);
  Wipe(&g_session.machineCode);
  g_session = livedatachnl::SessionSnapshot();
  g_hasSession = false;
}

}  // namespace

extern "C" {

LIVEDATACHNL_API DataChnl::IDataChnl* GetRoomDataChnl(uint32_t, uint32_t) {
  return livedatachnl::ChannelObject(livedatachnl::kRoomChannel);
}

LIVEDATACHNL_API DataChnl::IDataChnl* GetProxyDataChnl(uint32_t, uint32_t) {
  return livedatachnl::ChannelObject(livedatachnl::kProxyChannel);
}

// Reads the block during the call; keeps copies, never logs any of it.
LIVEDATACHNL_API int32_t SetSessionInfo(const DataChnl::DataChnlSessionInfo* info, int32_t flag) {
  if (info == nullptr) return 0;
  vornic::MutexLock guard(g_sessionLock);
  // Saved before ClearSessionLocked zeroes it: on the third call, calls is 2, the clear makes it
  // 0, and it is then stored as 3.
  uint32_t calls = g_session.calls;
  ClearSessionLocked();
  g_session.calls = calls + 1;
  g_session.flag = flag;
  // The two 32-bit halves are joined high first: high 1 and low 2 give 0x100000002.
  g_session.userId = (static_cast<uint64_t>(info->userIdHigh) << 32) | info->userIdLow;
  g_session.ticketA = BufferBytes(info->ticketA);
  g_session.ticketB = BufferBytes(info->ticketB);
  g_session.ssoResult = info->ssoResult;
  g_session.ssoState = info->ssoState;
  g_session.machineTag = info->machineTag;
  // Copies exactly GetLength() units from GetString(), so the stored copy has the length the block
  // gives.
  g_session.machineCode.assign(info->machineCode.GetString(), static_cast<size_t>(info->machineCode.GetLength()));
  g_session.userTag16 = info->userTag16;
  g_session.userTag32 = info->userTag32;
  g_session.userValue = info->userValue;
  g_session.gameId = info->gameId;
  g_hasSession = true;
  return 1;
}

// Back to the state after loading: requests in flight end in time-outs,
// broadcast registrations, server lists and the session are dropped and
// connections close. The channel objects stay valid.
LIVEDATACHNL_API void FreeAllManager() {
  // The channels are reset first, and the session is cleared afterwards under its own lock; the
  // session's call count starts again from zero.
  livedatachnl::Manager::Get().Reset();
  vornic::MutexLock guard(g_sessionLock);
  ClearSessionLocked();
}

LIVEDATACHNL_API void LiveDataChnl_SetResponder(livedatachnl::IResponder* responder) {
  livedatachnl::Manager::Get().SetResponder(responder);
}

LIVEDATACHNL_API int LiveDataChnl_Broadcast(uint8_t channel, uint16_t command, uint8_t subCommand, const void* body,
                                            uint32_t size) {
  // A null body is accepted only with size 0, where it becomes an empty body.
  if (body == nullptr && size != 0) return 0;
  std::string bytes(static_cast<const char*>(body), size);
  return livedatachnl::Manager::Get().Broadcast(channel, command, subCommand, std::move(bytes));
}

LIVEDATACHNL_API bool LiveDataChnl_GetSessionForTesting(livedatachnl::SessionSnapshot* out) {
  vornic::MutexLock guard(g_sessionLock);
  // No session yet and a null out both give false, and out is left untouched.
  if (!g_hasSession || out == nullptr) return false;
  *out = g_session;
  return true;
}

LIVEDATACHNL_API bool LiveDataChnl_GetAnswerStatsForTesting(livedatachnl::AnswerStats* out) {
  if (out == nullptr) return false;
  livedatachnl::Manager::Get().AnswerStatsForTesting(out);
  return true;
}

LIVEDATACHNL_API uint32_t LiveDataChnl_CountRequestsInFlightForTesting(uint8_t channel, uint16_t command,
                                                                       uint8_t subCommand) {
  return livedatachnl::Manager::Get().RequestsInFlightForTesting(channel, command, subCommand);
}

LIVEDATACHNL_API bool LiveDataChnl_GetInboxStatsForTesting(livedatachnl::InboxStats* out) {
  // Out is passed on unchecked; the Manager's answer is returned as it is.
  return livedatachnl::Manager::Get().InboxStatsForTesting(out);
}

}  // extern "C"
