// examples/minimal_host.cpp, the host the README prints, run as a user runs
// it: fake-live-server started as a process of its own, the example pointed
// at its proxy channel through VORNIC_PROXY_SERVER; it enters the room,
// streams, leaves, and its video holds the frames.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/fake_server_process.h"
#include "support/peer_process.h"
#include "support/recording.h"
#include "support/temp_dir.h"

namespace {

using vornic_test::PeerProcess;

TEST(MinimalHost, EntersStreamsAndLeavesAgainstTheFakeServersProcess) {
  vornic_test::FakeServerProcess server;
  const std::string proxy = server.addresses().proxy;
  ASSERT_FALSE(proxy.empty()) << server.readyLine();

  vornic_test::TempDir dir;
  const std::string settings = dir.path() + "/ViridOdev.ini", video = dir.path() + "/minimal.mkv";
  std::ofstream(settings) << "[MediaEngine]\nOutput=" << video << "\n";
  {
    PeerProcess::Options options;
    options.environment = {"VORNIC_PROXY_SERVER=" + proxy, "VORNIC_SETTINGS_FILE=" + settings,
                           "VORNIC_LOG_FILE=" + dir.path() + "/library.log"};
    PeerProcess host("minimal_host", options);
    EXPECT_EQ(host.Expect("entered:"), "stage 0, code 0");
    EXPECT_EQ(host.Expect("left:"), "0");
  }  // the example has ended: its video is complete
  // The pushed frames are in the video, every one decodable at its size.
  const vornic_test::Recording r = vornic_test::ReadRecording(video);
  ASSERT_TRUE(r.opened) << video;
  EXPECT_EQ(r.videoCodec, "h264");
  EXPECT_GT(r.videoPackets, 0);
  EXPECT_EQ(r.framesDecoded, r.videoPackets);
  EXPECT_EQ(r.framesOfOtherSize, 0);
  server.Kill();
}

}  // namespace
