// Reading the start and mux blocks from their bytes, what may be logged of
// an output name, and the options an srt:// address gives its connection.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "MediaEngine/IMediaEngine.h"
#include "mediaengine/Blocks.h"
#include "mediaengine/Resolve.h"
#include "mediaengine/SrtOptions.h"
#include "mediaengine/StreamWriter.h"
#include "ServerWords.h"

namespace {

using MediaEngine::MediaEngineStartParams;
using MediaEngine::MuxAudioParams;
using MediaEngine::MuxVideoParams;

void PutU32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void PutU16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// A start block built byte by byte at the offsets the engine reads.
std::vector<uint8_t> StartBytes() {
  std::vector<uint8_t> b(4136, 0);
  PutU32(b, 0, 77);
  PutU32(b, 4, 7);
  PutU32(b, 8, 4);
  PutU32(b, 12, 26);
  memcpy(&b[16], "auth/path", 9);
  memcpy(&b[1040], "proxy.example", 13);
  PutU16(b, 2064, 9201);
  PutU16(b, 2066, 9202);
  PutU16(b, 2068, 9203);
  PutU32(b, 2084, 3);
  PutU16(b, 2088, u'/');
  PutU16(b, 2090, u'a');
  return b;
}

TEST(StartBlock, FieldsAreReadFromTheirOffsets) {
  const std::vector<uint8_t> b = StartBytes();
  mediaengine::StartConfig c;
  ASSERT_EQ(mediaengine::ReadStartBlock(b.data(), b.size(), &c), MediaEngine::kStartOk);
  EXPECT_EQ(c.roomId, 77u);
  EXPECT_EQ(c.userIdLow, 7u);
  EXPECT_EQ(c.gameId, 26u);
  EXPECT_EQ(c.authPath, "auth/path");
  EXPECT_EQ(c.proxyHost, "proxy.example");
  EXPECT_EQ(c.ports[0], 9201);
  EXPECT_EQ(c.ports[1], 9202);
  EXPECT_EQ(c.ports[2], 9203);
  EXPECT_EQ(c.audioEngine, u"/a");
}

TEST(StartBlock, FullTextFieldsAreReadToTheirEndOnly) {
  std::vector<uint8_t> b = StartBytes();
  memset(&b[16], 'a', 1024);    // auth path fills its field, no terminator
  memset(&b[1040], 'h', 1024);  // so does the host
  mediaengine::StartConfig c;
  ASSERT_EQ(mediaengine::ReadStartBlock(b.data(), b.size(), &c), MediaEngine::kStartOk);
  EXPECT_EQ(c.authPath, std::string(1024, 'a'));
  EXPECT_EQ(c.proxyHost, std::string(1024, 'h'));
}

TEST(StartBlock, MalformedBlocksAreRefusedWithTheirCode) {
  struct Case {
    const char* name;
    void (*spoil)(std::vector<uint8_t>&);
    size_t size;  // 0: the block's own
    uint32_t expected;
  };
  const Case cases[] = {
      {"well formed", [](std::vector<uint8_t>&) {}, 0, MediaEngine::kStartOk},
      {"kind not 4", [](std::vector<uint8_t>& b) { PutU32(b, 8, 5); }, 0, MediaEngine::kStartBadBlock},
      {"version not 3", [](std::vector<uint8_t>& b) { PutU32(b, 2084, 0); }, 0, MediaEngine::kStartBadBlock},
      {"audio engine path without terminator",
       [](std::vector<uint8_t>& b) {
         for (size_t i = 2088; i < 4136; i += 2) PutU16(b, i, u'x');
       },
       0, MediaEngine::kStartBadBlock},
      {"short block", [](std::vector<uint8_t>&) {}, 4135, MediaEngine::kStartBadBlock},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> b = StartBytes();
    c.spoil(b);
    mediaengine::StartConfig config;
    config.roomId = 1234;
    EXPECT_EQ(mediaengine::ReadStartBlock(b.data(), c.size ? c.size : b.size(), &config), c.expected) << c.name;
    if (c.expected != MediaEngine::kStartOk) {
      EXPECT_EQ(config.roomId, 1234u) << c.name << ": output untouched";
    }
  }
  mediaengine::StartConfig config;
  EXPECT_EQ(mediaengine::ReadStartBlock(nullptr, 0, &config), MediaEngine::kStartNullBlock);
}

struct MuxBlocks {
  MuxAudioParams audio{};
  MuxVideoParams video{};
  MuxBlocks() {
    audio.kind = 2;
    audio.sampleRate = 48000;
    audio.bitRate = 32000;
    audio.tag = 43960;
    video = {2, 1, 640, 360, 25, 800000};
  }
  bool Read(mediaengine::MuxConfig* out, const char** reason) const {
    return mediaengine::ReadMuxBlocks(reinterpret_cast<const uint8_t*>(&audio), sizeof(audio),
                                      reinterpret_cast<const uint8_t*>(&video), sizeof(video), out, reason);
  }
};

TEST(MuxBlocks, ValuesAreCopied) {
  MuxBlocks m;
  m.audio.micOn = 1;
  m.audio.gameFolder[0] = u'g';
  mediaengine::MuxConfig c;
  const char* reason = nullptr;
  ASSERT_TRUE(m.Read(&c, &reason));
  EXPECT_EQ(c.width, 640u);
  EXPECT_EQ(c.height, 360u);
  EXPECT_EQ(c.fps, 25u);
  EXPECT_EQ(c.videoBitRate, 800000u);
  EXPECT_EQ(c.sampleRate, 48000u);
  EXPECT_EQ(c.audioBitRate, 32000u);
  EXPECT_TRUE(c.micOn);
  EXPECT_EQ(c.gameFolder, u"g");
  EXPECT_EQ(c.FrameBytes(), 640u * 360u * 4u);
}

TEST(MuxBlocks, BadValuesAreRefused) {
  struct Case {
    const char* name;
    void (*spoil)(MuxBlocks&);
    bool ok;
  };
  const Case cases[] = {
      {"as built", [](MuxBlocks&) {}, true},
      {"zero width", [](MuxBlocks& m) { m.video.width = 0; }, false},
      {"zero height", [](MuxBlocks& m) { m.video.height = 0; }, false},
      {"odd width", [](MuxBlocks& m) { m.video.width = 641; }, false},
      {"odd height", [](MuxBlocks& m) { m.video.height = 361; }, false},
      {"side above the limit", [](MuxBlocks& m) { m.video.width = 8194; }, false},
      {"side at the limit", [](MuxBlocks& m) { m.video.width = 8192; }, true},
      {"frame rate 0", [](MuxBlocks& m) { m.video.fps = 0; }, false},
      {"frame rate 240", [](MuxBlocks& m) { m.video.fps = 240; }, true},
      {"frame rate 241", [](MuxBlocks& m) { m.video.fps = 241; }, false},
      {"video bit rate 0", [](MuxBlocks& m) { m.video.bitRate = 0; }, false},
      {"audio bit rate 0", [](MuxBlocks& m) { m.audio.bitRate = 0; }, false},
      {"sample rate 0", [](MuxBlocks& m) { m.audio.sampleRate = 0; }, false},
      {"sample rate 44100", [](MuxBlocks& m) { m.audio.sampleRate = 44100; }, true},
      {"sample rate 12345", [](MuxBlocks& m) { m.audio.sampleRate = 12345; }, false},
      {"game folder without terminator",
       [](MuxBlocks& m) {
         for (char16_t& ch : m.audio.gameFolder) ch = u'x';
       },
       false},
  };
  for (const Case& c : cases) {
    MuxBlocks m;
    c.spoil(m);
    mediaengine::MuxConfig config;
    const char* reason = nullptr;
    EXPECT_EQ(m.Read(&config, &reason), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_NE(reason, nullptr) << c.name;
    }
  }
  MuxBlocks m;
  mediaengine::MuxConfig config;
  EXPECT_FALSE(mediaengine::ReadMuxBlocks(nullptr, 0, reinterpret_cast<const uint8_t*>(&m.video), sizeof(m.video),
                                          &config, nullptr));
  EXPECT_FALSE(mediaengine::ReadMuxBlocks(reinterpret_cast<const uint8_t*>(&m.audio), sizeof(m.audio), nullptr, 0,
                                          &config, nullptr));
}

TEST(Output, OnlyTheSchemeAndHostOfAUrlAndTheFileNameAreLoggable) {
  const std::pair<const char*, const char*> cases[] = {
      {"rtmp://live.example:1935/app/secret-stream-key", "rtmp://live.example:1935"},
      {"rtmp://user:password@live.example/app/key", "rtmp://live.example"},
      {"srt://10.0.0.1:9000?streamid=secret", "srt://10.0.0.1:9000"},
      {"/home/someone/videos/live-1-20260101-000000.mkv", "live-1-20260101-000000.mkv"},
      {"out.flv", "out.flv"},
      {"file:///home/someone/videos/out.flv", "out.flv"},
  };
  for (const auto& c : cases) EXPECT_EQ(mediaengine::LoggableOutput(c.first), c.second) << c.first;
}

TEST(Output, AFileUrlIsAFileAndOnlyTheStreamingSchemesAreLive) {
  using mediaengine::OutputKind;
  struct Case {
    const char* output;
    OutputKind kind;
    const char* path;  // of a file
  };
  const Case cases[] = {
      {"/tmp/out.flv", OutputKind::kFile, "/tmp/out.flv"},
      {"out.mkv", OutputKind::kFile, "out.mkv"},
      {"file:///tmp/out.flv", OutputKind::kFile, "///tmp/out.flv"},
      {"file:out.flv", OutputKind::kFile, "out.flv"},
      // A folder whose name holds "://" is no scheme.
      {"./a://b.mkv", OutputKind::kFile, "./a://b.mkv"},
      {"rtmp://h/app/k", OutputKind::kLive, ""},
      {"rtmps://h/app/k", OutputKind::kLive, ""},
      {"srt://h:1", OutputKind::kLive, ""},
      {"udp://h:1", OutputKind::kLive, ""},
      // A scheme is read in any case.
      {"RTMP://h/app/k", OutputKind::kLive, ""},
      {"Srt://h:1", OutputKind::kLive, ""},
      {"FILE:out.flv", OutputKind::kFile, "out.flv"},
      {"http://h/out.flv", OutputKind::kUnsupported, ""},
      {"tcp://h:1", OutputKind::kUnsupported, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(mediaengine::KindOfOutput(c.output), c.kind);
    if (c.kind == OutputKind::kFile) {
      EXPECT_EQ(mediaengine::FilePathOf(c.output), c.path);
    }
  }
}

TEST(Output, AUrlsHostIsReplacedByItsAddressAndRtmpKeepsTheNameInItsTcUrl) {
  struct Case {
    const char* url;
    const char* host;
    const char* withAddress;  // with 192.0.2.7 or 2001:db8::7 for the host
    const char* tcUrl;
  };
  const Case cases[] = {
      {"rtmp://live.example/app/key", "live.example", "rtmp://192.0.2.7/app/key", "rtmp://live.example:1935/app"},
      {"rtmp://user:pw@live.example:1936/app/inst/key?x=1", "live.example", "rtmp://user:pw@192.0.2.7:1936/app/inst/key?x=1",
       "rtmp://live.example:1936/app/inst"},
      {"rtmp://live.example/app/mp4:folder/key", "live.example", "rtmp://192.0.2.7/app/mp4:folder/key",
       "rtmp://live.example:1935/app"},
      {"rtmps://live.example/ondemand/a/b", "live.example", "rtmps://192.0.2.7/ondemand/a/b",
       "rtmps://live.example:443/ondemand"},
      {"rtmp://live.example/key", "live.example", "rtmp://192.0.2.7/key", "rtmp://live.example:1935/"},
      {"srt://ingest.example:9000?streamid=s", "ingest.example", "srt://192.0.2.7:9000?streamid=s", ""},
      {"srt://[2001:db8::1]:9000", "2001:db8::1", "srt://[2001:db8::7]:9000", ""},
      // FFmpeg finds a protocol only by its lower-case name; the rest keeps
      // its case.
      {"RTMP://Live.example/App/Key", "Live.example", "rtmp://192.0.2.7/App/Key", "rtmp://Live.example:1935/App"},
      {"RtmpS://live.example/app/key", "live.example", "rtmps://192.0.2.7/app/key", "rtmps://live.example:443/app"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    mediaengine::ResolvableUrl u;
    ASSERT_TRUE(mediaengine::SplitOutputUrl(c.url, &u));
    EXPECT_EQ(u.host, c.host);
    const bool v6 = std::string(c.host).find(':') != std::string::npos;
    EXPECT_EQ(u.WithAddress(v6 ? "2001:db8::7" : "192.0.2.7"), c.withAddress);
    EXPECT_EQ(u.tcUrl, c.tcUrl);
  }
  mediaengine::ResolvableUrl u;
  for (const char* bad : {"out.flv", "rtmp:///app", "srt://[::1:9000", "://x"}) {
    EXPECT_FALSE(mediaengine::SplitOutputUrl(bad, &u)) << bad;
  }
  EXPECT_EQ(mediaengine::WithLowerScheme("SRT://127.0.0.1:9000?streamid=AbC"), "srt://127.0.0.1:9000?streamid=AbC");
  EXPECT_EQ(mediaengine::WithLowerScheme("Out.MKV"), "Out.MKV");
  EXPECT_TRUE(mediaengine::IsNumericHost("127.0.0.1"));
  EXPECT_TRUE(mediaengine::IsNumericHost("::1"));
  EXPECT_FALSE(mediaengine::IsNumericHost("localhost"));
}

// A server's words on why it refused a stream go into the log and on to the
// host: what may carry a key (user information, every piece of the path and
// query, RTMP's play path) is hidden wherever it stands as a word of its
// own, control characters become blanks, and the words are bounded, cut
// between characters. They are taken once.
TEST(Output, AServersWordsKeepNothingOfTheAddressPastItsHost) {
  struct Case {
    const char* url;
    std::string said;
    std::string kept;
  };
  const Case cases[] = {
      {"rtmp://127.0.0.1:1935/live/a", "Already publishing", "Already publishing"},
      {"rtmp://ingest.example/app/sk_abc-123?token=t0k3n", "Stream sk_abc-123 of app rejected: token=t0k3n",
       "Stream *** of *** rejected: ***=***"},
      {"rtmp://ingest.example/app/mp4:folder/key9", "No mp4:folder/key9 here, nor key9",
       "No ***:***/*** here, nor ***"},
      {"rtmp://user:pa55@ingest.example/live/k", "pa55 is not the password of user", "*** is not the password of ***"},
      {"rtmp://h/live/x", "bad\x1B[31m\nthing\xC2\x9B", "bad [31m thing  "},
      {"rtmp://h/live/x", std::string(300, 'w'), std::string(200, 'w')},
      {"rtmp://h/live/x", std::string(199, 'w') + "\xC3\xA9w", std::string(199, 'w')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    mediaengine::NoteServerWords(c.said);
    EXPECT_EQ(mediaengine::TakeServerWords(c.url), c.kept);
    EXPECT_EQ(mediaengine::TakeServerWords(c.url), "") << "taken once";
  }
}

TEST(Output, StreamingUrlsPickTheirContainer) {
  EXPECT_STREQ(mediaengine::ContainerForOutput("rtmp://h/app/k"), "flv");
  EXPECT_STREQ(mediaengine::ContainerForOutput("srt://h:1"), "mpegts");
  EXPECT_STREQ(mediaengine::ContainerForOutput("Rtmps://h/app/k"), "flv");
  EXPECT_EQ(mediaengine::ContainerForOutput("a.mp4"), nullptr);
}

// An srt:// address's query means what FFmpeg's srt protocol made of it
// (its names, latencies in microseconds, values as written), and anything
// else refuses the address rather than stream otherwise than asked; no
// refusal quotes a value, which may be a passphrase or a stream key.
TEST(Output, AnSrtAddresssOptionsAreReadAsFfmpegReadThemAndNothingElseIsTaken) {
  struct Taken {
    const char* url;
    const char* streamId;
    const char* passphrase;
    int keyLength, latencyMs, receiverLatencyMs, peerLatencyMs;
  };
  const Taken taken[] = {
      {"srt://127.0.0.1:9000", "", "", 0, -1, -1, -1},
      {"srt://127.0.0.1:9000?", "", "", 0, -1, -1, -1},
      {"srt://h:9000?mode=caller&latency=400000", "", "", 0, 400, -1, -1},
      {"srt://h:9000?rcvlatency=1500&peerlatency=2000000", "", "", 0, -1, 1, 2000},
      // SRT's access-control stream ids hold '#', ':', ',' and '=': taken as
      // written, as FFmpeg took them, %-escapes included.
      {"srt://h:9000?streamid=#!::r=live/key,m=publish&passphrase=0123456789", "#!::r=live/key,m=publish",
       "0123456789", 0, -1, -1, -1},
      {"srt://h:9000?streamid=a%20b&&pbkeylen=32&", "a%20b", "", 32, -1, -1, -1},
      {"srt://h:9000?streamid=", "", "", 0, -1, -1, -1},
  };
  for (const Taken& t : taken) {
    SCOPED_TRACE(t.url);
    mediaengine::SrtOptions o;
    std::string reason;
    ASSERT_TRUE(mediaengine::ReadSrtOptions(t.url, &o, &reason)) << reason;
    EXPECT_EQ(o.streamId, t.streamId);
    EXPECT_EQ(o.passphrase, t.passphrase);
    EXPECT_EQ(o.keyLength, t.keyLength);
    EXPECT_EQ(o.latencyMs, t.latencyMs);
    EXPECT_EQ(o.receiverLatencyMs, t.receiverLatencyMs);
    EXPECT_EQ(o.peerLatencyMs, t.peerLatencyMs);
  }
  struct Refused {
    const char* url;
    const char* said;    // in the reason
    const char* secret;  // never in it (null: no value to hide)
  };
  const Refused refused[] = {
      {"srt://h:9000?mode=listener", "mode must be caller", "listener"},
      {"srt://h:9000?mode=rendezvous", "mode must be caller", "rendezvous"},
      {"srt://h:9000?maxbw=1000000", "\"maxbw\" is not one this sender takes", "1000000"},
      {"srt://h:9000?passwd=hunter2hunter2", "one is not an option this sender knows", "hunter2"},
      {"srt://h:9000?sk_live_abcdef", "one is not an option this sender knows", "sk_live"},
      {"srt://h:9000?streamid", "\"streamid\" has no value", nullptr},
      {"srt://h:9000?streamid=a&streamid=b", "\"streamid\" is given twice", "a&"},
      {"srt://h:9000?passphrase=short", "passphrase must hold 10 to 79 bytes", "short"},
      {"srt://h:9000?passphrase=0123456789012345678901234567890123456789012345678901234567890123456789012345678x",
       "passphrase must hold 10 to 79 bytes", "0123456789"},
      {"srt://h:9000?pbkeylen=20", "pbkeylen must be 0, 16, 24 or 32", nullptr},
      {"srt://h:9000?latency=-1", "\"latency\" must be microseconds", nullptr},
      {"srt://h:9000?latency=2147483648", "\"latency\" must be microseconds", nullptr},
      {"srt://h:9000?peerlatency=1e6", "\"peerlatency\" must be microseconds", nullptr},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.url);
    mediaengine::SrtOptions o;
    std::string reason;
    EXPECT_FALSE(mediaengine::ReadSrtOptions(r.url, &o, &reason));
    EXPECT_NE(reason.find(r.said), std::string::npos) << reason;
    if (r.secret != nullptr) EXPECT_EQ(reason.find(r.secret), std::string::npos) << reason;
  }
  mediaengine::SrtOptions o;
  std::string reason;
  EXPECT_FALSE(mediaengine::ReadSrtOptions("srt://h:9000?streamid=" + std::string(513, 's'), &o, &reason));
  EXPECT_TRUE(mediaengine::ReadSrtOptions("srt://h:9000?streamid=" + std::string(512, 's'), &o, &reason)) << reason;
  EXPECT_FALSE(mediaengine::ReadSrtOptions(std::string("srt://h:9000?streamid=a\0b", 25), &o, &reason));
}

}  // namespace
