// libLiveDataChnl.so loaded at run time, as the data-channel utility loads it:
// the exports resolve by name, and unloading it while a request is in flight
// leaves the answer safe to pump (its window procedure and I/O thread must
// stay mapped).
#include <google/protobuf/wrappers.pb.h>
#include <gtest/gtest.h>

#include "BrispComponentWithoutUI/DataChnl/IDataChnl.h"
#include "fakelive/FakeLiveServer.h"
#include "support/program_folder.h"
#include "win32/win32.h"

namespace {

class CountingSink : public DataChnl::INetSendSink {
 public:
  void OnRecvReply(IUzoData*, IUzoData*) override { ++replies; }
  void OnTimeOut(IUzoData*) override { ++timeOuts; }
  int replies = 0;
  int timeOuts = 0;
};

TEST(LoadedAtRunTime, ExportsResolveAndAnAnswerPumpedAfterUnloadingIsDelivered) {
  std::u16string path = win32::FromUtf8((vornic_test::ProgramFolder() + "/LiveDataChnl.dll").c_str());
  HMODULE module = LoadLibraryW(path.c_str());
  ASSERT_NE(module, nullptr);
  auto getRoom = reinterpret_cast<DataChnl::PFN_GetRoomDataChnl>(GetProcAddress(module, DataChnl::kExportGetRoomDataChnl));
  ASSERT_NE(getRoom, nullptr);
  EXPECT_NE(GetProcAddress(module, DataChnl::kExportGetProxyDataChnl), nullptr);
  EXPECT_NE(GetProcAddress(module, DataChnl::kExportSetSessionInfo), nullptr);
  EXPECT_NE(GetProcAddress(module, DataChnl::kExportFreeAllManager), nullptr);
  auto setResponder = reinterpret_cast<void (*)(livedatachnl::IResponder*)>(
      GetProcAddress(module, "LiveDataChnl_SetResponder"));
  ASSERT_NE(setResponder, nullptr);

  fakelive::FakeLiveServer server;
  server.Handle(livedatachnl::kRoomChannel, 785, 1, [](const fakelive::Request&) {
    return fakelive::Answer::Reply("ok");
  });
  setResponder(&server);
  CountingSink sink;
  google::protobuf::StringValue message;
  ASSERT_EQ(getRoom(1, 1)->Send(message, 785, 1, &sink, nullptr), 1);
  setResponder(nullptr);  // the reply stays queued
  EXPECT_TRUE(FreeLibrary(module));

  MSG msg;
  while (PeekMessageW(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  EXPECT_EQ(sink.replies + sink.timeOuts, 1);
}

}  // namespace
