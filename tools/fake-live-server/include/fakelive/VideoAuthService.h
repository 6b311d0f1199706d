// The video manager's open-video authorisation on the fake live server:
// command 13337, sub-command 18 on the proxy channel. A request
// (PcGameTambrelOpenVideoAuthReq) is answered with a
// PcGameTambrelOpenVideoAuthRsp carrying the request's user id, the
// configured result and, when the result is 0, the configured sign ticket
// (an empty ticket on a refusal, as the service does). A request that does
// not parse is left unanswered, so it times out.
#pragma once

#include <cstdint>
#include <string>

#include "fakelive/FakeLiveServer.h"

namespace fakelive {


struct VideoAuthOptions {
  uint32_t result = 0;     // 0 authorises; any other value refuses
  std::string signTicket;  // opaque bytes sent with an authorisation
  bool silent = false;     // never answers: every request times out
};

// Installs (or replaces) the handler on the server. The options are copied.
void InstallVideoAuthService(FakeLiveServer& server, const VideoAuthOptions& options);

}  // namespace fakelive
