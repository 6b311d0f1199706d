/*
 * Answers open-video authorisation on the proxy channel from options copied into the handler. It
 * stays silent when options.silent is set or the body does not parse; otherwise it echoes the
 * request's uin with options.result.
 */
#include "fakelive/VideoAuthService.h"

#include "videomgrsvr.pb.h"
#include "wire/Commands.h"

namespace wire = vornic::wire;

namespace fakelive {

void InstallVideoAuthService(FakeLiveServer& server, const VideoAuthOptions& options) {
  server.Handle(livedatachnl::kProxyChannel, wire::kVideoProcess, wire::kSubOpenVideoAuth,
                [options](const Request& request) {
                  if (options.silent) return Answer::Silence();
                  videomgrsvr_protos::PcGameTambrelOpenVideoAuthReq req;
                  if (!req.ParseFromString(request.body)) return Answer::Silence();
                  videomgrsvr_protos::PcGameTambrelOpenVideoAuthRsp rsp;
                  rsp.set_uin(req.uin());
                  rsp.set_result(options.result);
                  // The ticket goes out only on success: any nonzero result, say 5, sends an empty
                  // ticket.
                  rsp.set_sign_ticket(options.result == 0 ? options.signTicket : std::string());
                  return Answer::Reply(rsp.SerializeAsString());
                });
}

}  // namespace fakelive
