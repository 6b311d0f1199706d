// Replies from the live servers as the enter-room model reads them. The
// first byte picks the request the reply answers (room id, authentication,
// enter, leave, hello, room information); the rest is the reply's body.
// Channels are closed, so a reply that would lead to the next request only
// logs that the request could not be sent.
#include <cstddef>
#include <cstdint>

#include "Model/EnterRoomModel/EnterRoomModel.h"
#include "Util/UtilDataChnl.h"
#include "uzo/UzoComPtr.h"
#include "uzo/UzoLog.h"

namespace {

struct Route {
  uint16_t command;
  uint8_t subCommand;
};
constexpr Route kRoutes[] = {{789, 5}, {786, 2}, {785, 1}, {785, 2}, {785, 3}, {789, 1}};

class QuietObserver : public IEnterRoomModelEvent {
 public:
  void IEnterRoomModelEvent_OnEnterRoomReq(int, int, uint32_t) override {}
  void IEnterRoomModelEvent_OnReportRoomInfo(int, int, const char16_t*) override {}
  void IEnterRoomModelEvent_OnLeaveRoomReq(int, int) override {}
};

void DropLog(const UzoLogEntry&, void*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    UzoLog_SetSink(&DropLog, nullptr);
    CDataChnlUtil::CloseChnl(CHNL_ALL);
    return true;
  }();
  (void)ready;
  if (size == 0) return 0;
  const Route& route = kRoutes[data[0] % (sizeof kRoutes / sizeof kRoutes[0])];

  CUzoComPtr<IUzoData> reply(Util::Data::CreateUzoData());
  CUzoComPtr<IUzoData> request(Util::Data::CreateUzoData());
  CUzoComPtr<IUzoData> userData(Util::Data::CreateUzoData());
  CUzoComPtr<IUzoBuffer> body(Util::Data::CreateUzoBuffer());
  if (!reply || !request || !userData || !body) return 0;
  body->SetData(data + 1, static_cast<uint32_t>(size - 1));
  for (IUzoData* d : {reply.Get(), request.Get()}) {
    d->PutWord(DataChnl::kKeyCmd, route.command);
    d->PutByte(DataChnl::kKeySubCmd, route.subCommand);
  }
  reply->PutBuffer(DataChnl::kKeyBody, body.Get());
  userData->PutDWord(u"IsForceLeave", 0);
  request->PutData(DataChnl::kKeyUserData, userData.Get());

  QuietObserver observer;
  EnterRoomModel model;
  model.AddObserver(&observer);
  model.OnRecvReply(reply.Get(), request.Get());
  model.RemoveObserver(&observer);
  return 0;
}
