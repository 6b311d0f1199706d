/*
 * Sends an open-video authorisation request on the proxy channel and turns its reply or time-out
 * into one observer outcome. OpenVideoAuthReq records the user id that every outcome carries, and
 * OnRecvReply and OnTimeOut both report through Notify.
 */
#include "Model/GameLiveEngine/AnchorLiveModel.h"

#include "Util/DataChnlReply.h"
#include "Util/LogHelper.h"
#include "Util/UtilDataChnl.h"
#include "videomgrsvr.pb.h"
#include "wire/Commands.h"

namespace wire = vornic::wire;

void AnchorLiveModel::OpenVideoAuthReq(uint64_t uin, uint32_t gameid) {
  VORNIC_CHECK_OWNER_THREAD(m_ownerThread);
  // Kept for Notify, so an outcome carries the id of the latest request.
  m_uRequestUin = uin;
  videomgrsvr_protos::PcGameTambrelOpenVideoAuthReq req;
  req.set_uin(uin);
  req.set_gameid(gameid);
  DataChnl::IDataChnl* channel = CDataChnlUtil::GetUtil()->GetProxyDataChnl();
  if (DataChnl::SendRequest(channel, req, wire::kVideoProcess, wire::kSubOpenVideoAuth, this, nullptr)) {
    LOG_POINT(u"开播鉴权请求成功,UserUin:%lu,GameID:%lu", uin, gameid);
  } else {
    LOG_POINT(u"开播鉴权请求失败,UserUin:%lu,GameID:%lu", uin, gameid);
  }
}

void AnchorLiveModel::OnRecvReply(IUzoData* reply, IUzoData* request) {
  VORNIC_CHECK_OWNER_THREAD(m_ownerThread);
  uint16_t cmd = 0;
  uint8_t sub = 0;
  if (!DataChnl::ReadCmdPair(reply, &cmd, &sub)) return;
  // Replies to other command pairs are ignored.
  if (cmd != wire::kVideoProcess || sub != wire::kSubOpenVideoAuth) return;
  LOG_POINT(u"cSubCmd == SUBMCD_PC_GAME_TAMBREL_OPEN_VIDEO_AUTH");
  videomgrsvr_protos::PcGameTambrelOpenVideoAuthRsp rsp;
  if (!DataChnl::ParseReplyBody(reply, &rsp)) return;
  if (rsp.result() != 0) {
    LOG_POINT(u"开播鉴权请求回包失败,result:%lu", rsp.result());
    // A refusal passes the service's result with an empty ticket.
    Notify(rsp.result(), std::string());
    return;
  }
  Notify(0, rsp.sign_ticket());
}

void AnchorLiveModel::OnTimeOut(IUzoData* request) {
  VORNIC_CHECK_OWNER_THREAD(m_ownerThread);
  uint16_t cmd = 0;
  uint8_t sub = 0;
  if (!DataChnl::ReadCmdPair(request, &cmd, &sub)) return;
  if (cmd != wire::kVideoProcess || sub != wire::kSubOpenVideoAuth) return;
  LOG_POINT(u"开播鉴权超时");
  Notify(kResultTimeOut, std::string());
}

void AnchorLiveModel::Notify(uint32_t result, const std::string& ticket) {
  // Copied before the loop, because an observer that starts another request would change
  // m_uRequestUin partway through delivery.
  const uint64_t uin = m_uRequestUin;
  m_observers.ForEach([&](IAnchorLiveModelEvent* observer) {
    observer->AnchorLiveModelEvent_OnOpenVideoAuthReq(result, uin, ticket);
  });
}
