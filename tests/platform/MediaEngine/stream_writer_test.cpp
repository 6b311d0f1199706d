// The engine's stream writer, driven directly: what another thread reads of
// it while its own thread writes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "mediaengine/StreamWriter.h"
#include "support/patience.h"
#include "support/temp_dir.h"

namespace {

TEST(StreamWriterStuck, AnOutputWhoseEveryWriteEndsInTimeIsNeverSeenStuck) {
  // The engine's reporting thread asks StuckPast once a second, at whatever
  // moment of the writer's operations it comes: between two of them, or
  // just as the next one starts. An output whose writes all end at once must
  // never be told as timed out, whichever moment that is. Another thread
  // asks without pause while thousands of operations start and end.
  vornic_test::TempDir dir;
  mediaengine::MuxConfig config;
  config.width = 64;
  config.height = 64;
  config.fps = 30;
  config.videoBitRate = 200000;
  config.sampleRate = 48000;
  config.audioBitRate = 32000;
  mediaengine::StreamWriter writer;
  std::string reason;
  ASSERT_TRUE(writer.Open(dir.path() + "/asked.mkv", config, &reason)) << reason;
  const std::vector<uint8_t> frame(config.FrameBytes(), 0x80);
  ASSERT_TRUE(writer.WriteVideo(frame.data(), 0, &reason)) << reason;

  std::atomic<bool> writing{true};
  std::atomic<uint64_t> asked{0}, seenStuck{0};
  std::thread reporter([&] {
    while (writing.load()) {
      if (writer.StuckPast(std::chrono::milliseconds(1000))) seenStuck.fetch_add(1);
      asked.fetch_add(1);
    }
  });
  // The writes begin once the other thread is asking, however the two are
  // scheduled.
  const bool asking = vornic_test::WaitUntil([&] { return asked.load() > 0; });
  constexpr int kRepeats = 3000;
  bool ok = true;
  for (int i = 0; asking && ok && i < kRepeats; ++i) ok = writer.RepeatLastFrame(writer.RepeatDueMs(), &reason);
  writing.store(false);
  reporter.join();
  ASSERT_TRUE(asking) << "the other thread never asked";
  ASSERT_TRUE(ok) << reason;
  EXPECT_GT(asked.load(), 0u);
  EXPECT_EQ(seenStuck.load(), 0u) << "of " << asked.load() << " times asked";
  ASSERT_TRUE(writer.Finish(&reason)) << reason;
  EXPECT_EQ(writer.framesRepeated(), static_cast<uint64_t>(kRepeats)) << "every operation was a real write";
}

}  // namespace
