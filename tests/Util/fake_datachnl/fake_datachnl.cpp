// A stand-in of the data-channel library for the utility's loading tests.
// Built in variants that leave out one required export.
#include "fake_datachnl.h"

// C linkage and default visibility make each function findable by its plain name in the built
// library.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Every method ignores its arguments and returns 0.
class FakeChnl final : public DataChnl::IDataChnl {
 public:
  int32_t SetSvrList(IUzoArray*) override { return 0; }
  int32_t Send(const google::protobuf::MessageLite&, uint32_t, uint32_t, DataChnl::INetSendSink*,
               IUzoData*) override {
    return 0;
  }
  int32_t AddBrdcstSink(uint32_t, INetBrdcstSink*, uint32_t) override { return 0; }
  int32_t RemoveBrdcstSink(uint32_t, INetBrdcstSink*) override { return 0; }
  int32_t AddBrdcstCmd(uint32_t, uint32_t, uint32_t) override { return 0; }
};

// Fixed objects, so each getter returns the same address that the state reports in room and proxy.
FakeChnl g_room;
FakeChnl g_proxy;

// One state for the whole library; the channel pointers are set on every call, so they are filled
// before any test reads them.
FakeDataChnlState& State() {
  static FakeDataChnlState state;
  state.room = &g_room;
  state.proxy = &g_proxy;
  return state;
}

}  // namespace

FAKE_EXPORT FakeDataChnlState* FakeDataChnl_State() { return &State(); }

#ifndef FAKE_WITHOUT_ROOM
// Present only when FAKE_WITHOUT_ROOM is undefined; lastChnlArgs is shared with GetProxyDataChnl
// and holds the arguments of whichever ran last.
FAKE_EXPORT DataChnl::IDataChnl* GetRoomDataChnl(uint32_t a, uint32_t b) {
  State().roomCalls++;
  State().lastChnlArgs[0] = a;
  State().lastChnlArgs[1] = b;
  return &g_room;
}
#endif

FAKE_EXPORT DataChnl::IDataChnl* GetProxyDataChnl(uint32_t a, uint32_t b) {
  State().proxyCalls++;
  State().lastChnlArgs[0] = a;
  State().lastChnlArgs[1] = b;
  return &g_proxy;
}

#ifndef FAKE_WITHOUT_SET_SESSION
// A null buffer or null data gives an empty string; otherwise GetSize bytes are copied, zero bytes
// included.
static std::string Bytes(const IUzoBuffer* b) {
  if (b == nullptr || b->GetData() == nullptr) return std::string();
  return std::string(reinterpret_cast<const char*>(b->GetData()), b->GetSize());
}

// Keeps both the ticket buffer pointers and copies of their bytes, so a test can check identity as
// well as content; returns 1.
FAKE_EXPORT int32_t SetSessionInfo(const DataChnl::DataChnlSessionInfo* info, int32_t flag) {
  FakeDataChnlState& s = State();
  s.sessionCalls++;
  s.lastFlag = flag;
  s.userIdLow = info->userIdLow;
  s.userIdHigh = info->userIdHigh;
  s.ticketAPointer = info->ticketA;
  s.ticketBPointer = info->ticketB;
  s.ticketA = Bytes(info->ticketA);
  s.ticketB = Bytes(info->ticketB);
  s.ssoResult = info->ssoResult;
  s.ssoState = info->ssoState;
  s.machineTag = info->machineTag;
  s.machineCode = info->machineCode.str();
  s.reservedEmpty = info->reserved.IsEmpty();
  s.userTag16 = info->userTag16;
  s.userTag32 = info->userTag32;
  s.userValue = info->userValue;
  s.gameId = info->gameId;
  return 1;
}
#endif

// Counts calls so a test can see when the channels were released.
FAKE_EXPORT void FreeAllManager() { State().freeAllCalls++; }
