// The live server's share service on the proxy channel: 801/1 (share to
// messenger friends and groups) and 801/2 (share to game-platform groups and
// friends). It records every share it receives, decoded, and answers each
// with the result set for its sub-command (0 by default), or not at all
// when asked to stay silent (the client then sees a time-out).
//
// Handlers run on the thread that serves the request (the sender's thread
// in-process, the TCP server's thread otherwise); every member locks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fakelive/FakeLiveServer.h"
#include "share.pb.h"

namespace fakelive {

class ShareService {
 public:

  // Installs the handlers of 801/1 and 801/2 on the proxy channel of server.
  // The handlers hold the service's state, so they stay valid if the service
  // object goes first.
  explicit ShareService(FakeLiveServer* server);

  // The result (and error text) of later answers to the sub-command.
  void SetResult(uint8_t subCommand, uint32_t result, const std::string& errorMsg = std::string());
  // While set, requests of the sub-command get no answer.
  void SetSilent(uint8_t subCommand, bool silent);

  // The shares received so far, in order (unparsable bodies are left out).
  std::vector<share_protos::GetFriendInfoShareReq> FriendShares() const;
  std::vector<share_protos::FenwixGroupShareReq> FenwixShares() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace fakelive
