#include "support/live_room.h"

#include <poll.h>

#include <chrono>
#include <string>

#include "BaseInfo/BaseInfo.h"
#include "Util/UtilDataChnl.h"
#include "support/patience.h"
#include "uzo/UzoData.h"

extern "C" void FreeAllManager();

namespace vornic_test {

namespace {

const char16_t kProxyVariable[] = u"VORNIC_PROXY_SERVER";

void SetRoomServers(uint16_t port) {
  DataChnl::IDataChnl* room = CDataChnlUtil::GetUtil()->GetRoomDataChnl();
  ASSERT_NE(room, nullptr);
  IUzoArray* list = Util::Data::CreateUzoArray();
  IUzoData* item = Util::Data::CreateUzoData();
  item->PutString(DataChnl::kKeyServerIp, u"127.0.0.1");
  item->PutWord(DataChnl::kKeyServerPort, port);
  list->Add(item);
  item->Release();
  room->SetSvrList(list);
  list->Release();
}

}  // namespace

std::string TransportName(const ::testing::TestParamInfo<Transport>& info) {
  return info.param == Transport::kInProcess ? "InProcess" : "Tcp";
}

LiveRoom::LiveRoom() = default;

LiveRoom::~LiveRoom() {
  if (started_) Stop();
}

void LiveRoom::Fresh(Transport transport) {
  transport_ = transport;
  // Set before any ASSERT below can return early, so TearDown's Stop still undoes a half-finished
  // start.
  started_ = true;
  Win32SetClockForTesting(TRUE, kClockStart);
  CDataChnlUtil::FreeUtil();
  CDataChnlUtil::OpenChnl(CHNL_ALL);
  // Frees managers only after the utility is reopened; PumpAll then runs what the earlier state
  // left queued.
  FreeAllManager();
  PumpAll();

  const std::string a(kTicketA), b(kTicketB);
  GetBaseInfo()->UpdateSSOTicket(SSOTicketInfo::kCodeSucceeded, static_cast<int>(a.size()),
                                 reinterpret_cast<const uint8_t*>(a.data()), static_cast<int>(b.size()),
                                 reinterpret_cast<const uint8_t*>(b.data()));
  GetBaseInfo()->SetUserInfo(kUserId, kGameId, kUserValue, u"hero");
}

void LiveRoom::StartAgainst(uint16_t proxyPort, uint16_t roomPort) {
  external_ = true;
  // Always TCP, so Stop unsets the proxy variable instead of clearing a responder.
  Fresh(Transport::kTcp);
  const std::u16string address = u"127.0.0.1:" + win32::FromUtf8(std::to_string(proxyPort).c_str());
  SetEnvironmentVariableW(kProxyVariable, address.c_str());
  ASSERT_EQ(CDataChnlUtil::GetUtil()->LoadDataChnl(), 1) << "the stand-in loads and takes the session";
  SetRoomServers(roomPort);
}

void LiveRoom::Start(Transport transport) {
  external_ = false;
  Fresh(transport);

  if (transport == Transport::kInProcess) {
    LiveDataChnl_SetResponder(&server_);
  } else {
    tcp_.reset(new fakelive::TcpFakeServer(&server_));
    ASSERT_TRUE(tcp_->Start(0));
    const std::u16string address = u"127.0.0.1:" + win32::FromUtf8(std::to_string(tcp_->port()).c_str());
    SetEnvironmentVariableW(kProxyVariable, address.c_str());
  }
  ASSERT_EQ(CDataChnlUtil::GetUtil()->LoadDataChnl(), 1) << "the stand-in loads and takes the session";
  // The room list needs the fake's port, known only after Start(0) bound it.
  if (transport == Transport::kTcp) SetRoomServers(tcp_->port());
}

void LiveRoom::Stop() {
  if (!started_) return;
  started_ = false;
  // The responder or variable goes first, while the utility still exists; the TCP fake is reset
  // only after the managers are freed.
  if (transport_ == Transport::kInProcess) {
    LiveDataChnl_SetResponder(nullptr);
  } else {
    SetEnvironmentVariableW(kProxyVariable, nullptr);
  }
  CDataChnlUtil::FreeUtil();
  CDataChnlUtil::OpenChnl(CHNL_ALL);
  FreeAllManager();
  tcp_.reset();
  PumpAll();
  Win32SetClockForTesting(FALSE, 0);
}

uint16_t LiveRoom::tcpPort() const { return tcp_ ? tcp_->port() : 0; }

int LiveRoom::PumpAll() {
  int n = 0;
  MSG msg;
  while (PeekMessageW(&msg, 0, 0, 0, PM_REMOVE)) {
    DispatchMessageW(&msg);
    ++n;
  }
  return n;
}

bool LiveRoom::PumpUntil(const std::function<bool()>& done) {
  // done() is checked before the limit, so a condition already true passes even past kPatience.
  const auto limit = std::chrono::steady_clock::now() + kPatience;
  const int fd = Win32GetQueueEventFd();
  for (;;) {
    PumpAll();
    if (done()) return true;
    if (std::chrono::steady_clock::now() > limit) return false;
    pollfd p{fd, POLLIN, 0};
    // Waits at most 50 ms, waking as soon as the queue's descriptor has a message.
    poll(&p, 1, 50);
  }
}

void LiveRoom::Advance(ULONGLONG ms) {
  // With the clock off, the failure is recorded but pumping still runs.
  EXPECT_TRUE(Win32AdvanceClockForTesting(ms)) << "the virtual clock is on";
  PumpAll();
}

bool LiveRoom::ServerSaw(size_t requests) {
  return PumpUntil([&] { return server_.Requests().size() >= requests; });
}

std::vector<livedatachnl::Request> LiveRoom::Requests(uint16_t command, uint8_t subCommand) const {
  std::vector<livedatachnl::Request> out;
  for (const livedatachnl::Request& r : server_.Requests()) {
    if (r.command == command && r.subCommand == subCommand) out.push_back(r);
  }
  return out;
}

void LiveRoom::Broadcast(uint8_t channel, uint16_t command, uint8_t subCommand, const std::string& body) {
  if (external_) return;
  if (transport_ == Transport::kInProcess) {
    LiveDataChnl_Broadcast(channel, command, subCommand, body.data(), static_cast<uint32_t>(body.size()));
  } else {
    tcp_->SendBroadcast(livedatachnl::Broadcast{channel, command, subCommand, body});
  }
}

void LiveRoom::DropConnection() {
  if (external_) return;
  if (transport_ == Transport::kInProcess) {
    LiveDataChnl_SetResponder(nullptr);
    LiveDataChnl_SetResponder(&server_);
  } else {
    tcp_->DropConnections();
  }
}

}  // namespace vornic_test
