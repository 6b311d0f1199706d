/*
 * Serves the share command's two sub-commands on the proxy channel, friend share and fenwix share.
 * Each handler parses the request body, records it when it parses, and answers with the outcome
 * set for its sub-command, or with silence. One State, held by shared_ptr and copied into both
 * handler lambdas, keeps the outcomes and the recorded requests under a single mutex. SetResult
 * and SetSilent change what later requests get, and FriendShares and FenwixShares return copies of
 * what has arrived.
 */
#include "fakelive/ShareService.h"

#include "win32/ThreadSafety.h"
#include "wire/Commands.h"

namespace wire = vornic::wire;

namespace fakelive {

struct ShareService::State {
  struct Outcome {
    // Until set, each sub-command answers result 0 with no error message and is not silent.
    uint32_t result = 0;
    std::string errorMsg;
    bool silent = false;
  };

  vornic::Mutex lock;
  Outcome friends VORNIC_GUARDED_BY(lock);
  Outcome fenwix VORNIC_GUARDED_BY(lock);
  std::vector<share_protos::GetFriendInfoShareReq> friendShares VORNIC_GUARDED_BY(lock);
  std::vector<share_protos::FenwixGroupShareReq> fenwixShares VORNIC_GUARDED_BY(lock);

  // Any sub-command other than kSubFriendShare selects the fenwix outcome.
  Outcome& OutcomeOf(uint8_t sub) VORNIC_REQUIRES(lock) { return sub == wire::kSubFriendShare ? friends : fenwix; }
};

namespace {

template <class Rsp>
Answer AnswerWith(uint32_t result, const std::string& errorMsg) {
  Rsp rsp;
  rsp.set_result(result);
  // An empty message leaves error_msg unset rather than set to an empty string.
  if (!errorMsg.empty()) rsp.set_error_msg(errorMsg);
  return Answer::Reply(rsp.SerializeAsString());
}

}  // namespace

ShareService::ShareService(FakeLiveServer* server) : state_(std::make_shared<State>()) {
  std::shared_ptr<State> state = state_;
  server->Handle(livedatachnl::kProxyChannel, wire::kShare, wire::kSubFriendShare, [state](const Request& request) {
    share_protos::GetFriendInfoShareReq req;
    const bool parsed = req.ParseFromString(request.body);
    vornic::MutexLock hold(state->lock);
    if (parsed) state->friendShares.push_back(req);
    // This is checked after recording, so a silenced request is still kept.
    if (state->friends.silent) return Answer::Silence();
    return AnswerWith<share_protos::GetFriendInfoShareRsp>(state->friends.result, state->friends.errorMsg);
  });
  server->Handle(livedatachnl::kProxyChannel, wire::kShare, wire::kSubFenwixShare, [state](const Request& request) {
    share_protos::FenwixGroupShareReq req;
    const bool parsed = req.ParseFromString(request.body);
    vornic::MutexLock hold(state->lock);
    if (parsed) state->fenwixShares.push_back(req);
    if (state->fenwix.silent) return Answer::Silence();
    return AnswerWith<share_protos::FenwixGroupShareRsp>(state->fenwix.result, state->fenwix.errorMsg);
  });
}

void ShareService::SetResult(uint8_t subCommand, uint32_t result, const std::string& errorMsg) {
  vornic::MutexLock hold(state_->lock);
  State::Outcome& o = state_->OutcomeOf(subCommand);
  o.result = result;
  o.errorMsg = errorMsg;
}

void ShareService::SetSilent(uint8_t subCommand, bool silent) {
  vornic::MutexLock hold(state_->lock);
  state_->OutcomeOf(subCommand).silent = silent;
}

std::vector<share_protos::GetFriendInfoShareReq> ShareService::FriendShares() const {
  vornic::MutexLock hold(state_->lock);
  return state_->friendShares;
}

std::vector<share_protos::FenwixGroupShareReq> ShareService::FenwixShares() const {
  vornic::MutexLock hold(state_->lock);
  return state_->fenwixShares;
}

}  // namespace fakelive
