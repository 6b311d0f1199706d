// vornic-host: the host program of the main job. It uses libvornic.so as a
// host does and reports what works so far:
// 1. the schema files the library registered at load, and its exports;
// 2. one request through the data-channel library that the library loads
//    from its folder ("LiveDataChnl.dll", the file libLiveDataChnl.so): its
//    proxy channel carries a room-id request over TCP to the fake live server
//    on 127.0.0.1, and the reply comes back on this thread through its
//    message queue. (The library's own utility hands the channels out once a
//    signed-in session exists, which the engine provides.)
#include <dlfcn.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor_database.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BrispComponentWithoutUI/DataChnl/IDataChnl.h"
#include "fakelive/FakeLiveServer.h"
#include "profilesvr_pclive.pb.h"
#include "uzo/UzoData.h"
#include "win32/win32.h"
#include "win32/win32_window.h"

namespace {

int CountMessages(const google::protobuf::Descriptor* d) {
  int n = 1;
  for (int i = 0; i < d->nested_type_count(); ++i) n += CountMessages(d->nested_type(i));
  return n;
}

void ListSchemas() {
  std::vector<std::string> files;
  google::protobuf::DescriptorPool::internal_generated_database()->FindAllFileNames(&files);
  const auto* pool = google::protobuf::DescriptorPool::generated_pool();
  std::printf("schema files registered at load:\n");
  for (const auto& name : files) {
    if (name.rfind("google/", 0) == 0) continue;  // the runtime's own files
    const auto* f = pool->FindFileByName(name);
    if (f == nullptr) continue;
    int messages = 0;
    for (int i = 0; i < f->message_type_count(); ++i) messages += CountMessages(f->message_type(i));
    std::printf("  %-28s package %-28s %3d messages %3d enumerations\n", name.c_str(), f->package().c_str(),
                messages, f->enum_type_count());
  }
}

void ListExports() {
  void* self = dlopen("libvornic.so", RTLD_NOW | RTLD_NOLOAD);
  const char* exports[] = {"GLCreateLiveEngine", "GLReleaseLiveEngine"};
  for (const char* e : exports) {
    std::printf("export %-22s %s\n", e, self && dlsym(self, e) ? "present" : "not built yet");
  }
  if (self) dlclose(self);
}

// Receives the one reply or time-out of the request.
class RoomIdRequester : public DataChnl::INetSendSink {
 public:
  bool done = false;
  std::string outcome;

  void OnRecvReply(IUzoData* reply, IUzoData*) override {
    done = true;
    IUzoBuffer* body = nullptr;
    profilesvr_pclive_protos::GetRoomIdRsp rsp;
    if (reply->GetBuffer(DataChnl::kKeyBody, &body) != 0 || body == nullptr) {
      outcome = "reply without body";
      return;
    }
    const bool ok = rsp.ParseFromArray(body->GetData(), static_cast<int>(body->GetSize()));
    body->Release();
    outcome = ok ? "reply: result " + std::to_string(rsp.result()) + ", room id " + std::to_string(rsp.roomid())
                 : "reply that does not parse";
  }
  void OnTimeOut(IUzoData*) override {
    done = true;
    outcome = "time-out";
  }
};

int RoomIdRoundTrip() {
  fakelive::FakeLiveServer handlers;
  handlers.Handle(livedatachnl::kProxyChannel, profilesvr_pclive_protos::CMD_PROFILESVR_PCLIVE,
                  profilesvr_pclive_protos::SUBCMD_GET_ROOMID, [](const livedatachnl::Request& r) {
                    profilesvr_pclive_protos::GetRoomIdReq req;
                    profilesvr_pclive_protos::GetRoomIdRsp rsp;
                    rsp.set_result(req.ParseFromString(r.body) ? 0 : 1);
                    rsp.set_roomid(123456);
                    return livedatachnl::Answer::Reply(rsp.SerializeAsString());
                  });
  fakelive::TcpFakeServer server(&handlers);
  if (!server.Start()) {
    std::fprintf(stderr, "vornic-host: the fake live server cannot listen on 127.0.0.1\n");
    return 1;
  }
  const std::string where = "127.0.0.1:" + std::to_string(server.port());
  setenv("VORNIC_PROXY_SERVER", where.c_str(), 1);
  std::printf("fake live server on %s\n", where.c_str());

  std::fflush(stdout);

  char16_t self[4096];
  DWORD n = GetModuleFileNameW(nullptr, self, 4096);
  std::u16string dll(self, n);
  dll = dll.substr(0, dll.rfind(u'/')) + u"/LiveDataChnl.dll";
  HMODULE module = LoadLibraryW(dll.c_str());
  auto getProxy = module ? reinterpret_cast<DataChnl::PFN_GetProxyDataChnl>(
                               GetProcAddress(module, DataChnl::kExportGetProxyDataChnl))
                         : nullptr;
  DataChnl::IDataChnl* proxy = getProxy ? getProxy(1, 1) : nullptr;
  if (proxy == nullptr) {
    std::fprintf(stderr, "vornic-host: no proxy channel from libLiveDataChnl.so\n");
    return 1;
  }
  profilesvr_pclive_protos::GetRoomIdReq req;
  req.set_user_id("10001");
  req.set_client_type(40);
  RoomIdRequester requester;
  if (!proxy->Send(req, profilesvr_pclive_protos::CMD_PROFILESVR_PCLIVE,
                   profilesvr_pclive_protos::SUBCMD_GET_ROOMID, &requester, nullptr)) {
    std::fprintf(stderr, "vornic-host: the proxy channel refused the request\n");
    return 1;
  }
  // The reply arrives through this thread's message queue.
  MSG msg;
  while (!requester.done && GetMessageW(&msg, 0, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  std::printf("room-id request 789/5 on the proxy channel: %s\n", requester.outcome.c_str());
  server.Stop();
  FreeLibrary(module);
  return requester.outcome.rfind("reply: result 0", 0) == 0 ? 0 : 1;
}

}  // namespace

int main() {
  ListSchemas();
  ListExports();
  return RoomIdRoundTrip();
}
