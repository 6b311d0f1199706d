// vornic-host streaming to real ingest servers, started by the test from the
// system's packages: nginx with its RTMP module, serving the README's
// configuration file with its master and worker processes, and SRT's
// srt-live-transmit. What a server recorded decodes whole, every player
// gets the stream and ends with it, and a server that goes away mid-stream ends the session
// the way any failed output does.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "mediaengine/StreamWriter.h"
#include "support/file_growth.h"
#include "support/hold_ups.h"
#include "support/host_output.h"
#include "support/ingest_servers.h"
#include "support/patience.h"
#include "support/rate_relay.h"
#include "support/recording.h"
#include "support/run_program.h"
#include "support/shaped_loopback.h"
#include "support/temp_dir.h"

namespace {

using vornic_test::IngestServer;

struct ServerKind {
  const char* name;
  std::function<std::unique_ptr<IngestServer>()> make;
};

const ServerKind kServers[] = {
    {"nginx-rtmp", [] { return std::make_unique<vornic_test::NginxRtmpServer>(vornic_test::ReadmeNginxConf()); }},
    {"srt-live-transmit", [] { return std::make_unique<vornic_test::SrtListenerServer>(); }},
};

// Runs check once for each kind of server, started and listening, with a
// fresh folder; a server that cannot start (a program or module not
// installed) fails the test with the reason.
void ForEachServer(const std::function<void(IngestServer& server, const std::string& dir)>& check) {
  for (const ServerKind& kind : kServers) {
    SCOPED_TRACE(kind.name);
    const std::unique_ptr<IngestServer> server = kind.make();
    std::string reason;
    if (!server->Start(&reason)) {
      ADD_FAILURE() << kind.name << ": " << reason;
      continue;
    }
    vornic_test::TempDir dir;
    check(*server, dir.path());
  }
}

// Runs vornic-host streaming small frames at a low rate (the test checks
// what arrives, not speed) to url for that many seconds, its library's log
// in dir/library.log; more options follow those (the last of an option
// counts); whileRunning gets its process id and must see it end.
vornic_test::Outcome StreamTo(const std::string& url, const char* seconds, const std::string& dir,
                              const std::function<void(pid_t)>& whileRunning,
                              const std::vector<std::string>& more = {}) {
  std::vector<std::string> args = {"--duration",  seconds, "--output",     url,  "--game-size", "320x180",
                                   "--mux-size",  "160x90", "--frame-rate", "15", "--bit-rate",  "300"};
  args.insert(args.end(), more.begin(), more.end());
  return vornic_test::RunProgram("vornic-host", args, dir, {"VORNIC_LOG_FILE=" + dir + "/library.log"},
                                 {"VORNIC_PROXY_SERVER"}, whileRunning);
}

off_t SizeOf(const std::string& path) {
  struct stat st = {};
  return stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

// For whileRunning: waits until the stream's frames reach the server (it
// has recorded 16 KiB) or vornic-host has ended; false, with a failure and
// vornic-host killed, when neither came within the patience.
bool WaitForTheStreamOrTheEnd(const IngestServer& server, pid_t pid) {
  if (vornic_test::WaitUntil([&] { return SizeOf(server.Recording()) > 16 * 1024 || vornic_test::HasEnded(pid); })) {
    return true;
  }
  ADD_FAILURE() << "no stream reached the server";
  kill(pid, SIGKILL);
  return false;
}

// What a player of a stream met.
struct Played {
  bool video = false;  // a video packet of the stream arrived
  bool ended = false;  // the stream ended (the server closed it), after its video
  std::string what;    // otherwise, why not
};

// A player of url, as ffplay is one, reading for at most the tests' patience
// (a player left waiting for a stream that never comes, or that never ends,
// reaches it): until the first video packet, or with toTheEnd until the
// stream ends, *gotVideo set once a video packet came.
Played Play(const std::string& url, bool toTheEnd, std::atomic<bool>* gotVideo = nullptr) {
  struct Deadline {
    std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now() + vornic_test::kPatience;
    static int Passed(void* self) {
      return std::chrono::steady_clock::now() > static_cast<Deadline*>(self)->at ? 1 : 0;
    }
  } deadline;
  Played played;
  AVFormatContext* in = avformat_alloc_context();
  if (in == nullptr) {
    played.what = "no memory";
    return played;
  }
  in->interrupt_callback = {&Deadline::Passed, &deadline};
  AVDictionary* options = nullptr;
  av_dict_set(&options, "rtmp_live", "live", 0);
  const int opened = avformat_open_input(&in, url.c_str(), nullptr, &options);
  av_dict_free(&options);
  if (opened < 0) {
    played.what = Deadline::Passed(&deadline) ? "no answer within the patience" : "the stream could not be opened";
    return played;
  }
  AVPacket* packet = av_packet_alloc();
  bool read = false;
  while (packet != nullptr && (read = av_read_frame(in, packet) >= 0)) {
    if (in->streams[packet->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && packet->size > 0) {
      played.video = true;
      if (gotVideo != nullptr) *gotVideo = true;
    }
    av_packet_unref(packet);
    if (played.video && !toTheEnd) break;
  }
  played.ended = toTheEnd && played.video && !read && !Deadline::Passed(&deadline);
  if (!played.video) {
    played.what = Deadline::Passed(&deadline) ? "no video within the patience" : "the stream ended without video";
  } else if (toTheEnd && !played.ended) {
    played.what = "the stream did not end within the patience";
  }
  av_packet_free(&packet);
  avformat_close_input(&in);
  return played;
}

TEST(VornicHostIngest, EachServerRecordsEveryEncodedFrameAsH264AndAacWithKeyFramesTwoSecondsApart) {
  ForEachServer([](IngestServer& server, const std::string& dir) {
    // The recording's growth: on this sound link nothing is dropped as too
    // late, unless the server took nothing for a second or more (a loaded
    // machine holding it or the sender up).
    vornic_test::FileGrowth growth(server.Recording());
    const vornic_test::Outcome o = StreamTo(server.Url(), "3", dir, [](pid_t pid) {
      EXPECT_TRUE(vornic_test::WaitForExitOrKill(pid)) << "vornic-host hung";
    });
    growth.Stop();
    // A receiver that had not answered by the end of so short a stream
    // while the machine held the test up for longer than the stream lasted
    // measured the machine (both ends of an SRT handshake held up alike):
    // told as a skip with its figures.
    if (o.status == 1 && o.err.find("wrote nothing") != std::string::npos && growth.HeldUpMs() >= 3000) {
      GTEST_SKIP() << "the machine held the test up for " << growth.HeldUpMs()
                   << " ms of a 3 s stream, and the receiver had not answered by its end\n"
                   << o.out << o.err << vornic_test::ReadAll(dir + "/library.log");
    }
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    // What the summary says the video holds: the game's frames and the
    // frames the engine sent again where the pushes came late.
    std::smatch videoLine;
    ASSERT_TRUE(std::regex_search(o.out, videoLine, std::regex("video frames +([0-9]+)"))) << o.out;
    const int frames = std::stoi(videoLine[1]);
    EXPECT_GT(frames, 0) << o.out;
    std::smatch pushedLine;
    ASSERT_TRUE(std::regex_search(o.out, pushedLine, std::regex("frames pushed +([0-9]+)"))) << o.out;
    const int pushed = std::stoi(pushedLine[1]);
    // A close that outlasts the stop's bound (SRT lingers for its last
    // packets; a loaded machine) goes on after Release returned, and the
    // engine's last report, which would count the frames that close
    // flushed, is never sent: then the server holds every frame reported
    // and perhaps those last ones, never more than were pushed and sent
    // again.
    const std::string library = vornic_test::ReadAll(dir + "/library.log");
    const bool closedLate = library.find("StopMux returns before the output has closed") != std::string::npos;
    const int repeated = static_cast<int>(vornic_test::RepeatedFramesLogged(library));

    ASSERT_TRUE(server.WaitUntilStreamEnded()) << server.Log();
    EXPECT_TRUE(server.Stop());
    const vornic_test::Recording r = vornic_test::ReadRecording(server.Recording());
    ASSERT_TRUE(r.opened) << server.Log();
    // Each drop the library logged lies near a stretch in which the server
    // took nothing, or took the stream a second or more behind (a loaded
    // machine held the sender up): stream times from the recording's first
    // byte, which came with the stream's start.
    const std::vector<vornic_test::FileGrowth::Span> still = growth.StillFor(1000);
    const std::vector<int64_t> behind = vornic_test::VideoBehindMs(r, growth);
    for (const auto& d : vornic_test::DroppedStretches(library)) {
      const auto from = growth.FirstByte() + std::chrono::milliseconds(d.first - 2000);
      const auto to = growth.FirstByte() + std::chrono::milliseconds(d.second + 3000);
      const bool held = std::any_of(still.begin(), still.end(),
                                    [&](const vornic_test::FileGrowth::Span& s) { return s.second >= from && s.first <= to; });
      int64_t mostBehind = 0;
      for (size_t i = 0; i < behind.size(); ++i) {
        if (r.videoPts[i] >= d.first - 2000 && r.videoPts[i] <= d.second + 3000) {
          mostBehind = std::max(mostBehind, behind[i]);
        }
      }
      EXPECT_TRUE(held || mostBehind >= 1000)
          << "dropped from " << d.first << " to " << d.second << " ms as late while the server took the stream, "
          << mostBehind << " ms behind at most\n"
          << library;
    }
    EXPECT_EQ(r.videoCodec, "h264");
    EXPECT_EQ(r.audioCodec, "aac");
    EXPECT_EQ(r.width, 160);
    EXPECT_EQ(r.height, 90);
    EXPECT_EQ(r.sampleRate, 48000);
    EXPECT_GT(r.audioPackets, 0);
    if (closedLate) {
      EXPECT_GE(r.videoPackets, frames) << server.Log() << o.out;
      EXPECT_LE(r.videoPackets, pushed + repeated) << server.Log() << o.out;
    } else {
      EXPECT_EQ(r.videoPackets, frames) << server.Log() << o.out << library;
    }
    EXPECT_EQ(r.framesDecoded, r.videoPackets);
    EXPECT_EQ(r.framesOfOtherSize, 0);
    // The stream starts at a key frame, and no frame is more than 2 s of
    // stream time after the key frame before it.
    ASSERT_FALSE(r.keyPts.empty());
    ASSERT_FALSE(r.videoPts.empty());
    EXPECT_EQ(r.keyPts.front(), r.videoPts.front());
    size_t key = 0;
    for (const int64_t pts : r.videoPts) {
      while (key + 1 < r.keyPts.size() && r.keyPts[key + 1] <= pts) ++key;
      EXPECT_LT(pts - r.keyPts[key], 2000) << "frame at " << pts << " ms";
    }
  });
}

// A scheme is read in any case (RFC 3986): RTMP:// and SRT:// reach the
// server as rtmp:// and srt:// do, though FFmpeg knows its protocols only by
// their lower-case names.
TEST(VornicHostIngest, AnUpperCaseSchemeStreamsAsTheLowerCaseOneDoes) {
  ForEachServer([](IngestServer& server, const std::string& dir) {
    std::string url = server.Url();
    std::transform(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(url.find("://")), url.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    const vornic_test::Outcome o = StreamTo(url, "600", dir, [&](pid_t pid) {
      if (!WaitForTheStreamOrTheEnd(server, pid)) return;
      kill(pid, SIGINT);  // the session ends as it does after Ctrl-C
      EXPECT_TRUE(vornic_test::WaitForExitOrKill(pid)) << "vornic-host hung";
    });
    EXPECT_EQ(o.status, 0) << url << "\n" << o.out << o.err;
    EXPECT_GT(SizeOf(server.Recording()), 16 * 1024) << url << "\n" << server.Log();
  });
}

// Players that connect while a stream runs all get it. A stream lives only
// in the nginx worker that took its publisher: with several workers (the
// stock configuration's `worker_processes auto`) a player whose connection
// another worker takes waits for ever. The players connect at once, so that
// the kernel would hand their connections to several workers.
TEST(VornicHostIngest, EveryPlayerOfTheReadmesNginxGetsTheStream) {
  vornic_test::NginxRtmpServer server(vornic_test::ReadmeNginxConf());
  std::string reason;
  ASSERT_TRUE(server.Start(&reason)) << reason;
  vornic_test::TempDir dir;
  constexpr int kPlayers = 12;
  std::vector<std::string> failures(kPlayers);
  int played = 0;
  const vornic_test::Outcome o = StreamTo(server.Url(), "600", dir.path(), [&](pid_t pid) {
    if (!WaitForTheStreamOrTheEnd(server, pid)) return;
    std::vector<std::thread> players;
    std::vector<char> got(kPlayers, 0);
    for (int i = 0; i < kPlayers; ++i) {
      players.emplace_back([&, i] {
        const Played played = Play(server.Url(), false);
        got[i] = played.video;
        failures[i] = played.what;
      });
    }
    for (std::thread& t : players) t.join();
    for (const char g : got) played += g;
    kill(pid, SIGINT);  // the session ends as it does after Ctrl-C
    EXPECT_TRUE(vornic_test::WaitForExitOrKill(pid)) << "vornic-host hung";
  });
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_EQ(played, kPlayers) << server.Log();
  for (const std::string& f : failures) {
    if (!f.empty()) ADD_FAILURE() << "a player: " << f;
  }
}

// A player of the README's nginx ends when the stream ends (the file sets
// `idle_streams off;`): nginx closes its connection once the publisher's
// goes, where otherwise the player would wait for ever for more of a stream
// that has ended.
TEST(VornicHostIngest, APlayerOfTheReadmesNginxEndsWhenTheStreamEnds) {
  vornic_test::NginxRtmpServer server(vornic_test::ReadmeNginxConf());
  std::string reason;
  ASSERT_TRUE(server.Start(&reason)) << reason;
  vornic_test::TempDir dir;
  Played played;
  const vornic_test::Outcome o = StreamTo(server.Url(), "600", dir.path(), [&](pid_t pid) {
    if (!WaitForTheStreamOrTheEnd(server, pid)) return;
    std::atomic<bool> gotVideo{false};
    std::thread player([&] { played = Play(server.Url(), true, &gotVideo); });
    // Once the player has the stream, the session ends as it does after
    // Ctrl-C, and so does the stream.
    vornic_test::WaitUntil([&] { return gotVideo.load() || vornic_test::HasEnded(pid); });
    kill(pid, SIGINT);
    EXPECT_TRUE(vornic_test::WaitForExitOrKill(pid)) << "vornic-host hung";
    player.join();
  });
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_TRUE(played.video) << played.what;
  EXPECT_TRUE(played.ended) << played.what << "\n" << server.Log();
}

TEST(VornicHostIngest, AServerThatGoesAwayMidStreamEndsTheSessionWithOneSentence) {
  ForEachServer([](IngestServer& server, const std::string& dir) {
    bool stopped = false;
    // When the server was gone, and when it last took something (its
    // recording grew): a quiet server takes every packet until it ends.
    vornic_test::FileGrowth growth(server.Recording());
    std::chrono::steady_clock::time_point gone{};
    // Ten minutes of stream asked for: only the server's end ends it soon.
    const vornic_test::Outcome o = StreamTo(server.Url(), "600", dir, [&](pid_t pid) {
      // Once the stream's frames reach the server, it goes away.
      if (!WaitForTheStreamOrTheEnd(server, pid)) return;
      EXPECT_FALSE(vornic_test::HasEnded(pid)) << "vornic-host ended before the server went away";
      stopped = server.Stop();
      gone = std::chrono::steady_clock::now();
      EXPECT_TRUE(vornic_test::WaitForExitOrKill(pid)) << "vornic-host hung after the server went away";
    });
    growth.Stop();
    const int64_t quietMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                gone - growth.Reached(static_cast<uint64_t>(SizeOf(server.Recording()))))
                                .count();
    EXPECT_TRUE(stopped);
    EXPECT_EQ(o.status, 1) << o.out;
    // What was streamed, marked failed, before the sentence.
    EXPECT_NE(o.out.find("\nSummary (the stream failed)\n"), std::string::npos) << o.out;
    // Over TCP the server's end is a reset, which the next write meets. Over
    // SRT (UDP) a receiver that went away is only silence: SRT's own idle
    // time-out fails the write, or the output's wait ends it first, the two
    // about as long; either is the truth for a receiver that went away.
    const auto sentence = [&](const char* why) {
      return "vornic-host: the stream to " + server.Url() + " failed: " + why + " (the library log " + dir +
             "/library.log says more).\n";
    };
    if (server.Url().rfind("srt://", 0) == 0 && o.err == sentence("the receiver did not answer in time")) {
      SUCCEED();
    } else if (quietMs >= 4000 &&
               o.err == sentence("the receiver stopped taking the stream (it took nothing for 5 s)")) {
      // A server that a loaded machine held from reading, or kept from
      // ending, took nothing for about the output's 5 s before it was gone
      // (its recording stops growing no later than its kernel stops
      // acknowledging): the sentence is true, but the reset this test is
      // about never came first. A reset sooner is told as one, however
      // much of the stream waited for the server when it came.
      GTEST_SKIP() << "the server took nothing for " << quietMs << " ms before it was gone";
    } else {
      EXPECT_EQ(o.err, sentence("writing to it failed"))
          << "the server took nothing for " << quietMs << " ms before it was gone";
    }
  });
}

// A server that stops taking the stream with its connection open (its
// processes stopped, as a frozen machine holds them): the output fails
// within its wait, and the sentence says the receiver stopped taking the
// stream, not that writing failed; the frames dropped meanwhile are told by
// cause.
TEST(VornicHostIngest, AServerThatStopsTakingTheStreamIsSaidToHaveStopped) {
  vornic_test::NginxRtmpServer server(vornic_test::ReadmeNginxConf());
  std::string reason;
  ASSERT_TRUE(server.Start(&reason)) << reason;
  vornic_test::TempDir dir;
  vornic_test::HoldUps holdUps;
  const vornic_test::Outcome o = StreamTo(server.Url(), "600", dir.path(), [&](pid_t pid) {
    if (!WaitForTheStreamOrTheEnd(server, pid)) return;
    EXPECT_TRUE(server.Signal(SIGSTOP));
    EXPECT_TRUE(vornic_test::WaitForExitOrKill(pid)) << "vornic-host hung on a server that took nothing";
    server.Signal(SIGCONT);
  });
  holdUps.Stop();
  EXPECT_EQ(o.status, 1) << o.out;
  EXPECT_EQ(o.err, "vornic-host: the stream to " + server.Url() +
                       " failed: the receiver stopped taking the stream (it took nothing for 5 s) (the library log " +
                       dir.path() + "/library.log says more).\n");
  EXPECT_NE(o.out.find("\nSummary (the stream failed)\n"), std::string::npos) << o.out;
  // What the server could not take within about 2 s was dropped as too late
  // for the link before the output's wait ran out; what came after the
  // failure was lost otherwise: the split is the media engine's own, as its
  // stop line counts it. No line before the sentence blames the machine.
  const std::string library = vornic_test::ReadAll(dir.path() + "/library.log");
  const std::vector<vornic_test::StreamStopped> stops = vornic_test::StopLines(library);
  ASSERT_EQ(stops.size(), 1u) << library;
  const vornic_test::DroppedSplit dropped = vornic_test::SummaryDropped(o.out);
  EXPECT_EQ(dropped, vornic_test::StopLineDropped(stops[0])) << o.out << library;
  EXPECT_GT(dropped.link, 0u) << o.out;
  // A machine that held the test or the engine up may really have put the
  // encoder behind: its queue then gave frames up, and the line says so
  // truly; that run measured the machine, told as a skip.
  const int64_t machineMs = holdUps.TotalMs() + vornic_test::SkippedMs(library);
  if (dropped.machine > 0 && machineMs > 0) {
    GTEST_SKIP() << "the machine held the test up for " << machineMs << " ms, and the encoder's queue gave "
                 << dropped.machine << " frames up\n"
                 << o.out << library;
  }
  EXPECT_EQ(o.out.find("\nThis machine "), std::string::npos) << o.out;
}

// A stream to nginx through a relay whose link stopped: once the stream
// reached nginx, the relay passes nothing more until it has held
// vornic-host back for a second; then `end` ends the stream (a signal, the
// relay's own end), and vornic-host is waited for.
struct LinkStopped {
  vornic_test::Outcome o;
  std::string url;
  int64_t stoppedForMs = 0;  // from the link's stop to the end of `end`
  std::string stalls;        // the relay's (RateRelay::Stalls)
};
LinkStopped StreamUntilTheLinkStops(const std::string& dir,
                                    const std::function<void(pid_t, vornic_test::RateRelay&)>& end) {
  LinkStopped r;
  vornic_test::NginxRtmpServer server(vornic_test::ReadmeNginxConf());
  std::string reason;
  if (!server.Start(&reason)) {
    ADD_FAILURE() << reason;
    return r;
  }
  vornic_test::RateRelay relay(server.port(), 0);
  if (!relay.Start(&reason)) {
    ADD_FAILURE() << reason;
    return r;
  }
  r.url = "rtmp://127.0.0.1:" + std::to_string(relay.port()) + "/live/stream";
  r.o = StreamTo(r.url, "600", dir, [&](pid_t pid) {
    if (!WaitForTheStreamOrTheEnd(server, pid)) return;
    const auto stopped = std::chrono::steady_clock::now();
    relay.SetRate(1);  // a byte a second: nothing more, in effect
    vornic_test::WaitUntil([&] { return relay.LongestLimitedMs() >= 1000 || vornic_test::HasEnded(pid); });
    end(pid, relay);
    r.stoppedForMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stopped).count();
    EXPECT_TRUE(vornic_test::WaitForExitOrKill(pid)) << "vornic-host hung";
  });
  r.stalls = relay.Stalls();
  return r;
}

// One Ctrl-C while the receiver has stopped taking the stream (the link to
// nginx passes nothing more, after nginx took some of the stream): the stop
// gives the rest up at its bound, and the sentence says the stream was
// interrupted while the receiver had stopped taking it, never that the
// receiver had not answered. The signal comes a second after the link
// stopped, well before the output's own 5 s wait would end the stream as a
// receiver that stopped; a machine so loaded that the stop comes that late
// gets that sentence instead, which is as true.
TEST(VornicHostIngest, AnInterruptWhileTheReceiverTakesNothingSaysTheReceiverHadStopped) {
  vornic_test::TempDir dir;
  const LinkStopped s =
      StreamUntilTheLinkStops(dir.path(), [](pid_t pid, vornic_test::RateRelay&) { kill(pid, SIGINT); });
  const auto sentence = [&](const std::string& what) {
    return "vornic-host: the stream to " + s.url + " " + what + " (the library log " + dir.path() +
           "/library.log says more).\n";
  };
  EXPECT_EQ(s.o.status, 1) << s.o.out;
  if (s.o.err != sentence("failed: the receiver stopped taking the stream (it took nothing for 5 s)")) {
    EXPECT_EQ(s.o.err, sentence("was interrupted while the receiver had stopped taking it")) << s.stalls;
  }
  EXPECT_NE(s.o.out.find("\nSummary (the stream failed)\n"), std::string::npos) << s.o.out;
}

// A receiver that goes away while the stream waits for it (a slow link's
// usual state: the kernel holds what the receiver has not acknowledged)
// resets the connection, and the next write meets the reset: the sentence
// says writing failed, at once, not after the output's 5 s wait that a
// receiver which stopped taking the stream is given. The link passes
// nothing for a second, then the relay (the receiver's end) goes; a
// machine so loaded that the reset comes 4 s or more after the link
// stopped may rightly tell a receiver that stopped, told as a skip.
TEST(VornicHostIngest, AReceiverThatGoesAwayWhileTheStreamWaitsForItIsToldAsAFailedWrite) {
  vornic_test::TempDir dir;
  const LinkStopped s = StreamUntilTheLinkStops(dir.path(), [](pid_t, vornic_test::RateRelay& relay) {
    relay.Stop();  // what waited in its sockets unread: the connection is reset
  });
  const auto sentence = [&](const std::string& why) {
    return "vornic-host: the stream to " + s.url + " failed: " + why + " (the library log " + dir.path() +
           "/library.log says more).\n";
  };
  if (s.stoppedForMs >= 4000 &&
      s.o.err == sentence("the receiver stopped taking the stream (it took nothing for 5 s)")) {
    GTEST_SKIP() << "the link passed nothing for " << s.stoppedForMs << " ms before the receiver went away";
  }
  EXPECT_EQ(s.o.status, 1) << s.o.out;
  EXPECT_EQ(s.o.err, sentence("writing to it failed"))
      << "the link passed nothing for " << s.stoppedForMs << " ms before the receiver went away\n"
      << vornic_test::ReadAll(dir.path() + "/library.log");
  EXPECT_NE(s.o.out.find("\nSummary (the stream failed)\n"), std::string::npos) << s.o.out;
}

// A second publisher to a stream name nginx already takes from another is
// refused, and nginx says why ("Already publishing"): the sentence quotes
// the server's words after the reason, and the first stream goes on.
TEST(VornicHostIngest, ASecondPublisherToOneStreamNameIsToldWhatTheServerSaid) {
  vornic_test::NginxRtmpServer server(vornic_test::ReadmeNginxConf());
  std::string reason;
  ASSERT_TRUE(server.Start(&reason)) << reason;
  vornic_test::TempDir first, second;
  vornic_test::Outcome refused;
  const vornic_test::Outcome o = StreamTo(server.Url(), "600", first.path(), [&](pid_t pid) {
    if (!WaitForTheStreamOrTheEnd(server, pid)) return;
    refused = StreamTo(server.Url(), "600", second.path(), [](pid_t other) {
      EXPECT_TRUE(vornic_test::WaitForExitOrKill(other)) << "the second publisher hung";
    });
    EXPECT_FALSE(vornic_test::HasEnded(pid)) << "the first stream ended";
    kill(pid, SIGINT);  // the session ends as it does after Ctrl-C
    EXPECT_TRUE(vornic_test::WaitForExitOrKill(pid)) << "vornic-host hung";
  });
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_EQ(refused.status, 1) << refused.out;
  EXPECT_EQ(refused.err, "vornic-host: the stream to " + server.Url() +
                             " failed: it could not be opened; the server said \"Already publishing\" (the library "
                             "log " + second.path() + "/library.log says more).\n")
      << vornic_test::ReadAll(second.path() + "/library.log");
}

// A receiver slow to answer (a relay that holds nginx's answer to the
// handshake) is no fault of the machine's: the frames pushed meanwhile are
// kept for the stream, and those that waited too long for it are lost to
// the output, never to the machine. Whatever the host says of it is true:
// nothing lost needs no line; frames lost while it answered are told as
// the receiver's, with the time it took, once, and counted apart as the
// media engine counts them. A hold shorter than the engine keeps frames
// for, and one longer.
TEST(VornicHostIngest, AReceiverSlowToAnswerIsToldAsTheReceiversNeverTheMachines) {
  for (const int64_t holdMs : {1500, 3500}) {
    SCOPED_TRACE(std::to_string(holdMs) + " ms to answer");
    vornic_test::NginxRtmpServer server(vornic_test::ReadmeNginxConf());
    std::string reason;
    ASSERT_TRUE(server.Start(&reason)) << reason;
    vornic_test::RateRelay relay(server.port(), 0);
    relay.HoldFirstAnswer(holdMs);
    ASSERT_TRUE(relay.Start(&reason)) << reason;
    vornic_test::TempDir dir;
    const std::string stats = dir.path() + "/figures.txt";
    vornic_test::HoldUps holdUps;
    const vornic_test::Outcome o =
        StreamTo("rtmp://127.0.0.1:" + std::to_string(relay.port()) + "/live/stream", "6", dir.path(),
                 [](pid_t pid) { EXPECT_TRUE(vornic_test::WaitForExitOrKill(pid)) << "vornic-host hung"; },
                 {"--stats", stats});
    holdUps.Stop();
    const std::string figures = vornic_test::ReadAll(stats), library = vornic_test::ReadAll(dir.path() + "/library.log");
    // The media engine waits kOutputWaitMs for each of the output's steps: a hold
    // that, with what the machine held the test or the engine up, reaches
    // it is a receiver that did not answer in time, truly told so.
    const int64_t machineMs = holdUps.TotalMs() + vornic_test::SkippedMs(library);
    if (o.status == 1 && o.err.find("the receiver did not answer in time") != std::string::npos &&
        holdMs + machineMs >= mediaengine::kOutputWaitMs) {
      GTEST_SKIP() << "the receiver held its answer " << holdMs << " ms and the machine held the test up for "
                   << machineMs << " ms: the output's wait ran out\n"
                   << o.out << o.err << library;
    }
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    // A machine that held the test or the engine's worker up may really
    // have put the encoder behind: its queue then gave frames up, and the
    // line says so truly; that run measured the machine, told as a skip.
    const bool held = machineMs > 0;
    if (held && vornic_test::Figure(figures, "frames_lost_machine") != "0") {
      GTEST_SKIP() << "the machine held the test up for " << holdUps.TotalMs() << " ms, and the encoder's queue gave "
                   << vornic_test::Figure(figures, "frames_lost_machine") << " frames up\n"
                   << figures << library;
    }
    EXPECT_EQ(o.out.find("\nThis machine "), std::string::npos) << o.out;
    EXPECT_EQ(vornic_test::Figure(figures, "frames_lost_machine"), "0") << figures;
    const std::vector<vornic_test::StreamStopped> stops = vornic_test::StopLines(library);
    ASSERT_EQ(stops.size(), 1u) << library;
    EXPECT_EQ(vornic_test::SummaryDropped(o.out), vornic_test::StopLineDropped(stops[0])) << o.out << library;
    EXPECT_EQ(vornic_test::FiguresDropped(figures), vornic_test::StopLineDropped(stops[0])) << figures << library;

    const std::regex receiverLine("\nThe receiver took ([0-9]+\\.[0-9]) s to answer: frames that waited more than "
                                  "about 2 s for it were dropped\\.\n");
    const auto lines = std::distance(std::sregex_iterator(o.out.begin(), o.out.end(), receiverLine),
                                     std::sregex_iterator());
    if (stops[0].outputSlow == 0) {
      EXPECT_EQ(o.out.find("The receiver took"), std::string::npos) << o.out;
      continue;
    }
    ASSERT_EQ(lines, 1) << o.out;
    std::smatch took;
    ASSERT_TRUE(std::regex_search(o.out, took, receiverLine));
    // The time the relay held the answer, at least, and the time the
    // figures give.
    EXPECT_GE(std::stod(took[1]) * 1000, holdMs - 50) << o.out;
    const long openMs = std::stol("0" + vornic_test::Figure(figures, "output_open_ms"));
    EXPECT_GE(openMs, holdMs) << figures;
    EXPECT_NEAR(std::stod(took[1]) * 1000, static_cast<double>(openMs), 50) << o.out << figures;
  }
}

// A link shaped by the kernel (support/shaped_loopback.h): the program
// moves into a network namespace of its own, where every server and
// vornic-host it starts from then on run (this test comes last, so the
// others run outside it). Root only: it skips otherwise.
using VornicHostShapedLink = vornic_test::ShapedLoopbackTest;

// Behind a link of a sixth of the bit rate, the host says once, while it
// streams, what the link carried and the --bit-rate that fits it; the
// summary and the figures give the media engine's latest measure. That
// rate is no guess: it is below what the receiver took, and vornic-host run
// again with it over the same link drops no frame as late and never has
// its video lowered (a measure of the link, taken while the stream waits
// for it, finds it carrying more than that rate).
TEST_F(VornicHostShapedLink, TheBitRateNamedForASlowLinkKeepsUpWithItWhenStreamedAgain) {
  constexpr uint32_t kAskedKbps = 800;
  constexpr uint64_t kLinkBytesPerSecond = kAskedKbps * 1000 / 8 / 6;
  const std::vector<std::string> sizes = {"--game-size", "640x360", "--mux-size", "640x360"};

  // The first run: once the host names a rate, the run is ended as by Ctrl-C.
  // The link is the stream's uplink to nginx alone: the fake live server's
  // connections and nginx's acknowledgements are not held to its rate, as a
  // streamer's are not held to their uplink's.
  vornic_test::NginxRtmpServer server(vornic_test::ReadmeNginxConf());
  std::string reason;
  ASSERT_TRUE(server.Start(&reason)) << reason;
  ASSERT_TRUE(vornic_test::ShapedLoopback::SetRateTo(server.port(), kLinkBytesPerSecond, &reason)) << reason;
  vornic_test::TempDir dir;
  const std::string stats = dir.path() + "/figures.txt";
  vornic_test::FileGrowth growth(server.Recording());
  std::vector<std::string> more = sizes;
  more.insert(more.end(), {"--bit-rate", std::to_string(kAskedKbps), "--stats", stats});
  const vornic_test::Outcome o = StreamTo(
      server.Url(), "600", dir.path(),
      [&](pid_t pid) {
        vornic_test::WaitUntil([&] {
          return vornic_test::ReadAll(dir.path() + "/stdout.txt").find("The link fell behind") != std::string::npos ||
                 vornic_test::HasEnded(pid);
        });
        kill(pid, SIGINT);
        EXPECT_TRUE(vornic_test::WaitForExitOrKill(pid)) << "vornic-host hung";
      },
      more);
  ASSERT_TRUE(server.WaitUntilStreamEnded()) << server.Log();
  growth.Stop();
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  const std::string figures = vornic_test::ReadAll(stats);

  // Said once, before the summary, naming a rate.
  const std::regex said("\nThe link fell behind the stream: it carried about ([0-9]+) kbit/s at its latest measure; "
                        "[^\n]*; a --bit-rate of ([0-9]+) or less fits it\\.\n");
  std::smatch line;
  ASSERT_TRUE(std::regex_search(o.out, line, said)) << o.out;
  EXPECT_EQ(o.out.find("The link fell behind"), o.out.rfind("The link fell behind")) << "said more than once\n" << o.out;
  EXPECT_LT(o.out.find("The link fell behind"), o.out.find("\nSummary")) << o.out;
  // The summary and the figures give the media engine's latest measure.
  std::smatch summary;
  ASSERT_TRUE(std::regex_search(o.out, summary,
                                std::regex("\n  link            fell behind the stream; it carried about ([0-9]+) "
                                           "kbit/s at its latest measure; a --bit-rate of ([0-9]+) or less fits it\n")))
      << o.out;
  EXPECT_EQ(vornic_test::Figure(figures, "link_kbps"), summary[1].str()) << figures;
  EXPECT_EQ(vornic_test::Figure(figures, "fitting_bit_rate_kbps"), summary[2].str()) << figures;

  // What the receiver took: the recording's bytes over the time they came
  // in. The rate named (the line's, and the latest) is the video's alone,
  // with the link's margin: below it.
  const uint64_t bytes = static_cast<uint64_t>(SizeOf(server.Recording()));
  const double seconds = std::chrono::duration<double>(growth.Reached(bytes) - growth.FirstByte()).count();
  ASSERT_GT(seconds, 1.0) << o.out;
  const double tookKbps = static_cast<double>(bytes) * 8 / 1000 / seconds;
  const long linkKbps = std::stol(summary[1]), fitKbps = std::stol(summary[2]);
  for (const long named : {std::stol(line[2]), fitKbps}) {
    EXPECT_GT(named, 0) << o.out;
    EXPECT_LT(named, tookKbps) << "the receiver took " << tookKbps << " kbit/s\n" << o.out;
  }
  EXPECT_GT(linkKbps, 0) << o.out;

  // The second run, at the rate named, over the same link.
  vornic_test::NginxRtmpServer again(vornic_test::ReadmeNginxConf());
  ASSERT_TRUE(again.Start(&reason)) << reason;
  ASSERT_TRUE(vornic_test::ShapedLoopback::SetRateTo(again.port(), kLinkBytesPerSecond, &reason)) << reason;
  vornic_test::TempDir dir2;
  const std::string stats2 = dir2.path() + "/figures.txt";
  more = sizes;
  more.insert(more.end(), {"--bit-rate", std::to_string(fitKbps), "--stats", stats2});
  vornic_test::HoldUps holdUps;
  const vornic_test::Outcome o2 = StreamTo(
      again.Url(), "15", dir2.path(),
      [](pid_t pid) { EXPECT_TRUE(vornic_test::WaitForExitOrKill(pid)) << "vornic-host hung"; }, more);
  holdUps.Stop();
  ASSERT_EQ(o2.status, 0) << o2.out << o2.err;
  const std::string figures2 = vornic_test::ReadAll(stats2), library2 = vornic_test::ReadAll(dir2.path() + "/library.log");
  // A machine that held the run up (the encoder held, then a burst of
  // frames at once) may fill the link for a moment: a drop, a lower rate or
  // the line that the link fell behind then measured the machine, not the
  // rate named, and is told as a skip with its figures. The test's own
  // thread, the engine's worker (its skipped ticks) or its encoder's queue
  // (frames it gave up) tells.
  const int64_t heldMs = holdUps.TotalMs() + vornic_test::SkippedMs(library2);
  const std::string machineLost = vornic_test::Figure(figures2, "frames_lost_machine");
  const std::string videoKbps = vornic_test::Figure(figures2, "video_kbps");
  const bool fellBehind = vornic_test::Figure(figures2, "frames_lost_link") != "0" ||
                          videoKbps != std::to_string(fitKbps) ||
                          o2.out.find("The link fell behind") != std::string::npos;
  if (fellBehind && (heldMs > 0 || machineLost != "0")) {
    GTEST_SKIP() << "the machine held the rerun up for " << heldMs << " ms and its encoder gave up " << machineLost
                 << " frames, and the stream fell behind the link: " << figures2 << library2;
  }
  EXPECT_EQ(vornic_test::Figure(figures2, "frames_lost_link"), "0") << figures2 << library2;
  EXPECT_EQ(videoKbps, std::to_string(fitKbps)) << figures2 << library2;
  // A moment the stream waited for the link (its first key frame, a burst
  // after the machine held the encoder) may measure it: then it carries
  // more than the rate named.
  const std::string rerunLinkKbps = vornic_test::Figure(figures2, "link_kbps");
  if (rerunLinkKbps != "0") {
    EXPECT_GT(std::stol(rerunLinkKbps), fitKbps) << figures2 << library2;
  }
  EXPECT_EQ(o2.out.find("The link fell behind"), std::string::npos) << o2.out;
  EXPECT_EQ(o2.out.find("\n  link "), std::string::npos) << o2.out;
}

}  // namespace
