#include "livedatachnl/Frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using livedatachnl::EncodeFrame;
using livedatachnl::Frame;
using livedatachnl::FrameKind;
using livedatachnl::FrameReader;
using livedatachnl::kMaxFrameBody;

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

Frame MakeFrame(FrameKind kind, uint8_t channel, uint16_t command, uint8_t sub, uint32_t sequence, std::string body) {
  Frame f;
  f.kind = kind;
  f.channel = channel;
  f.command = command;
  f.subCommand = sub;
  f.sequence = sequence;
  f.body = std::move(body);
  return f;
}

TEST(FrameEncoding, HeaderIsBigEndianFieldByField) {
  std::string out;
  ASSERT_TRUE(EncodeFrame(MakeFrame(FrameKind::kReply, 1, 0x0311, 0x04, 0x01020304, "ab"), &out));
  std::vector<uint8_t> expected = {0x00, 0x00, 0x00, 0x0C,  // 10 + body
                                   0x02, 0x01, 0x03, 0x11, 0x04, 0x00, 0x01, 0x02, 0x03, 0x04, 'a', 'b'};
  EXPECT_EQ(Bytes(out), expected);
}

TEST(FrameEncoding, BodyOverTheCapOrUnknownChannelIsNotEncoded) {
  std::string out;
  EXPECT_TRUE(EncodeFrame(MakeFrame(FrameKind::kRequest, 0, 1, 1, 1, std::string(kMaxFrameBody, 'x')), &out));
  out.clear();
  EXPECT_FALSE(EncodeFrame(MakeFrame(FrameKind::kRequest, 0, 1, 1, 1, std::string(kMaxFrameBody + 1, 'x')), &out));
  EXPECT_FALSE(EncodeFrame(MakeFrame(FrameKind::kRequest, 2, 1, 1, 1, "x"), &out));
  EXPECT_TRUE(out.empty());
}

TEST(FrameReading, FramesSplitAtEveryByteComeOutWhole) {
  std::vector<Frame> sent = {MakeFrame(FrameKind::kReply, 0, 785, 1, 7, "first"),
                             MakeFrame(FrameKind::kBroadcast, 0, 785, 4, 0, ""),
                             MakeFrame(FrameKind::kRefused, 1, 789, 5, 0xFFFFFFFF, std::string(300, '\0'))};
  std::string stream;
  for (const Frame& f : sent) ASSERT_TRUE(EncodeFrame(f, &stream));

  FrameReader reader;
  std::vector<Frame> got;
  for (char c : stream) {
    uint8_t byte = static_cast<uint8_t>(c);
    ASSERT_TRUE(reader.Feed(&byte, 1, &got));
  }
  ASSERT_EQ(got.size(), sent.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(got[i].kind, sent[i].kind);
    EXPECT_EQ(got[i].channel, sent[i].channel);
    EXPECT_EQ(got[i].command, sent[i].command);
    EXPECT_EQ(got[i].subCommand, sent[i].subCommand);
    EXPECT_EQ(got[i].sequence, sent[i].sequence);
    EXPECT_EQ(got[i].body, sent[i].body);
  }
}

struct MalformedCase {
  const char* name;
  std::vector<uint8_t> header;
};

// Each header is refused as soon as its 14 bytes are in, before any body.
TEST(FrameReading, MalformedHeaderFailsAndTheReaderStaysFailed) {
  const std::vector<MalformedCase> cases = {
      {"length over the cap", {0x00, 0x10, 0x00, 0x0B, 2, 0, 0, 1, 1, 0, 0, 0, 0, 1}},
      {"length near 4 GiB", {0xFF, 0xFF, 0xFF, 0xF0, 2, 0, 0, 1, 1, 0, 0, 0, 0, 1}},
      {"length under the fixed part", {0x00, 0x00, 0x00, 0x09, 2, 0, 0, 1, 1, 0, 0, 0, 0, 1}},
      {"kind 0", {0x00, 0x00, 0x00, 0x0A, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1}},
      {"kind 5", {0x00, 0x00, 0x00, 0x0A, 5, 0, 0, 1, 1, 0, 0, 0, 0, 1}},
      {"channel 2", {0x00, 0x00, 0x00, 0x0A, 2, 2, 0, 1, 1, 0, 0, 0, 0, 1}},
      {"reserved byte set", {0x00, 0x00, 0x00, 0x0A, 2, 0, 0, 1, 1, 9, 0, 0, 0, 1}},
  };
  std::string valid;
  ASSERT_TRUE(EncodeFrame(MakeFrame(FrameKind::kReply, 0, 1, 1, 1, "ok"), &valid));
  for (const MalformedCase& c : cases) {
    SCOPED_TRACE(c.name);
    FrameReader reader;
    std::vector<Frame> got;
    EXPECT_FALSE(reader.Feed(c.header.data(), c.header.size(), &got));
    EXPECT_TRUE(reader.failed());
    EXPECT_FALSE(reader.Feed(reinterpret_cast<const uint8_t*>(valid.data()), valid.size(), &got));
    EXPECT_TRUE(got.empty());
  }
}

TEST(FrameReading, FramesBeforeAMalformedOneAreKept) {
  std::string stream;
  ASSERT_TRUE(EncodeFrame(MakeFrame(FrameKind::kReply, 0, 1, 1, 1, "ok"), &stream));
  stream += std::string("\xFF\xFF\xFF\xFF\x02\x00\x00\x01\x01\x00\x00\x00\x00\x01", 14);
  FrameReader reader;
  std::vector<Frame> got;
  EXPECT_FALSE(reader.Feed(reinterpret_cast<const uint8_t*>(stream.data()), stream.size(), &got));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].body, "ok");
}

}  // namespace
