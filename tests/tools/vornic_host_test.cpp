// vornic-host end to end: the program starts the fake live server as a
// process of its own, loads libvornic.so and streams a few seconds of small
// frames; what it prints, the video it writes and every log of the run are
// checked.
#include <dirent.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "mediaengine/StreamWriter.h"
#include "support/fake_server_process.h"
#include "support/hold_ups.h"
#include "support/host_output.h"
#include "support/patience.h"
#include "support/recording.h"
#include "support/run_program.h"
#include "support/silent_listener.h"
#include "support/temp_dir.h"

namespace {

using vornic_test::Figure;
using vornic_test::Outcome;
using vornic_test::ReadAll;
using vornic_test::RunProgram;

// What the host says once its viewer count request timed out.
const char kServerSilentLine[] =
    "Viewers: \u2013 (the room's server stopped answering: the viewer count request timed out).";

// Where the first line starting with prefix is, in lines; -1 when none.
int LineOf(const std::string& text, const std::string& prefix) {
  std::istringstream in(text);
  std::string line;
  for (int n = 0; std::getline(in, line); ++n) {
    if (line.compare(0, prefix.size(), prefix) == 0) return n;
  }
  return -1;
}

// Waits until the host's standard output (in dir) holds text, or the host
// has ended.
void WaitForOutput(const std::string& dir, pid_t host, const std::string& text) {
  vornic_test::WaitUntil([&] {
    return ReadAll(dir + "/stdout.txt").find(text) != std::string::npos || vornic_test::HasEnded(host);
  });
}

TEST(VornicHost, ShortSessionReportsInOrderAndWritesEveryPushedFrameWithoutSecretsInAnyLog) {
  vornic_test::TempDir dir;
  const std::string video = dir.path() + "/session.mkv", log = dir.path() + "/library.log";
  const std::string ticketA = "TICKETA7f3e9c2b5d1a", ticketB = "TICKETB4c8e1f0a9b6d",
                    clientKey = "CLIENTKEY2e7d4b9f1c3a";
  std::ofstream(dir.path() + "/session.txt") << "user_id=4294967298\ngame_id=77\nticket_a=" << ticketA
                                             << "\nticket_b=" << ticketB << "\nclient_key=" << clientKey
                                             << "\nkey_index=1\n";
  const Outcome o = RunProgram("vornic-host",
                               {"--duration", "3", "--game-size", "320x180", "--mux-size", "160x90",
                                "--frame-rate", "15", "--bit-rate", "300", "--chat-rate", "20", "--output", video,
                                "--session", dir.path() + "/session.txt"},
                               dir.path(), {"VORNIC_LOG_FILE=" + log}, {"VORNIC_PROXY_SERVER"});
  ASSERT_EQ(o.status, 0) << o.out << o.err;

  // The reports, in the order a session makes them: each share waits for the
  // answer to the step before it, the friend share for the friend tree. The
  // audience (a steady one, from the room's first moment, so it may speak
  // before the entry is reported) and the user count (polled from the room
  // entry on) come before the leave, since with the fake live server the
  // session leaves only once it has heard them; whether the first chat comes
  // before the web share, which a silent audience's room sends after half
  // the time, depends on the machine's speed.
  const std::vector<std::string> order = {"Entered the room (hall mode)", "Share to the microblog: code 0",
                                          "Friends: ", "Share to friends: result 0", "Left the room (result 0)"};
  int previous = -1;
  for (const std::string& prefix : order) {
    const int at = LineOf(o.out, prefix);
    EXPECT_GT(at, previous) << "\"" << prefix << "\" out of order or missing in\n" << o.out;
    previous = std::max(previous, at);
  }
  // The friend tree (it comes in two parts, the messenger groups and the
  // friend folders) is printed once, whole.
  const std::regex friends("(^|\n)Friends: [^\n]*");
  EXPECT_EQ(std::distance(std::sregex_iterator(o.out.begin(), o.out.end(), friends), std::sregex_iterator()), 1)
      << o.out;
  std::smatch tree;
  ASSERT_TRUE(std::regex_search(o.out, tree, friends)) << o.out;
  EXPECT_NE(tree.str().find("[我的群]"), std::string::npos) << tree.str();
  EXPECT_NE(tree.str().find("[我的好友] 小明"), std::string::npos) << tree.str();
  for (const char* prefix : {"Chat  ", "Viewers: 1"}) {
    const int at = LineOf(o.out, prefix);
    EXPECT_GE(at, 0) << prefix << " missing in\n" << o.out;
    EXPECT_LT(at, LineOf(o.out, "Left the room")) << prefix << " in\n" << o.out;
  }

  // Every pushed frame the media engine did not drop is in the video, at the
  // mux size, with the frames it sent again where the pushes came late.
  // Whether an encoder keeps up with every frame depends on the machine:
  // that figure is the soak benchmark's (bench/soak.sh).
  std::smatch pushed;
  ASSERT_TRUE(std::regex_search(o.out, pushed, std::regex("frames pushed +([0-9]+) \\(320x180 into 160x90\\), "
                                                          "dropped ([0-9]+)")))
      << o.out;
  const int frames = std::stoi(pushed[1]), dropped = std::stoi(pushed[2]);
  EXPECT_GT(frames, 0);
  EXPECT_LT(dropped, frames);
  const vornic_test::Recording d = vornic_test::ReadRecording(video);
  ASSERT_TRUE(d.opened) << video;
  EXPECT_EQ(d.framesDecoded, frames - dropped + static_cast<int>(vornic_test::RepeatedFramesLogged(ReadAll(log))));
  EXPECT_EQ(d.width, 160);
  EXPECT_EQ(d.height, 90);
  EXPECT_EQ(d.framesOfOtherSize, 0);

  const std::string snapshot = ReadAll(dir.path() + "/session.mkv.snapshot.jpg");
  ASSERT_GE(snapshot.size(), 2u);
  EXPECT_EQ(snapshot.substr(0, 2), "\xFF\xD8") << "a JPEG file";

  // No ticket, key, messenger key or sign ticket in anything the run wrote;
  // and the orderly end of the server's connections is no error.
  const std::string library = ReadAll(log);
  EXPECT_NE(library.find("VideoShareHttpHelper"), std::string::npos) << "the library logged to its file";
  const std::regex skey("k[0-9]+-[A-Za-z0-9+/=&%]{16}"), signTicket("sig-[0-9a-f]{24}");
  for (const std::string* text : {&o.out, &o.err, &library}) {
    for (const std::string& secret : {ticketA, ticketB, clientKey}) {
      EXPECT_EQ(text->find(secret), std::string::npos) << secret << " in\n" << *text;
    }
    EXPECT_FALSE(std::regex_search(*text, skey)) << *text;
    EXPECT_FALSE(std::regex_search(*text, signTicket)) << *text;
    EXPECT_EQ(text->find(" lost."), std::string::npos) << *text;
  }
}

// Counts of one read as one: an audience of one chat message and one paid
// gift, in a room of one viewer (the host), from a fake server's process
// with that script, which the session is interrupted once it heard.
TEST(VornicHost, CountsOfOneAreSaidInTheSingular) {
  vornic_test::TempDir dir;
  const std::string script = dir.path() + "/one-of-each.json";
  std::ofstream(script) << R"({"room": 0, "audience": 0, "count_interval_ms": 5000, "popularity": 0, "events": [
      {"at_ms": 100, "kind": "chat", "user_id": 10001, "nick": "Ana", "text": "hello"},
      {"at_ms": 200, "kind": "paid_gift", "user_id": 10005, "nick": "Dee", "gift": "Rocket", "gift_id": 7,
       "count": 1}]})";
  vornic_test::FakeServerProcess server({"--scenario", script});
  ASSERT_FALSE(server.addresses().proxy.empty()) << server.readyLine();
  const Outcome o = RunProgram(
      "vornic-host",
      {"--proxy", server.addresses().proxy, "--duration", "600", "--game-size", "320x180", "--mux-size", "160x90",
       "--frame-rate", "15", "--bit-rate", "300", "--output", dir.path() + "/one.mkv"},
      dir.path(), {"VORNIC_LOG_FILE=" + dir.path() + "/library.log"}, {"VORNIC_PROXY_SERVER"}, [&](pid_t pid) {
        vornic_test::WaitUntil([&] {
          const std::string out = ReadAll(dir.path() + "/stdout.txt");
          return (out.find("Chat  Ana: hello") != std::string::npos &&
                  out.find("Gifts  Dee gave 1 x Rocket.") != std::string::npos &&
                  out.find("Viewers: 1\n") != std::string::npos) ||
                 vornic_test::HasEnded(pid);
        });
        kill(pid, SIGINT);
        EXPECT_TRUE(vornic_test::WaitForExitOrKill(pid));
      });
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_NE(o.out.find("\n  audience        1 chat message, free-gift total 0, 1 paid gift, 1 viewer\n"),
            std::string::npos)
      << o.out;
}

// A soak run in little: the fake audience at a steady rate on top of its
// script, and the figures file with what the host and the server counted.
TEST(VornicHost, StatsFileHoldsTheFramesTheAudienceAndTheServersCounts) {
  vornic_test::TempDir dir;
  const std::string stats = dir.path() + "/stats.txt";
  vornic_test::HoldUps holdUps;
  const Outcome o = RunProgram("vornic-host",
                               {"--duration", "3", "--game-size", "320x180", "--mux-size", "320x180",
                                "--frame-rate", "15", "--bit-rate", "300", "--chat-rate", "40", "--gift-rate", "10",
                                "--quiet", "--output", dir.path() + "/soak.mkv", "--stats", stats},
                               dir.path(), {"VORNIC_LOG_FILE=" + dir.path() + "/library.log"}, {"VORNIC_PROXY_SERVER"});
  holdUps.Stop();
  const std::string library = ReadAll(dir.path() + "/library.log");
  // A write of the file that outlasted the media engine's wait is told as
  // a disk that froze or crawls, which is all the engine can tell; on a
  // machine that held the test and the engine's worker up for as long as
  // that wait or more, the run measured the machine.
  const int64_t heldMs = holdUps.TotalMs() + vornic_test::SkippedMs(library);
  if (o.status == 1 && o.err.find("did not take the writes in time") != std::string::npos &&
      heldMs >= mediaengine::kOutputWaitMs) {
    GTEST_SKIP() << "the machine held the test and the engine up " << heldMs << " ms: " << o.err;
  }
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  const std::string text = ReadAll(stats);
  ASSERT_FALSE(text.empty());
  // A close that outlasted the stop's bound (a loaded machine encoding what
  // was still queued) ends after the figures were written: they are not the
  // last counts, and the run measured the machine.
  if (library.find("StopMux returns before the output has closed") != std::string::npos) {
    GTEST_SKIP() << "the output closed after the stop's bound, so the figures are not its last counts: " << text;
  }

  // Every pushed frame is counted once: encoded, or dropped by a media
  // engine that fell behind; none refused by the library. How many an
  // encoder drops on a loaded machine is the soak benchmark's figure.
  const long pushed = std::stol("0" + Figure(text, "frames_pushed"));
  const long encoded = std::stol("0" + Figure(text, "frames_encoded")),
             lost = std::stol("0" + Figure(text, "frames_lost"));
  EXPECT_GT(pushed, 0);
  EXPECT_GT(encoded, 0) << text;
  EXPECT_EQ(encoded + lost, pushed) << text;
  // What the video holds: the game's frames and the repeats, as read back.
  const long video = std::stol("0" + Figure(text, "video_frames"));
  EXPECT_EQ(encoded + std::stol("0" + Figure(text, "frames_repeated")), video) << text;
  EXPECT_EQ(vornic_test::ReadRecording(dir.path() + "/soak.mkv").videoPackets, video) << text;
  // The frames lost, split by cause, are the media engine's own, as its
  // stop line in the library's log counts them; the video's bit rate is
  // the one asked, as a file's never needs lowering, and a file has no
  // link to measure; the bytes are those handed to the output, and a run
  // that streamed whole lost no end.
  const std::vector<vornic_test::StreamStopped> stops = vornic_test::StopLines(library);
  ASSERT_EQ(stops.size(), 1u) << library;
  EXPECT_EQ(vornic_test::FiguresDropped(text), vornic_test::StopLineDropped(stops[0])) << text << library;
  EXPECT_EQ(Figure(text, "video_kbps"), "300") << text;
  EXPECT_EQ(Figure(text, "link_kbps"), "0") << text;
  EXPECT_EQ(Figure(text, "fitting_bit_rate_kbps"), "0") << text;
  EXPECT_GT(std::stol("0" + Figure(text, "bytes_written")), 0) << text;
  EXPECT_EQ(Figure(text, "video_end_lost"), "") << text;
  EXPECT_EQ(Figure(text, "send_calls"), std::to_string(pushed)) << text;
  EXPECT_EQ(Figure(text, "left_room"), "1") << text;
  const double p50 = std::stod("0" + Figure(text, "send_us_p50")), p99 = std::stod("0" + Figure(text, "send_us_p99")),
               max = std::stod("0" + Figure(text, "send_us_max"));
  EXPECT_GT(p50, 0) << text;
  EXPECT_LE(p50, p99) << text;
  EXPECT_LE(p99, max) << text;
  // A memory sample for each second from the stream's start on, each a size.
  const std::regex sample("\nrss_kb ([0-9]+) ([0-9]+)");
  std::vector<long> sampleTimes;
  for (std::sregex_iterator it(text.begin(), text.end(), sample), end; it != end; ++it) {
    EXPECT_GT(std::stol((*it)[2]), 1000) << text;
    sampleTimes.push_back(std::stol((*it)[1]));
  }
  ASSERT_GE(sampleTimes.size(), 3u) << text;
  for (size_t i = 0; i < sampleTimes.size(); ++i) EXPECT_EQ(sampleTimes[i], static_cast<long>(i) * 1000) << text;

  // The server saw the host enter, say hello and poll, and leave; the host
  // received the steady audience's chat and gifts (at least the first of
  // each, which the session waits for before it leaves), never more than was
  // sent. How much more arrives within the 3 s depends on the machine; the
  // rate kept is the soak benchmark's figure.
  ASSERT_NE(text.find("\nserver stopped "), std::string::npos) << text;
  EXPECT_GE(std::stol("0" + Figure(text, "room_ms")), 3000) << text;
  EXPECT_EQ(Figure(text, "hello"), "1") << text;
  EXPECT_EQ(Figure(text, "hello_interval_ms"), "30000") << text;
  EXPECT_GE(std::stol("0" + Figure(text, "user_count")), 1) << text;
  EXPECT_NE(Figure(text, "requests").find("0:785/2=1"), std::string::npos) << text;
  const long chatSent = std::stol("0" + Figure(text, "chat_sent")), chatGot = std::stol("0" + Figure(text, "chat_received"));
  const long giftsSent = std::stol("0" + Figure(text, "gifts_sent")),
             giftsGot = std::stol("0" + Figure(text, "gifts_received"));
  EXPECT_GE(chatGot, 1) << text;
  EXPECT_LE(chatGot, chatSent) << text;
  EXPECT_GE(giftsGot, 1) << text;
  EXPECT_LE(giftsGot, giftsSent) << text;
}

// What a user meets when the command line is wrong, and --help, for both
// programs: one sentence and a usage error status, or the usage text.
TEST(VornicHost, HelpAndWrongOptionsOfBothPrograms) {
  struct Case {
    const char* program;
    std::vector<std::string> args;
    int status;
    const char* out;  // a piece of standard output
    const char* err;  // standard error, whole (a regular expression)
  };
  const Case cases[] = {
      {"vornic-host", {"--help"}, 0, "Usage: vornic-host", ""},
      {"fake-live-server", {"--help"}, 0, "Usage: fake-live-server", ""},
      {"vornic-host", {"--frobnicate"}, 2, "", "vornic-host: unknown option --frobnicate; see --help\\.\n"},
      // What the user gave is quoted escaped, never written to the terminal
      // as it is.
      {"vornic-host", {"--sta\x1B[31mts"}, 2, "", "vornic-host: unknown option --sta\\\\x1B\\[31mts; see --help\\.\n"},
      {"vornic-host", {"--mux-size", "161x90"}, 2, "", "vornic-host: --mux-size takes [^\n]*\\.\n"},
      {"vornic-host", {"--duration"}, 2, "", "vornic-host: option --duration needs a value; see --help\\.\n"},
      {"vornic-host", {"--proxy", "example.org:80"}, 2, "",
       "vornic-host: --proxy takes an address of the form a\\.b\\.c\\.d:port, not \"example\\.org:80\"\\.\n"},
      {"vornic-host", {"--proxy", "127.0.0.1:0"}, 2, "", "vornic-host: --proxy takes an address [^\n]*\\.\n"},
      {"vornic-host", {"--proxy", "127.0.0.1:65536"}, 2, "", "vornic-host: --proxy takes an address [^\n]*\\.\n"},
      {"vornic-host", {"--proxy", "127.0.0.1:+80"}, 2, "", "vornic-host: --proxy takes an address [^\n]*\\.\n"},
      {"vornic-host", {"--output", "/nonexistent-folder/v.mkv"}, 2, "",
       "vornic-host: cannot write the video to /nonexistent-folder/v\\.mkv: the folder /nonexistent-folder does not "
       "exist\\.\n"},
      {"fake-live-server", {"--room-port", "70000"}, 2, "",
       "fake-live-server: --room-port takes a port number from 0 to 65535\\.\n"},
      // --output: a file of the containers the media engine writes, or an
      // address of its streaming schemes; anything else before the run.
      {"vornic-host", {"--output", "video.avi"}, 2, "",
       "vornic-host: --output takes a \\.mkv, \\.mp4 or \\.flv file or an rtmp://, rtmps:// or srt:// address, "
       "not \"video\\.avi\"\\.\n"},
      {"vornic-host", {"--output", "video"}, 2, "", "vornic-host: --output takes [^\n]*, not \"video\"\\.\n"},
      {"vornic-host", {"--output", "folder.mkv/"}, 2, "", "vornic-host: --output takes [^\n]*\\.\n"},
      {"vornic-host", {"--output", ".mkv"}, 2, "", "vornic-host: --output takes [^\n]*\\.\n"},
      {"vornic-host", {"--output", "udp://127.0.0.1:9/x.flv"}, 2, "", "vornic-host: --output takes [^\n]*\\.\n"},
      {"vornic-host", {"--output", "rtmp://"}, 2, "", "vornic-host: --output takes [^\n]*\\.\n"},
      // An rtmp:// address needs a host, an application and a stream name.
      {"vornic-host", {"--output", "rtmp://127.0.0.1:1935/live"}, 2, "",
       "vornic-host: --output rtmp://127\\.0\\.0\\.1:1935/live lacks the stream name: an rtmp:// address is "
       "rtmp://host\\[:port\\]/application/stream, such as rtmp://127\\.0\\.0\\.1:1935/live/test\\.\n"},
      {"vornic-host", {"--output", "rtmp://127.0.0.1:1935/live/"}, 2, "",
       "vornic-host: --output [^ ]* lacks the stream name: [^\n]*\\.\n"},
      {"vornic-host", {"--output", "rtmp://127.0.0.1:1935/live?key=1"}, 2, "",
       "vornic-host: --output [^ ]* lacks the stream name: [^\n]*\\.\n"},
      {"vornic-host", {"--output", "rtmp://127.0.0.1:1935"}, 2, "",
       "vornic-host: --output [^ ]* lacks the application and the stream name: [^\n]*\\.\n"},
      {"vornic-host", {"--output", "rtmp://127.0.0.1:1935/"}, 2, "",
       "vornic-host: --output [^ ]* lacks the application and the stream name: [^\n]*\\.\n"},
      {"vornic-host", {"--output", "rtmp://127.0.0.1:1935//test"}, 2, "",
       "vornic-host: --output [^ ]* lacks the application: [^\n]*\\.\n"},
      {"vornic-host", {"--output", "rtmp:///live/test"}, 2, "",
       "vornic-host: --output [^ ]* lacks the host: [^\n]*\\.\n"},
      {"vornic-host", {"--output", "rtmp://:1935/live/test"}, 2, "",
       "vornic-host: --output [^ ]* lacks the host: [^\n]*\\.\n"},
      // An srt:// address needs a host and a port: SRT has no default port.
      {"vornic-host", {"--output", "srt://127.0.0.1"}, 2, "",
       "vornic-host: --output srt://127\\.0\\.0\\.1 lacks the port: an srt:// address is srt://host:port, such as "
       "srt://127\\.0\\.0\\.1:9000\\.\n"},
      {"vornic-host", {"--output", "srt://:9000"}, 2, "", "vornic-host: --output srt://:9000 lacks the host: [^\n]*\\.\n"},
      {"vornic-host", {"--output", "srt://127.0.0.1?mode=caller"}, 2, "",
       "vornic-host: --output [^ ]* lacks the port: [^\n]*\\.\n"},
      {"vornic-host", {"--output", "srt://:"}, 2, "",
       "vornic-host: --output srt://: lacks the host and the port: [^\n]*\\.\n"},
      {"vornic-host", {"--output", "srt://127.0.0.1:0"}, 2, "",
       "vornic-host: --output [^ ]* lacks a port from 1 to 65535: [^\n]*\\.\n"},
      {"vornic-host", {"--output", "srt://127.0.0.1:65536"}, 2, "",
       "vornic-host: --output [^ ]* lacks a port from 1 to 65535: [^\n]*\\.\n"},
      // An address holds no space or control character, and names a host
      // (vornic_host_logic_test has the other forms refused and taken).
      {"vornic-host", {"--output", "rtmp://exa mple/live/x"}, 2, "",
       "vornic-host: --output \"rtmp://exa mple/live/x\" holds a space, which no rtmp:// address may hold as it is "
       "\\(a URL writes it escaped, as %20\\)\\.\n"},
      {"vornic-host", {"--output", "rtmp://exa_mple/live/x"}, 2, "",
       "vornic-host: --output rtmp://exa_mple/live/x names the host \"exa_mple\", which is no host name: [^\n]*\\.\n"},
      {"vornic-host", {"--output", ""}, 2, "", "vornic-host: --output takes [^\n]*\\.\n"},
      {"vornic-host", {"--output", "/"}, 2, "", "vornic-host: --output takes [^\n]*\\.\n"},
      // The extension chooses the container: a device is written through a
      // name that has one (-y's help says the same).
      {"vornic-host", {"--output", "/dev/null"}, 2, "",
       "vornic-host: --output takes a \\.mkv, \\.mp4 or \\.flv file or an rtmp://, rtmps:// or srt:// address, not "
       "\"/dev/null\"; the name's extension chooses the container, so a device is written through a name that has "
       "one \\(ln -s /dev/null out\\.mkv, then --output out\\.mkv\\)\\.\n"},
      {"vornic-host", {"--output", "/nonexistent-folder/v.MP4", "--help"}, 0, "Usage: vornic-host", ""},
      {"vornic-host", {"--chat-rate", "lots"}, 2, "",
       "vornic-host: --chat-rate takes a whole number of messages a second from 0 to 10000\\.\n"},
      {"vornic-host", {"--stats", ""}, 2, "", "vornic-host: --stats takes a file name\\.\n"},
      // The figures are written when the run ends: a file that cannot take
      // them is refused before the run, as the video's is.
      {"vornic-host", {"--stats", "/nonexistent-folder/x.txt"}, 2, "",
       "vornic-host: cannot write the figures to /nonexistent-folder/x\\.txt: the folder /nonexistent-folder does "
       "not exist\\.\n"},
      {"vornic-host", {"--stats", "."}, 2, "", "vornic-host: --stats names a folder, \\.; give it a file name\\.\n"},
      {"vornic-host", {"--stats", "/proc/x.txt"}, 2, "",
       "vornic-host: cannot write the figures to /proc/x\\.txt: a file cannot be made in /proc \\([^)]+\\)\\.\n"},
      {"fake-live-server", {"--gift-rate", "-1"}, 2, "",
       "fake-live-server: --gift-rate takes a number of messages a second from 0 to 10000\\.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + (c.args.empty() ? "" : c.args[0]) + " " +
                 (c.args.size() > 1 ? c.args[1] : ""));
    vornic_test::TempDir dir;
    const Outcome o = RunProgram(c.program, c.args, dir.path(), {}, {"VORNIC_PROXY_SERVER"});
    EXPECT_EQ(o.status, c.status);
    EXPECT_NE(o.out.find(c.out), std::string::npos) << o.out;
    EXPECT_TRUE(std::regex_match(o.err, std::regex(c.err))) << o.err;
  }
}

// A stream that fails ends the session at once: the room is left, the
// summary of what was streamed is printed marked failed, then the one
// sentence that says why, in the words of its cause.
TEST(VornicHost, AStreamThatFailsEndsTheSessionAtOnceWithItsSummaryAndOneSentence) {
  // Servers that never answer the handshake (RTMP's over TCP, SRT's over
  // UDP), one that is not there, a pipe nobody reads and a full device.
  vornic_test::SilentListener silent, silentUdp(SOCK_DGRAM);
  ASSERT_TRUE(silent.listening());
  ASSERT_TRUE(silentUdp.listening());
  uint16_t closedPort = 0;
  {
    vornic_test::SilentListener gone;
    closedPort = gone.port();
  }
  vornic_test::TempDir pipes;
  // A name may hold a control character; the sentence shows it escaped.
  const std::string fifo = pipes.path() + "/unread\x1B[7m.flv";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A device that is always full, as a disk with no space left is.
  const std::string full = pipes.path() + "/full.mkv";
  ASSERT_EQ(symlink("/dev/full", full.c_str()), 0);
  struct Case {
    std::string output;
    const char* reason;
    std::string shown;  // as the sentence shows the output; empty: as given
  };
  const Case cases[] = {
      {silent.Url("rtmp", "/live/x"), "the receiver did not answer in time", ""},
      {silentUdp.Url("srt"), "the receiver did not answer in time", ""},
      {"rtmp://127.0.0.1:" + std::to_string(closedPort) + "/live/x", "the receiver refused the connection", ""},
      {fifo, "it could not be opened, as no process reads the pipe", pipes.path() + "/unread\\x1B[7m.flv"},
      {full, "the disk holding it is full (no space left on the device, or the user's quota used up)", ""},
  };
  std::string skipped;  // the cases a held-up machine took over
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    vornic_test::TempDir dir;
    const std::string log = dir.path() + "/library.log";
    // Ten minutes of stream asked for: only the failure ends it soon.
    vornic_test::HoldUps holdUps;
    const Outcome o = RunProgram("vornic-host",
                                 {"--duration", "600", "--game-size", "320x180", "--mux-size", "160x90",
                                  "--frame-rate", "15", "--bit-rate", "300", "--output", c.output},
                                 dir.path(), {"VORNIC_LOG_FILE=" + log}, {"VORNIC_PROXY_SERVER"}, [](pid_t pid) {
                                   EXPECT_TRUE(vornic_test::WaitForExitOrKill(pid))
                                       << "vornic-host did not end after its output failed";
                                 });
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "vornic-host: the stream to " + (c.shown.empty() ? c.output : c.shown) + " failed: " + c.reason +
                         " (the library log " + log + " says more).\n");
    // A machine held up while it encoded (the test saw its own threads
    // held, or the engine's worker skipped its ticks) may really have
    // fallen behind the frames: the media engine's queue then gave some up,
    // and the line says so truly; that run measured the machine, told as
    // skipped.
    holdUps.Stop();
    const std::string libraryLog = ReadAll(log);
    const std::vector<vornic_test::StreamStopped> stopped = vornic_test::StopLines(libraryLog);
    const bool held = holdUps.TotalMs() + vornic_test::SkippedMs(libraryLog) > 0;
    const bool machineHeld = held && stopped.size() == 1 && stopped[0].queueFull > 0;
    // The failure explains what the output lost while it failed (a
    // receiver that never answered lost the frames that waited for it): no
    // line before its sentence blames the machine, a receiver, a disk or a
    // reader.
    for (const char* cause : {"\nThis machine ", "\nThe receiver took ", "\nThe disk holding ", "\nThe reader of "}) {
      if (machineHeld && std::string(cause) == "\nThis machine " && o.out.find(cause) != std::string::npos) {
        skipped += c.output + ": the machine was held up and its queue gave up " +
                   std::to_string(stopped[0].queueFull) + " frames; ";
        continue;
      }
      EXPECT_EQ(o.out.find(cause), std::string::npos) << o.out;
    }
    // Whether the output fails before or after the room's entry is reported
    // depends on the machine; the room is left either way, and a stream
    // that ran shows its summary.
    EXPECT_GE(LineOf(o.out, "Left the room (result 0)"), 0) << o.out << "library log:\n" << vornic_test::ReadAll(log);
    if (LineOf(o.out, "Entered the room") >= 0) {
      EXPECT_GT(LineOf(o.out, "Summary (the stream failed)"), LineOf(o.out, "Left the room")) << o.out;
      EXPECT_GE(LineOf(o.out, "  frames pushed"), 0) << o.out;
      // The frames dropped, by cause, are those the media engine's stop
      // line counts.
      const std::string library = ReadAll(log);
      const std::vector<vornic_test::StreamStopped> stops = vornic_test::StopLines(library);
      ASSERT_EQ(stops.size(), 1u) << library;
      EXPECT_EQ(vornic_test::SummaryDropped(o.out), vornic_test::StopLineDropped(stops[0])) << o.out << library;
      // An output that failed at once streamed a frame or two in a moment:
      // no rate is measured over that, so none is shown. A figure is shown
      // only over a second of stream and two frames or more.
      std::smatch streamed, pushed, rate;
      ASSERT_TRUE(std::regex_search(o.out, streamed, std::regex("\n  streamed +([0-9.]+) s"))) << o.out;
      ASSERT_TRUE(std::regex_search(o.out, pushed, std::regex("\n  frames pushed +([0-9]+) "))) << o.out;
      ASSERT_TRUE(std::regex_search(o.out, rate, std::regex("\n  mean rate +(\u2013|[0-9.]+) frames/s of 15 asked\n")))
          << o.out;
      if (rate[1] != "\u2013") {
        EXPECT_GE(std::stod(streamed[1]), 0.95) << o.out;
        EXPECT_GE(std::stoi(pushed[1]), 2) << o.out;
      }
    }
    EXPECT_EQ(LineOf(o.out, "Summary\n"), -1) << o.out;
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// The fake live server's process that vornic-host started, found among the
// host's children (it is started from the host's main thread before any
// other thread exists); 0 when there is none.
pid_t FakeServerOf(pid_t host) {
  std::istringstream children(ReadAll("/proc/" + std::to_string(host) + "/task/" + std::to_string(host) +
                                      "/children"));
  for (pid_t child = 0; children >> child;) {
    if (ReadAll("/proc/" + std::to_string(child) + "/cmdline").find("fake-live-server") != std::string::npos) {
      return child;
    }
  }
  return 0;
}

// The live servers going away mid-stream (the fake server's process killed,
// as a crash ends it): once the viewer count request times out, the host
// says that the room's server stopped answering, shows the count as
// unknown, waits no more for that server's audience or answers (whatever it
// was waiting for when the time came is given up then, not 15 s later), and
// words the leave request's time-out as the server's silence, not a refusal.
TEST(VornicHost, LiveServersThatGoAwayMidStreamAreSaidToHaveStoppedAnsweringAndNotWaitedFor) {
  vornic_test::TempDir dir;
  pid_t killed = 0;
  const Outcome o = RunProgram(
      "vornic-host",
      {"--duration", "3", "--game-size", "320x180", "--mux-size", "160x90", "--frame-rate", "15", "--bit-rate", "300",
       "--output", dir.path() + "/gone.mkv"},
      dir.path(), {"VORNIC_LOG_FILE=" + dir.path() + "/library.log"}, {"VORNIC_PROXY_SERVER"}, [&](pid_t pid) {
        vornic_test::WaitUntil([&] {
          return ReadAll(dir.path() + "/stdout.txt").find("Entered the room") != std::string::npos ||
                 vornic_test::HasEnded(pid);
        });
        killed = FakeServerOf(pid);
        if (killed != 0) kill(killed, SIGKILL);
        EXPECT_TRUE(vornic_test::WaitForExitOrKill(pid)) << "vornic-host did not end after its servers went away";
      });
  ASSERT_NE(killed, 0) << "no fake server found to kill\n" << o.out << o.err;
  EXPECT_EQ(o.status, 1) << o.out;
  EXPECT_EQ(o.err, "vornic-host: the room's server stopped answering during the stream and did not answer the leave "
                   "request (result -1).\n");
  const int silent = LineOf(o.out, kServerSilentLine);
  ASSERT_GT(silent, LineOf(o.out, "Entered the room")) << o.out;
  EXPECT_EQ(o.out.find("Viewers: -1"), std::string::npos) << o.out;
  // What the session waited for when its time came (the audience's first
  // gift, the friend list: whatever had not come before the kill) is given
  // up once the server is known to be silent; nothing is awaited after that.
  EXPECT_LT(LineOf(o.out, "Time is up; waiting"), silent) << o.out;
  EXPECT_EQ(LineOf(o.out, "Leaving: "), -1) << "a step was waited out to its 15 s\n" << o.out;
  const int left = LineOf(o.out, "Left the room (result -1: the room's server did not answer).");
  EXPECT_GT(left, silent) << o.out;
  EXPECT_GT(LineOf(o.out, "Summary (the room's server stopped answering)"), left) << o.out;
  EXPECT_TRUE(std::regex_search(o.out, std::regex("\n  audience +[^\n]*, \u2013 viewers\n"))) << o.out;
}

// The library's log is named where it really went, a file that exists:
// beside the video, named after the whole video (pipe.flv.log), so that two
// videos of one name but for the extension (two pipes read at once) never
// share one; when the file VORNIC_LOG_FILE names or the one beside the video
// cannot be opened, the next one is taken (beside the video, then the
// user's state folder), one line says so, and the library is never left to
// blame a variable the user did not set. A pipe where the log would go
// beside the video is passed by, never waited on.
TEST(VornicHost, TheLibraryLogNamedIsTheFileTheLogWentTo) {
  struct Case {
    const char* what;
    const char* video;                             // a pipe without a reader, in the run's folder
    std::function<void(const std::string&)> make;  // what the run's folder holds first
    bool namedMissing;                             // VORNIC_LOG_FILE names a file in a missing folder
    const char* note;  // the line that says where the log went, the run's folder as D (a regular expression)
    const char* log;   // where the log goes, in the run's folder
  };
  const char kOtherLog[] = "the lines of another run\n";
  const auto otherVideosLog = [&](const std::string& d) { std::ofstream(d + "/pipe.flv.log") << kOtherLog; };
  const auto folder = [](const std::string& d) { mkdir((d + "/pipe.flv.log").c_str(), 0700); };
  const Case cases[] = {
      {"beside the video", "pipe.flv", [](const std::string&) {}, false, nullptr, "/pipe.flv.log"},
      {"beside the video, another video's log of the same stem there", "pipe.mkv", otherVideosLog, false, nullptr,
       "/pipe.mkv.log"},
      {"beside the video is a folder", "pipe.flv", folder, false,
       "The library's log cannot be made beside the video, at D/pipe\\.flv\\.log \\(Is a directory\\); it goes to "
       "D/state/vornic/vornic\\.log\\.",
       "/state/vornic/vornic.log"},
      {"beside the video is a pipe without a reader", "pipe.flv",
       [](const std::string& d) { mkfifo((d + "/pipe.flv.log").c_str(), 0600); }, false,
       "The library's log cannot be made beside the video, at D/pipe\\.flv\\.log \\(not a regular file\\); it "
       "goes to D/state/vornic/vornic\\.log\\.",
       "/state/vornic/vornic.log"},
      {"VORNIC_LOG_FILE's folder is missing", "pipe.flv", [](const std::string&) {}, true,
       "The log file VORNIC_LOG_FILE names, D/missing/library\\.log, cannot be opened \\(No such file or "
       "directory\\); it goes to D/pipe\\.flv\\.log\\.",
       "/pipe.flv.log"},
      {"both", "pipe.flv", folder, true,
       "The log file VORNIC_LOG_FILE names, D/missing/library\\.log, cannot be opened \\([^)]+\\); nor can "
       "D/pipe\\.flv\\.log, beside the video \\(Is a directory\\); it goes to D/state/vornic/vornic\\.log\\.",
       "/state/vornic/vornic.log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vornic_test::TempDir dir;
    const std::string& d = dir.path();
    c.make(d);
    // A pipe without a reader: the stream fails at once, and its sentence
    // names the log.
    const std::string video = d + "/" + c.video;
    ASSERT_EQ(mkfifo(video.c_str(), 0600), 0);
    std::vector<std::string> sets = {"XDG_STATE_HOME=" + d + "/state"}, unsets = {"VORNIC_PROXY_SERVER"};
    if (c.namedMissing) {
      sets.push_back("VORNIC_LOG_FILE=" + d + "/missing/library.log");
    } else {
      unsets.push_back("VORNIC_LOG_FILE");
    }
    const Outcome o = RunProgram("vornic-host", {"--duration", "600", "--output", video}, d, sets, unsets,
                                 [](pid_t pid) {
                                   EXPECT_TRUE(vornic_test::WaitForExitOrKill(pid)) << "the log's place held it";
                                 });
    const std::string log = d + c.log;
    EXPECT_EQ(o.status, 1) << o.out;
    EXPECT_EQ(o.err, "vornic-host: the stream to " + video +
                         " failed: it could not be opened, as no process reads the pipe (the library log " + log +
                         " says more).\n");
    if (c.note != nullptr) {
      const std::string note = std::regex_replace(c.note, std::regex("D/"), d + "/");
      EXPECT_TRUE(std::regex_search(o.out, std::regex("(^|\n)" + note + "\n"))) << note << "\n" << o.out;
    } else {
      EXPECT_EQ(o.out.find("log cannot be"), std::string::npos) << o.out;
    }
    EXPECT_NE(ReadAll(log).find("MediaEngine"), std::string::npos) << "the library logged to " << log;
    // The summary, when the stream had started, names it too.
    const size_t summary = o.out.find("\n  library log ");
    if (summary != std::string::npos) {
      EXPECT_EQ(o.out.find("\n  library log     " + log + "\n"), summary) << o.out;
    }
    if (std::string(c.video) == "pipe.mkv") {
      EXPECT_EQ(ReadAll(d + "/pipe.flv.log"), kOtherLog);
    }
  }
}

// Interrupted while the receiver has not answered the handshake yet: the
// sentence says the stream was interrupted, not that the receiver was slow.
TEST(VornicHost, AnInterruptDuringAStalledHandshakeIsReportedAsAnInterruption) {
  vornic_test::SilentListener silent;
  ASSERT_TRUE(silent.listening());
  vornic_test::TempDir dir;
  const std::string log = dir.path() + "/library.log", output = silent.Url("rtmp", "/live/x");
  const Outcome o = RunProgram(
      "vornic-host",
      {"--duration", "600", "--game-size", "320x180", "--mux-size", "160x90", "--frame-rate", "15", "--bit-rate",
       "300", "--output", output},
      dir.path(), {"VORNIC_LOG_FILE=" + log}, {"VORNIC_PROXY_SERVER"}, [&](pid_t pid) {
        // Once it streams, well inside the media engine's 5 s handshake
        // limit (the signal follows the first line by milliseconds).
        vornic_test::WaitUntil([&] {
          return ReadAll(dir.path() + "/stdout.txt").find("Entered the room") != std::string::npos ||
                 vornic_test::HasEnded(pid);
        });
        kill(pid, SIGINT);
        EXPECT_TRUE(vornic_test::WaitForExitOrKill(pid)) << "vornic-host did not end after the interrupt";
      });
  EXPECT_EQ(o.status, 1) << o.out;
  EXPECT_EQ(o.err, "vornic-host: the stream to " + output + " was interrupted before the receiver answered (the "
                   "library log " + log + " says more).\n");
  EXPECT_GT(LineOf(o.out, "Summary (the stream failed)"), LineOf(o.out, "Left the room (result 0)")) << o.out;
}

// An output file that cannot be written is refused when the options are
// read, like any wrong option: status 2 and one sentence, before the fake
// server, the library or a log file is started or made.
TEST(VornicHost, AnOutputThatCannotBeWrittenIsRefusedBeforeAnythingRuns) {
  struct Case {
    const char* output;                          // relative to the run's folder
    std::function<void(const std::string&)> make;  // what the folder holds first
    const char* err;                             // after "vornic-host: " (a regular expression)
  };
  const Case cases[] = {
      {"missing/v.mkv", [](const std::string&) {},
       "cannot write the video to missing/v\\.mkv: the folder missing does not exist\\."},
      {"file/v.mkv", [](const std::string& d) { std::ofstream(d + "/file") << "x"; },
       "cannot write the video to file/v\\.mkv: file is not a folder\\."},
      {"folder.mkv", [](const std::string& d) { mkdir((d + "/folder.mkv").c_str(), 0700); },
       "--output names a folder, folder\\.mkv; give it a file name ending in \\.mkv, \\.mp4 or \\.flv\\."},
      {"pipe.mp4", [](const std::string& d) { mkfifo((d + "/pipe.mp4").c_str(), 0600); },
       "--output pipe\\.mp4 is a pipe, and an \\.mp4 needs a file it can seek in; write \\.mkv or \\.flv into "
       "a pipe\\."},
      // Folders that exist but take no new file, whatever their permissions
      // say (to root, every folder is writable).
      {"/proc/x.mkv", [](const std::string&) {},
       "cannot write the video to /proc/x\\.mkv: a file cannot be made in /proc \\([^)]+\\)\\."},
      {"/sys/x.mkv", [](const std::string&) {},
       "cannot write the video to /sys/x\\.mkv: a file cannot be made in /sys \\([^)]+\\)\\."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    vornic_test::TempDir dir;
    const std::string run = dir.path() + "/run";
    ASSERT_EQ(mkdir(run.c_str(), 0700), 0);
    c.make(run);
    const Outcome o = RunProgram("vornic-host", {"--output", c.output}, run, {}, {"VORNIC_PROXY_SERVER", "VORNIC_LOG_FILE"},
                                 [](pid_t pid) { EXPECT_TRUE(vornic_test::WaitForExitOrKill(pid)); });
    EXPECT_EQ(o.status, 2);
    EXPECT_TRUE(std::regex_match(o.err, std::regex(std::string("vornic-host: ") + c.err + "\n"))) << o.err;
    EXPECT_EQ(o.out, "") << "nothing ran";
    for (const char* left : {"/v.mkv.log", "/folder.mkv.log", "/pipe.mp4.log", "/vornic-live.log"}) {
      EXPECT_FALSE(std::ifstream(run + left).good()) << left;
    }
    if (c.output[0] == '/') {
      EXPECT_FALSE(std::ifstream(std::string(c.output) + ".log").good());
    }
  }
}

// A session file is read before the run: the three keys a sign-in needs
// must be there, every line must be one known key, given once, numbers must
// be in range, and nothing fills a gap. Only a regular file of a session's
// size is read: a pipe or a device is refused at once, never waited on or
// read without end.
TEST(VornicHost, SessionFileIsCheckedBeforeTheRun) {
  const std::string complete = "user_id=4294967298\nticket_a=TA\nclient_key=CK\n";
  struct Case {
    std::string text;  // the file (unless special)
    const char* err;   // standard error after "vornic-host: " (a regular expression)
    std::string special = "";  // "none", "fifo", "folder", or a device's path
  };
  const Case cases[] = {
      {"", "cannot read the session file [^\n]*/session\\.txt: No such file or directory\\.", "none"},
      {"ticket_a=TA\nclient_key=CK\n", "the session file [^\n]* needs a user_id, a ticket_a and a client_key\\."},
      {"user_id=7\nclient_key=CK\n", "the session file [^\n]* needs a user_id, [^\n]*\\."},
      {"user_id=7\nticket_a=TA\n", "the session file [^\n]* needs a user_id, [^\n]*\\."},
      {"user_id=7\nticket_a=\nclient_key=CK\n", "the session file [^\n]* needs a user_id, [^\n]*\\."},
      {"user_id=0\nticket_a=TA\nclient_key=CK\n",
       "line 1 of the session file [^\n]*: user_id takes a whole number from 1 to 18446744073709551615\\."},
      {"user_id=18446744073709551616\nticket_a=TA\nclient_key=CK\n", "line 1 of [^\n]*: user_id takes [^\n]*\\."},
      {"user_id=-1\nticket_a=TA\nclient_key=CK\n", "line 1 of [^\n]*: user_id takes [^\n]*\\."},
      {"user_id=12abc\nticket_a=TA\nclient_key=CK\n", "line 1 of [^\n]*: user_id takes [^\n]*\\."},
      {complete + "game_id=4294967296\n",
       "line 4 of the session file [^\n]*: game_id takes a whole number from 0 to 4294967295\\."},
      {"# a comment\n\n" + complete + "key_index=2147483648\n",
       "line 6 of the session file [^\n]*: key_index takes a whole number from 0 to 2147483647\\."},
      // Every line is one known key, once.
      {complete + "userid=8\n",
       "line 4 of the session file [^\n]*: \"userid\" is not a session key \\(user_id, ticket_a, client_key, "
       "game_id, ticket_b, key_index\\)\\."},
      {complete + "ticket_a=TB\n", "line 4 of the session file [^\n]*: ticket_a is given a second time\\."},
      {"user_id = 7\nticket_a=TA\nuser_id=7\nclient_key=CK\n",
       "line 3 of the session file [^\n]*: user_id is given a second time\\."},
      {complete + "key_index 2\n", "line 4 of the session file [^\n]* is not of the form key=value\\."},
      // Not a regular file, or larger than a session file is.
      {"", "the session file [^\n]*/session\\.txt is not a regular file\\.", "fifo"},
      {"", "the session file [^\n]*/session\\.txt is not a regular file\\.", "folder"},
      {"", "the session file /dev/zero is not a regular file\\.", "/dev/zero"},
      {"", "the session file /dev/urandom is not a regular file\\.", "/dev/urandom"},
      {complete + "#" + std::string(64 * 1024, 'x') + "\n",
       "the session file [^\n]*/session\\.txt is larger than 64 KiB, more than a session takes\\."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.special + " " + c.text.substr(0, 80));
    vornic_test::TempDir dir;
    std::string file = dir.path() + "/session.txt";
    if (c.special == "fifo") {
      ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    } else if (c.special == "folder") {
      ASSERT_EQ(mkdir(file.c_str(), 0700), 0);
    } else if (c.special.compare(0, 5, "/dev/") == 0) {
      file = c.special;
    } else if (c.special != "none") {
      std::ofstream(file) << c.text;
    }
    // Bounded: a reader that blocks on the pipe or reads the device without
    // end fails the case instead of hanging the test.
    const Outcome o = RunProgram("vornic-host", {"--session", file, "--output", dir.path() + "/v.mkv"}, dir.path(), {},
                                 {"VORNIC_PROXY_SERVER"}, [](pid_t pid) {
                                   EXPECT_TRUE(vornic_test::WaitForExitOrKill(pid)) << "the session file held it";
                                 });
    EXPECT_EQ(o.status, 2);
    EXPECT_TRUE(std::regex_match(o.err, std::regex(std::string("vornic-host: ") + c.err + "\n"))) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_FALSE(std::ifstream(dir.path() + "/v.mkv").good()) << "no video of a run that never started";
  }
}

// A socket bound but not listening on 127.0.0.1: every connection to it is
// refused. Its address "127.0.0.1:port", or empty when it cannot be made;
// closed by the caller.
std::string RefusingAddress(int* fd) {
  *fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (*fd < 0) return std::string();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(*fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(*fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return std::string();
  }
  return "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

// What a session file means: blanks around "=" are allowed, a leading
// byte-order mark is no part of the first key, and game_id=0 is the same as
// no game_id: no game. The host signs in with it (against a proxy
// that refuses, so the run ends at the room's first request).
TEST(VornicHost, SessionFileSignsInWithWhatItSays) {
  int bound = -1;
  const std::string proxy = RefusingAddress(&bound);
  ASSERT_FALSE(proxy.empty());
  struct Case {
    std::string text;
    const char* signedIn;
  };
  const Case cases[] = {
      {"user_id = 4294967298\n\tticket_a =\tTA \nclient_key= CK\n", "Signed in as user 4294967298, no game."},
      {"user_id=7\nticket_a=TA\nclient_key=CK\ngame_id = 0\n", "Signed in as user 7, no game."},
      // A file saved with a UTF-8 byte-order mark (as some editors do).
      {"\xEF\xBB\xBFuser_id=7\nticket_a=TA\nclient_key=CK\ngame_id=5\n", "Signed in as user 7 for game 5."},
      {"  # a comment after blanks\nuser_id=7\nticket_a=TA\nclient_key=CK\ngame_id = 77\n",
       "Signed in as user 7 for game 77."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    vornic_test::TempDir dir;
    std::ofstream(dir.path() + "/session.txt") << c.text;
    const Outcome o = RunProgram("vornic-host",
                                 {"--session", dir.path() + "/session.txt", "--proxy", proxy, "--output",
                                  dir.path() + "/v.mkv"},
                                 dir.path(), {"VORNIC_LOG_FILE=" + dir.path() + "/library.log"},
                                 {"VORNIC_PROXY_SERVER"}, [](pid_t pid) {
                                   EXPECT_TRUE(vornic_test::WaitForExitOrKill(pid));
                                 });
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_GE(LineOf(o.out, c.signedIn), 0) << o.out << o.err;
    EXPECT_NE(o.err.find("refused the connection"), std::string::npos) << o.err;
  }
  close(bound);
}

// A proxy server that refuses the connection is named as such, and the
// failed run leaves no video behind; its log holds why it failed, and the
// sentence names it, as a failed stream's does.
TEST(VornicHost, RefusedProxyIsReportedAsRefusedAndLeavesNoVideo) {
  int bound = -1;
  const std::string proxy = RefusingAddress(&bound);
  ASSERT_FALSE(proxy.empty());

  vornic_test::TempDir dir;
  const std::string video = dir.path() + "/refused.mkv";
  const Outcome o = RunProgram("vornic-host", {"--duration", "2", "--output", video, "--proxy", proxy, "--quiet"},
                               dir.path(), {}, {"VORNIC_PROXY_SERVER", "VORNIC_LOG_FILE"});
  close(bound);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "vornic-host: entering the room failed at the room-id request (code 100: the proxy server " +
                       proxy + " refused the connection); the library log " + video + ".log says more.\n");
  EXPECT_FALSE(std::ifstream(video).good()) << "no empty video of a failed run";
  EXPECT_FALSE(ReadAll(dir.path() + "/refused.mkv.log").empty()) << "the library's log says what happened";
}

// A proxy server that takes the connection and never answers: the entry
// waits for the library's time-out of its first request, and a line says
// that the room is being entered, and through which server, before it
// waits, so that those seconds are not silent. The run is interrupted once
// the line is there: one Ctrl-C while entering ends the session as one while
// streaming does, with status 0, and a line says so.
TEST(VornicHost, EnteringTheRoomIsSaidBeforeItsAnswerIsWaitedFor) {
  vornic_test::SilentListener silent;
  ASSERT_TRUE(silent.listening());
  const std::string proxy = "127.0.0.1:" + std::to_string(silent.port());
  vornic_test::TempDir dir;
  const Outcome o = RunProgram(
      "vornic-host", {"--output", dir.path() + "/v.mkv", "--proxy", proxy}, dir.path(),
      {"VORNIC_LOG_FILE=" + dir.path() + "/library.log"}, {"VORNIC_PROXY_SERVER"}, [&](pid_t pid) {
        WaitForOutput(dir.path(), pid, "Entering the room");
        kill(pid, SIGINT);
        EXPECT_TRUE(vornic_test::WaitForExitOrKill(pid));
      });
  EXPECT_GT(LineOf(o.out, "Entering the room (hall mode) through the proxy server " + proxy + " ..."),
            LineOf(o.out, "Cameras: "))
      << o.out;
  EXPECT_EQ(LineOf(o.out, "Entered the room"), -1) << "a server that never answers let the host in\n" << o.out;
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_GT(LineOf(o.out, "Interrupted while entering the room: the session ended before the stream started."),
            LineOf(o.out, "Entering the room"))
      << o.out;
  EXPECT_FALSE(std::ifstream(dir.path() + "/v.mkv").good()) << "the file claimed for the video outlived the run";
}

// A malformed VORNIC_PROXY_SERVER is refused as a wrong --proxy is: status
// 2 and one sentence that names the variable, before anything runs. With
// --proxy given the variable is not used, so not refused either.
TEST(VornicHost, AMalformedProxyVariableIsRefusedBeforeAnythingRuns) {
  int bound = -1;
  const std::string refusing = RefusingAddress(&bound);
  ASSERT_FALSE(refusing.empty());
  struct Case {
    std::string variable;
    std::vector<std::string> args;
    int status;
    std::string err;  // a regular expression
  };
  const Case cases[] = {
      {"nonsense", {}, 2,
       "vornic-host: VORNIC_PROXY_SERVER takes an address of the form a\\.b\\.c\\.d:port, not \"nonsense\"\\.\n"},
      {"127.0.0.1", {}, 2, "vornic-host: VORNIC_PROXY_SERVER takes an address [^\n]*, not \"127\\.0\\.0\\.1\"\\.\n"},
      {" 127.0.0.1:5 ", {}, 2,
       "vornic-host: VORNIC_PROXY_SERVER takes an address [^\n]*, not \" 127\\.0\\.0\\.1:5 \"\\.\n"},
      {"127.0.0.1:0", {}, 2, "vornic-host: VORNIC_PROXY_SERVER takes an address [^\n]*\\.\n"},
      {"nonsense", {"--proxy", refusing}, 1,
       "vornic-host: entering the room failed [^\n]* refused the connection\\); the library log [^\n]* says more\\.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("[" + c.variable + "] " + (c.args.empty() ? "" : c.args[0]));
    vornic_test::TempDir dir;
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--output", dir.path() + "/v.mkv"});
    const Outcome o = RunProgram("vornic-host", args, dir.path(), {"VORNIC_PROXY_SERVER=" + c.variable},
                                 {"VORNIC_LOG_FILE"},
                                 [](pid_t pid) { EXPECT_TRUE(vornic_test::WaitForExitOrKill(pid)); });
    EXPECT_EQ(o.status, c.status);
    EXPECT_TRUE(std::regex_match(o.err, std::regex(c.err))) << o.err;
    if (c.status == 2) {
      EXPECT_EQ(o.out, "") << "nothing ran";
      for (const char* left : {"/v.mkv", "/v.mkv.log"}) EXPECT_FALSE(std::ifstream(dir.path() + left).good()) << left;
    }
  }
  close(bound);
}

// The threads of a process other than its main thread.
std::vector<pid_t> OtherThreads(pid_t pid) {
  std::vector<pid_t> threads;
  DIR* tasks = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
  if (tasks == nullptr) return threads;
  while (const dirent* e = readdir(tasks)) {
    const pid_t tid = static_cast<pid_t>(std::atoi(e->d_name));
    if (tid > 0 && tid != pid) threads.push_back(tid);
  }
  closedir(tasks);
  return threads;
}

// True when the thread tid of process pid has sig in its blocked set (a
// signal sent to such a thread waits there and never reaches a handler).
bool Blocks(pid_t pid, pid_t tid, int sig) {
  const std::string status = ReadAll("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/status");
  const size_t at = status.find("SigBlk:");
  if (at == std::string::npos) return true;
  const unsigned long long blocked = std::strtoull(status.c_str() + at + 7, nullptr, 16);
  return (blocked >> (sig - 1)) & 1;
}

// SIGINT and SIGTERM may land on any thread of the host program: on one of
// the library's or FFmpeg's threads while it streams, either ends the
// session as its end does (the room is left, the video written), and the
// flag the handler sets reaches the main thread without a data race.
TEST(VornicHost, AnInterruptOnAnotherThreadEndsTheSessionInOrder) {
  for (const int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig == SIGINT ? "SIGINT" : "SIGTERM");
    vornic_test::TempDir dir;
    const std::string video = dir.path() + "/interrupted.mkv";
    size_t threads = 0;
    bool sent = false;
    const Outcome o = RunProgram(
        "vornic-host",
        {"--duration", "600", "--game-size", "320x180", "--mux-size", "160x90", "--frame-rate", "15", "--bit-rate",
         "300", "--output", video},
        dir.path(), {"VORNIC_LOG_FILE=" + dir.path() + "/library.log"}, {"VORNIC_PROXY_SERVER"}, [&](pid_t pid) {
          // Until the stream runs (bounded, so a broken program fails the
          // test instead of hanging it), then to one thread that is not the
          // main one; the main thread's own delivery is the usual case.
          // HasEnded leaves an ended program for RunProgram to reap.
          vornic_test::WaitUntil([&] {
            return ReadAll(dir.path() + "/stdout.txt").find("Entered the room") != std::string::npos ||
                   vornic_test::HasEnded(pid);
          });
          // A thread that lets the signal through (the sanitizers' own
          // threads block every signal), tried again when the one chosen
          // ended before the signal reached it.
          for (int attempt = 0; attempt < 100 && !sent; ++attempt) {
            const std::vector<pid_t> others = OtherThreads(pid);
            threads = std::max(threads, others.size());
            for (auto tid = others.rbegin(); tid != others.rend() && !sent; ++tid) {
              if (!Blocks(pid, *tid, sig)) sent = syscall(SYS_tgkill, pid, *tid, sig) == 0;
            }
          }
          // Ended by the signal within the patience, or killed and failed.
          if (sent) {
            EXPECT_TRUE(vornic_test::WaitForExitOrKill(pid)) << "vornic-host did not end after the signal";
          } else {
            kill(pid, SIGKILL);
          }
        });
    EXPECT_GT(threads, 0u) << "the host program streams with threads besides its main one";
    ASSERT_TRUE(sent) << "no thread but the main one let the signal through";
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    // Ended by the signal, not by the ten minutes asked for.
    std::smatch streamed;
    ASSERT_TRUE(std::regex_search(o.out, streamed, std::regex("streamed +([0-9.]+) s"))) << o.out;
    EXPECT_LT(std::stod(streamed[1]), 600.0) << o.out;
    EXPECT_GE(LineOf(o.out, "Entered the room"), 0) << o.out;
    EXPECT_GT(LineOf(o.out, "Left the room (result 0)"), LineOf(o.out, "Entered the room")) << o.out;
    EXPECT_GE(LineOf(o.out, sig == SIGINT ? "Interrupted: leaving the room (a second Ctrl-C ends"
                                          : "Ended by SIGTERM: leaving the room (a second SIGTERM or a Ctrl-C ends"),
              0)
        << o.out;
    // Ended long before the middle of the ten minutes, where the snapshot
    // is taken: the summary says why there is none.
    EXPECT_NE(o.out.find("\n  snapshot        none: the stream ended before the middle of the 600 s asked, where "
                         "it is taken\n"),
              std::string::npos)
        << o.out;
    const vornic_test::Recording d = vornic_test::ReadRecording(video);
    EXPECT_TRUE(d.opened) << video;
  }
}

// The state letter of a process in /proc ('T' stopped, 'Z' ended but not
// reaped); 0 once it is gone.
char StateOf(pid_t pid) {
  const std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// True once the process has ended: gone, or a zombie (the fake server of a
// host that died is its parent's no more, and may wait to be reaped).
bool Ended(pid_t pid) {
  const char state = StateOf(pid);
  return state == 0 || state == 'Z' || state == 'X';
}

// Once the host streams, stops its fake server's process (SIGSTOP), as a
// frozen machine or a debugger holds it, and returns its id once it is
// stopped; 0 when there is none.
pid_t FreezeTheFakeServerOnceStreaming(const std::string& dir, pid_t host) {
  WaitForOutput(dir, host, "Entered the room");
  const pid_t frozen = FakeServerOf(host);
  if (frozen != 0) {
    kill(frozen, SIGSTOP);
    EXPECT_TRUE(vornic_test::WaitUntil([&] { return StateOf(frozen) == 'T'; }));
  }
  return frozen;
}

// The host's small session on the fake server it starts, streaming until
// stopped.
std::vector<std::string> LongSession(const std::string& video) {
  return {"--duration", "600", "--game-size", "320x180", "--mux-size", "160x90", "--frame-rate", "15",
          "--bit-rate", "300", "--output", video};
}

// Once the stream runs, the fake server's process is stopped (SIGSTOP), as
// a frozen machine or a debugger holds it, and the host is interrupted: it
// leaves the room, whose leave request times out, and then asks the fake
// server to end, which a stopped process never does. The host kills it
// after a bounded wait, says so, and ends with its summary; the killed
// server is gone.
TEST(VornicHost, AFrozenFakeServerIsKilledAfterABoundedWaitAndTheRunEnds) {
  vornic_test::TempDir dir;
  pid_t frozen = 0;
  const Outcome o = RunProgram(
      "vornic-host", LongSession(dir.path() + "/frozen.mkv"), dir.path(),
      {"VORNIC_LOG_FILE=" + dir.path() + "/library.log"}, {"VORNIC_PROXY_SERVER"}, [&](pid_t pid) {
        frozen = FreezeTheFakeServerOnceStreaming(dir.path(), pid);
        kill(pid, SIGINT);
        EXPECT_TRUE(vornic_test::WaitForExitOrKill(pid)) << "vornic-host waited for its frozen server for good";
      });
  ASSERT_NE(frozen, 0) << "no fake server found to stop\n" << o.out << o.err;
  EXPECT_TRUE(vornic_test::WaitUntil([&] { return Ended(frozen); })) << "the frozen server outlived the host";
  if (!Ended(frozen)) kill(frozen, SIGKILL);
  EXPECT_EQ(o.status, 1) << o.out;
  // A loaded machine may run the interrupt's leave so late that a viewer
  // count request timed out first: then the host said so before, and says
  // it again in its sentence.
  const int silent = LineOf(o.out, kServerSilentLine);
  EXPECT_EQ(o.err, std::string("vornic-host: the room's server ") +
                       (silent >= 0 ? "stopped answering during the stream and did not " : "did not ") +
                       "answer the leave request (result -1).\n")
      << o.out;
  const int interrupted = LineOf(o.out, "Interrupted: leaving the room (a second Ctrl-C ends the program at once).");
  const int left = LineOf(o.out, "Left the room (result -1: the room's server did not answer).");
  const int killed = LineOf(o.out, "The fake live server did not end within 2 s of being asked to; it was killed.");
  EXPECT_GT(interrupted, LineOf(o.out, "Entered the room")) << o.out;
  EXPECT_GT(left, interrupted) << o.out;
  EXPECT_GT(killed, left) << o.out;
  EXPECT_GT(LineOf(o.out, "Summary"), killed) << o.out;
}

// The sockets below a folder (the Win32 layer's socket folders, when it is
// the XDG_RUNTIME_DIR of the programs run), by path.
std::vector<std::string> SocketsUnder(const std::string& folder) {
  std::vector<std::string> sockets;
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->is_socket()) sockets.push_back(it->path().string());
  }
  return sockets;
}

// A second SIGINT or SIGTERM ends the program at once, whatever it waits
// for (here the leave request's answer from a stopped server, which would
// take the library's time-out), with one sentence that names the signal and
// the status a shell gives a process that signal ended; the fake server,
// stopped, does not outlive it. The engine's window sockets, which a process
// ended at once leaves in the library's socket folder, are removed by the
// next start of a program of the library there.
TEST(VornicHost, ASecondInterruptEndsTheProgramAtOnceWhateverItWaitsFor) {
  struct Case {
    int signal;
    int status;
    const char* leaving;   // the line of the first
    const char* sentence;  // standard error, whole
  };
  const Case cases[] = {
      {SIGINT, 130, "Interrupted: leaving the room (a second Ctrl-C ends the program at once).",
       "vornic-host: interrupted a second time: ended at once (the room may not have been left, and the video may "
       "lack its end).\n"},
      {SIGTERM, 143,
       "Ended by SIGTERM: leaving the room (a second SIGTERM or a Ctrl-C ends the program at once).",
       "vornic-host: asked to end again (SIGTERM): ended at once (the room may not have been left, and the video may "
       "lack its end).\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal == SIGINT ? "SIGINT" : "SIGTERM");
    vornic_test::TempDir dir;
    const std::string tmp = dir.path() + "/tmp", runtime = dir.path() + "/runtime";
    ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    const std::vector<std::string> sets = {"VORNIC_LOG_FILE=" + dir.path() + "/library.log", "TMPDIR=" + tmp,
                                           "XDG_RUNTIME_DIR=" + runtime, vornic_test::TsanOptionsOfAForcedEnd()};
    pid_t frozen = 0, host = 0;
    const Outcome o = RunProgram(
        "vornic-host", LongSession(dir.path() + "/twice.mkv"), dir.path(), sets, {"VORNIC_PROXY_SERVER"},
        [&](pid_t pid) {
          host = pid;
          frozen = FreezeTheFakeServerOnceStreaming(dir.path(), pid);
          kill(pid, c.signal);
          // The first is handled: the host is leaving, and waits.
          WaitForOutput(dir.path(), pid, ": leaving the room");
          kill(pid, c.signal);
          EXPECT_TRUE(vornic_test::WaitForExitOrKill(pid)) << "a second signal did not end vornic-host";
        });
    ASSERT_NE(frozen, 0) << "no fake server found to stop\n" << o.out << o.err;
    EXPECT_TRUE(vornic_test::WaitUntil([&] { return Ended(frozen); })) << "the frozen server outlived the host";
    if (!Ended(frozen)) kill(frozen, SIGKILL);
    EXPECT_EQ(o.status, c.status) << o.out << o.err;
    EXPECT_EQ(o.err, c.sentence);
    EXPECT_GE(LineOf(o.out, c.leaving), 0) << o.out;
    EXPECT_EQ(rmdir(tmp.c_str()), 0) << "the run's settings folder outlived the forced end";

    // The sockets the forced end left (each named from a window handle,
    // whose high bits are its process's id), then the next start.
    const std::vector<std::string> left = SocketsUnder(runtime);
    EXPECT_FALSE(left.empty()) << "the forced end left no socket: nothing below tries the sweep";
    for (const std::string& socket : left) {
      const std::string name = socket.substr(socket.rfind('/') + 1);
      ASSERT_TRUE(std::regex_match(name, std::regex("w\\+[0-9a-f]{8}"))) << socket;
      EXPECT_EQ(std::stoul(name.substr(2), nullptr, 16) >> 10, static_cast<unsigned long>(host)) << socket;
    }
    int bound = -1;
    const std::string refusing = RefusingAddress(&bound);
    ASSERT_FALSE(refusing.empty());
    const Outcome next = RunProgram("vornic-host", {"--proxy", refusing, "--output", dir.path() + "/next.mkv"},
                                    dir.path(), {"XDG_RUNTIME_DIR=" + runtime}, {"VORNIC_PROXY_SERVER"},
                                    [](pid_t pid) { EXPECT_TRUE(vornic_test::WaitForExitOrKill(pid)); });
    close(bound);
    EXPECT_EQ(next.status, 1) << next.out << next.err;
    EXPECT_NE(next.err.find("refused the connection"), std::string::npos) << "the next start ran the library\n"
                                                                          << next.err;
    EXPECT_EQ(SocketsUnder(runtime), std::vector<std::string>()) << "sockets of an ended run outlived the next start";
  }
}

// Two signals at once while the room is being entered (a Ctrl-C and a
// SIGTERM, which the kernel never merges, both waiting while the program is
// stopped so that it meets them together): the second one handled ends the
// program at once, naming itself, and the video file claimed for the run,
// still empty, goes with it.
TEST(VornicHost, AForcedEndBeforeTheStreamLeavesNoVideo) {
  vornic_test::SilentListener silent;
  ASSERT_TRUE(silent.listening());
  vornic_test::TempDir dir;
  const Outcome o = RunProgram(
      "vornic-host", {"--output", dir.path() + "/v.mkv", "--proxy", "127.0.0.1:" + std::to_string(silent.port())},
      dir.path(), {"VORNIC_LOG_FILE=" + dir.path() + "/library.log", vornic_test::TsanOptionsOfAForcedEnd()},
      {"VORNIC_PROXY_SERVER"}, [&](pid_t pid) {
        WaitForOutput(dir.path(), pid, "Entering the room");
        kill(pid, SIGSTOP);
        EXPECT_TRUE(vornic_test::WaitUntil([&] { return StateOf(pid) == 'T'; }));
        kill(pid, SIGINT);
        kill(pid, SIGTERM);
        kill(pid, SIGCONT);
        EXPECT_TRUE(vornic_test::WaitForExitOrKill(pid));
      });
  const std::string lost = "the room may not have been left, and the video may lack its end).\n";
  if (o.status == 130) {
    EXPECT_EQ(o.err, "vornic-host: interrupted a second time: ended at once (" + lost);
  } else {
    EXPECT_EQ(o.status, 143) << o.out << o.err;
    EXPECT_EQ(o.err, "vornic-host: asked to end again (SIGTERM): ended at once (" + lost);
  }
  EXPECT_FALSE(std::ifstream(dir.path() + "/v.mkv").good()) << "an empty video outlived the forced end";
}

// A short session against a fake server's process of the test's (so the
// host neither starts its own nor waits past the time for its audience).
Outcome ShortSessionThrough(const vornic_test::FakeServerProcess& server, const std::string& dir,
                            const std::vector<std::string>& more) {
  std::vector<std::string> args = {"--proxy", server.addresses().proxy, "--duration", "1", "--game-size", "320x180",
                                   "--mux-size", "160x90", "--frame-rate", "15", "--bit-rate", "300"};
  args.insert(args.end(), more.begin(), more.end());
  return RunProgram("vornic-host", args, dir, {}, {"VORNIC_PROXY_SERVER", "VORNIC_LOG_FILE"},
                    [](pid_t pid) { EXPECT_TRUE(vornic_test::WaitForExitOrKill(pid)); });
}

// A recording already there is never replaced unasked: the run is refused
// before anything runs, and the sentence says how to ask (-y, as ffmpeg
// takes it, or --overwrite); asked, the video is written anew. What is not
// a recording is written to as before: a character device (here through a
// link with a video's name), and a pipe (the pipes of the tests above).
TEST(VornicHost, AnExistingRecordingIsNeverReplacedUnlessAsked) {
  vornic_test::FakeServerProcess server;
  ASSERT_FALSE(server.addresses().proxy.empty()) << server.readyLine();
  const char kEarlier[] = "an earlier recording";
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* err;
  };
  const Case cases[] = {
      {{"--output", "x.mkv"}, 2,
       "vornic-host: --output x.mkv exists; add -y (or --overwrite) to replace it, or name another file.\n"},
      {{"--output", "x.mkv", "-y"}, 0, ""},
      {{"--overwrite", "--output", "x.mkv"}, 0, ""},
      {{"--output", "null.mkv"}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + (c.args.size() > 2 ? " " + c.args[2] : ""));
    vornic_test::TempDir dir;
    std::ofstream(dir.path() + "/x.mkv") << kEarlier;
    ASSERT_EQ(symlink("/dev/null", (dir.path() + "/null.mkv").c_str()), 0);
    const Outcome o = ShortSessionThrough(server, dir.path(), c.args);
    EXPECT_EQ(o.status, c.status) << o.out << o.err;
    EXPECT_EQ(o.err, c.err);
    if (c.status == 2) {
      EXPECT_EQ(o.out, "") << "nothing ran";
      EXPECT_EQ(ReadAll(dir.path() + "/x.mkv"), kEarlier);
      EXPECT_FALSE(std::ifstream(dir.path() + "/x.mkv.log").good());
    } else if (c.args[1] == "x.mkv") {
      EXPECT_TRUE(vornic_test::ReadRecording(dir.path() + "/x.mkv").opened) << "written anew";
    }
  }
}

// Each run's log and snapshot are its own, named after its output: two
// streams from one folder (to two addresses, or to one address twice) and
// two videos of one stem each get their own, and a file another run left
// under a name is passed by for the next free one, never emptied. A
// streaming address gives a plain file name of its scheme, host, port and
// application, and a hash of its stream name; the stream name, user,
// password and query, where keys go, never show.
TEST(VornicHost, EachRunsLogAndSnapshotAreItsOwnAndNeverAnotherRuns) {
  vornic_test::FakeServerProcess server;
  ASSERT_FALSE(server.addresses().proxy.empty()) << server.readyLine();
  vornic_test::TempDir dir;
  const std::string& d = dir.path();

  // Streams to a port that refuses: each fails at once, and its sentence
  // names its log.
  uint16_t closedPort = 0;
  {
    vornic_test::SilentListener gone;
    closedPort = gone.port();
  }
  const std::string base = "rtmp://127.0.0.1:" + std::to_string(closedPort);
  // Named after scheme, host, port and application, then a hash of the
  // stream's name, where its key goes: its own for each stream.
  const std::string stem = d + "/rtmp-127.0.0.1-" + std::to_string(closedPort) + "-live-";
  const std::string streams[] = {
      base + "/live/a",
      base + "/live/b",
      base + "/live/a",
      "rtmp://me:PASSWORD@127.0.0.1:" + std::to_string(closedPort) + "/live/STREAMKEY?key=KEY",
  };
  std::vector<std::string> logs;
  std::string firstLog;
  for (const std::string& address : streams) {
    SCOPED_TRACE(address);
    const Outcome o = ShortSessionThrough(server, d, {"--output", address});
    EXPECT_EQ(o.status, 1) << o.out;
    const std::string before = "vornic-host: the stream to " + address +
                               " failed: the receiver refused the connection (the library log ";
    const std::string after = " says more).\n";
    ASSERT_TRUE(o.err.size() > before.size() + after.size() && o.err.compare(0, before.size(), before) == 0 &&
                o.err.compare(o.err.size() - after.size(), after.size(), after) == 0)
        << o.err;
    const std::string log = o.err.substr(before.size(), o.err.size() - before.size() - after.size());
    EXPECT_TRUE(log.compare(0, stem.size(), stem) == 0 &&
                std::regex_match(log.substr(stem.size()), std::regex("[0-9a-f]{8}(-2)?\\.log")))
        << log;
    EXPECT_NE(ReadAll(log).find("MediaEngine"), std::string::npos) << "the library logged to " << log;
    if (logs.empty()) {
      firstLog = ReadAll(log);
    } else {
      EXPECT_EQ(ReadAll(logs[0]), firstLog) << "another run's log was changed";
    }
    logs.push_back(log);
  }
  ASSERT_EQ(logs.size(), 4u);
  EXPECT_NE(logs[0], logs[1]) << "two streams share a log";
  EXPECT_EQ(logs[2], logs[0].substr(0, logs[0].size() - 4) + "-2.log") << "a second run to one stream";
  EXPECT_NE(logs[3], logs[0]);
  DIR* folder = opendir(d.c_str());
  ASSERT_NE(folder, nullptr);
  while (const dirent* e = readdir(folder)) {
    const std::string name = e->d_name;
    EXPECT_EQ(name.find("PASSWORD"), std::string::npos) << name;
    EXPECT_EQ(name.find("KEY"), std::string::npos) << name;  // the stream key in the path too
  }
  closedir(folder);

  // Videos: two of one stem, and one whose names another run's files hold.
  const char kOther[] = "another run's";
  std::ofstream(d + "/other.mkv.log") << kOther;
  std::ofstream(d + "/other.mkv.snapshot.jpg") << kOther;
  // A failed run's log, its video gone: the same command run again with -y
  // takes that log's name again. A snapshot name held by a folder: the run
  // that streamed still succeeds, and its summary says why no snapshot.
  std::ofstream(d + "/again.mkv.log") << "a failed run's";
  ASSERT_EQ(mkdir((d + "/folder.mkv.snapshot.jpg").c_str(), 0755), 0);
  struct Video {
    std::vector<std::string> args;
    std::string own;
    std::string snapshotLine;  // the summary's, where it is not the own name
  };
  const Video videos[] = {
      {{"pipe.flv"}, "pipe.flv", ""},
      {{"pipe.mkv"}, "pipe.mkv", ""},
      {{"other.mkv"}, "other.mkv-2", ""},
      {{"again.mkv", "-y"}, "again.mkv", ""},
      {{"folder.mkv"}, "folder.mkv",
       "not saved: cannot save it as " + d + "/folder.mkv.snapshot.jpg: " + std::strerror(EISDIR)},
  };
  for (const Video& v : videos) {
    SCOPED_TRACE(v.args[0]);
    std::vector<std::string> args = {"--output"};
    args.insert(args.end(), v.args.begin(), v.args.end());
    const Outcome o = ShortSessionThrough(server, d, args);
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_EQ(o.err, "");
    const std::string snapshot = d + "/" + v.own + ".snapshot.jpg";
    EXPECT_NE(o.out.find("\n  snapshot        " + (v.snapshotLine.empty() ? snapshot : v.snapshotLine) + "\n"),
              std::string::npos)
        << o.out;
    EXPECT_NE(o.out.find("\n  library log     " + d + "/" + v.own + ".log\n"), std::string::npos) << o.out;
    if (v.snapshotLine.empty()) {
      EXPECT_EQ(ReadAll(snapshot).substr(0, 2), "\xFF\xD8") << "a JPEG file";
    }
    EXPECT_NE(ReadAll(d + "/" + v.own + ".log").find("MediaEngine"), std::string::npos);
  }
  EXPECT_FALSE(std::ifstream(d + "/again.mkv-2.log").good()) << "the rerun drifted to a new log";
  EXPECT_EQ(ReadAll(d + "/other.mkv.log"), kOther);
  EXPECT_EQ(ReadAll(d + "/other.mkv.snapshot.jpg"), kOther);
}

// With a proxy server of the user's, no share service is known: the run
// says shares are off, sends none (the library hands a web share that fails
// to no callback, so no answer would come), and leaves at the time asked,
// waiting for nothing the library does not promise.
TEST(VornicHost, WithAProxyOfTheUsersSharesAreOffAndTheRunLeavesAtTheTimeAsked) {
  vornic_test::FakeServerProcess server;
  ASSERT_FALSE(server.addresses().proxy.empty()) << server.readyLine();
  vornic_test::TempDir dir;
  const Outcome o = ShortSessionThrough(server, dir.path(), {"--duration", "2", "--output", "v.mkv"});
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_GE(LineOf(o.out, "Shares are off: no share service is known for this proxy server, so the room is not "
                          "shared (the friend list is still fetched)."),
            0)
      << o.out;
  for (const char* never : {"Share to", "Time is up", "Leaving: "}) EXPECT_EQ(LineOf(o.out, never), -1) << o.out;
  EXPECT_GE(LineOf(o.out, "Left the room (result 0)."), 0) << o.out;
  // Left when the 2 s were up, not after waiting for answers (15 s more).
  std::smatch streamed;
  ASSERT_TRUE(std::regex_search(o.out, streamed, std::regex("streamed +([0-9.]+) s"))) << o.out;
  EXPECT_LT(std::stod(streamed[1]), 2.0 + 15) << o.out;
}

// Two runs started together with one --output: the video is claimed when
// the run starts, made with O_EXCL and locked at once, and held until the
// media engine writes it, so exactly one run records it and the other is
// refused before anything runs, whatever the timing (each round starts the
// second as the first starts, and which one wins varies). With -y as well:
// a run that may replace a file never takes one that another run writes.
// Both runs last until one was refused and the other's video has bytes
// (then it ends as after Ctrl-C), so that the two overlap however slowly a
// loaded machine starts either: a run that began once the other had ended
// may rightly replace its file.
TEST(VornicHost, TwoRunsGivenOneOutputAtOnceRecordItOnceAndTheOtherIsRefused) {
  vornic_test::FakeServerProcess server;
  ASSERT_FALSE(server.addresses().proxy.empty()) << server.readyLine();
  for (int round = 0; round < 6; ++round) {
    const bool replace = round % 2 == 1;
    SCOPED_TRACE("round " + std::to_string(round) + (replace ? " with -y" : ""));
    vornic_test::TempDir dir;
    const std::string video = dir.path() + "/together.mkv", first = dir.path() + "/first",
                      second = dir.path() + "/second";
    ASSERT_EQ(mkdir(first.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(second.c_str(), 0700), 0);
    std::vector<std::string> args = {"--proxy", server.addresses().proxy, "--duration", "600", "--game-size",
                                     "320x180", "--mux-size", "160x90", "--frame-rate", "15", "--output", video};
    if (replace) args.push_back("-y");
    Outcome other;
    const std::vector<std::string> unsets = {"VORNIC_PROXY_SERVER", "VORNIC_LOG_FILE"};
    const Outcome one = RunProgram("vornic-host", args, first, {}, unsets, [&](pid_t pid) {
      other = RunProgram("vornic-host", args, second, {}, unsets, [&](pid_t secondPid) {
        // Both last until one of them has ended (refused) and the video
        // holds what the other's engine writes first, or both have ended:
        // neither can end before the other claimed the video, however
        // slowly a loaded machine starts either.
        vornic_test::WaitUntil([&] {
          struct stat file {};
          const bool written = stat(video.c_str(), &file) == 0 && file.st_size > 0;
          const bool firstEnded = vornic_test::HasEnded(pid), secondEnded = vornic_test::HasEnded(secondPid);
          return (firstEnded && secondEnded) || ((firstEnded || secondEnded) && written);
        });
        kill(secondPid, SIGINT);
        EXPECT_TRUE(vornic_test::WaitForExitOrKill(secondPid));
      });
      kill(pid, SIGINT);
      EXPECT_TRUE(vornic_test::WaitForExitOrKill(pid));
    });
    ASSERT_EQ((one.status == 0) + (other.status == 0), 1) << one.out << one.err << other.out << other.err;
    const Outcome& recorded = one.status == 0 ? one : other;
    const Outcome& refused = one.status == 0 ? other : one;
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.out, "") << "nothing ran";
    const std::string taken = "is being written by another run of vornic-host; name another file";
    const std::string sentence =
        replace ? taken : "(exists; add -y \\(or --overwrite\\) to replace it, or name another file|" + taken + ")";
    EXPECT_TRUE(std::regex_match(refused.err, std::regex("vornic-host: --output " + video + " " + sentence + "\\.\n")))
        << refused.err;
    // The recording is the recorder's, whole.
    std::smatch frames;
    ASSERT_TRUE(std::regex_search(recorded.out, frames, std::regex("\n  video frames +([0-9]+)"))) << recorded.out;
    const vornic_test::Recording r = vornic_test::ReadRecording(video);
    ASSERT_TRUE(r.opened) << video;
    EXPECT_EQ(r.videoPackets, std::stoi(frames[1])) << recorded.out;
  }
}

// The figures are written over whatever their file holds, so --stats
// follows --output's rule (a file that exists is replaced only with -y)
// and never names the run's own video, log or snapshot, however it is
// spelled: refused before anything runs, and the file named is left as it
// was.
TEST(VornicHost, AFiguresFileNeverReplacesTheRunsOwnFilesNorAFileThatExistsUnasked) {
  const char kEarlier[] = "an earlier file";
  struct Case {
    std::vector<std::string> args;
    const char* kept;  // a file that holds kEarlier before and after, in the run's folder
    std::string err;   // after "vornic-host: ", the run's folder as D
  };
  const Case cases[] = {
      {{"--output", "x.mkv", "-y", "--stats", "x.mkv"}, "x.mkv",
       "--stats x.mkv names the run's own video (x.mkv); give the figures a file of their own."},
      {{"--output", "x.mkv", "-y", "--stats", "link-to-x"}, "x.mkv",
       "--stats link-to-x names the run's own video (x.mkv); give the figures a file of their own."},
      {{"--output", "x.mkv", "-y", "--stats", "x.mkv.log"}, "x.mkv.log",
       "--stats x.mkv.log names the run's own log (D/x.mkv.log); give the figures a file of their own."},
      {{"--output", "v.mkv", "--stats", "sub/../v.mkv.snapshot.jpg"}, nullptr,
       "--stats sub/../v.mkv.snapshot.jpg names the run's own snapshot (D/v.mkv.snapshot.jpg); give the figures a "
       "file of their own."},
      {{"--output", "v.mkv", "-y", "--stats", "library.log"}, "library.log",
       "--stats library.log names the run's own log (D/library.log); give the figures a file of their own."},
      {{"--output", "v.mkv", "--stats", "figures.txt"}, "figures.txt",
       "--stats figures.txt exists; add -y (or --overwrite) to replace it, or name another file."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args.back());
    vornic_test::TempDir dir;
    const std::string& d = dir.path();
    for (const char* name : {"x.mkv", "x.mkv.log", "library.log", "figures.txt"}) {
      std::ofstream(d + "/" + name) << kEarlier;
    }
    ASSERT_EQ(symlink("x.mkv", (d + "/link-to-x").c_str()), 0);
    ASSERT_EQ(mkdir((d + "/sub").c_str(), 0700), 0);
    const Outcome o = RunProgram("vornic-host", c.args, d, {"VORNIC_LOG_FILE=" + d + "/library.log"},
                                 {"VORNIC_PROXY_SERVER"},
                                 [](pid_t pid) { EXPECT_TRUE(vornic_test::WaitForExitOrKill(pid)); });
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, "vornic-host: " + std::regex_replace(c.err, std::regex("D/"), d + "/") + "\n");
    EXPECT_EQ(o.out, "") << "nothing ran";
    if (c.kept != nullptr) {
      EXPECT_EQ(ReadAll(d + "/" + c.kept), kEarlier) << c.kept;
    }
    EXPECT_FALSE(std::ifstream(d + "/v.mkv").good()) << "the video claimed for a refused run outlived it";
  }
}

// What the video holds reaches the summary and the figures: its frames, and
// of those the game's (the frames pushed less those lost) and the last frame
// sent again at each tick where the game sent none, here over the host's own
// pause (VORNIC_HOST_PAUSE_FOR_TESTING: it pushes nothing from 2 s into the
// stream for 3 s, as a game on a loading screen does, while the media
// engine runs on). Every count is checked against the recording read back
// and the media engine's own stop line. A figures file that exists is
// replaced when asked.
TEST(VornicHost, TheSummaryCountsWhatTheVideoHoldsTheGamesFramesAndTheRepeatsOfAPause) {
  vornic_test::FakeServerProcess server;
  ASSERT_FALSE(server.addresses().proxy.empty()) << server.readyLine();
  vornic_test::TempDir dir;
  const std::string video = dir.path() + "/paused.mkv", stats = dir.path() + "/figures.txt",
                    log = dir.path() + "/library.log";
  std::ofstream(stats) << "an earlier run's figures\n";
  const Outcome o = RunProgram(
      "vornic-host",
      {"--proxy", server.addresses().proxy, "--duration", "7", "--game-size", "320x180", "--mux-size", "160x90",
       "--frame-rate", "15", "--bit-rate", "300", "--output", video, "--stats", stats, "-y"},
      dir.path(), {"VORNIC_LOG_FILE=" + log, "VORNIC_HOST_PAUSE_FOR_TESTING=2,3"}, {"VORNIC_PROXY_SERVER"},
      [](pid_t pid) { EXPECT_TRUE(vornic_test::WaitForExitOrKill(pid)); });
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  std::smatch pushedLine, videoLine;
  ASSERT_TRUE(std::regex_search(
      o.out, pushedLine,
      std::regex("\n  frames pushed +([0-9]+) \\(320x180 into 160x90\\), dropped ([0-9]+)(: [^\n]*)?\n")))
      << o.out;
  ASSERT_TRUE(std::regex_search(
      o.out, videoLine,
      std::regex("\n  video frames +([0-9]+): ([0-9]+) of the game's, ([0-9]+) repeated where the game sent none\n")))
      << o.out;
  const long pushed = std::stol(pushedLine[1]), dropped = std::stol(pushedLine[2]);
  const long frames = std::stol(videoLine[1]), game = std::stol(videoLine[2]), repeats = std::stol(videoLine[3]);
  EXPECT_EQ(game, pushed - dropped) << o.out;
  EXPECT_EQ(game + repeats, frames) << o.out;
  EXPECT_GT(repeats, 0) << "the pause left no repeat\n" << o.out;
  EXPECT_EQ(repeats, static_cast<long>(vornic_test::RepeatedFramesLogged(ReadAll(log)))) << o.out;
  const vornic_test::Recording r = vornic_test::ReadRecording(video);
  ASSERT_TRUE(r.opened) << video;
  EXPECT_EQ(r.videoPackets, frames) << o.out;

  const std::string text = ReadAll(stats);
  EXPECT_EQ(text.find("an earlier run's"), std::string::npos) << text;
  EXPECT_EQ(Figure(text, "frames_pushed"), std::to_string(pushed)) << text;
  EXPECT_EQ(Figure(text, "frames_lost"), std::to_string(dropped)) << text;
  EXPECT_EQ(Figure(text, "video_frames"), std::to_string(frames)) << text;
  EXPECT_EQ(Figure(text, "frames_encoded"), std::to_string(game)) << text;
  EXPECT_EQ(Figure(text, "frames_repeated"), std::to_string(repeats)) << text;
}

// --stats - writes the figures to standard output after the summary, also
// with --quiet, and is no file: one named "-" in the run's folder is neither
// refused nor touched.
TEST(VornicHost, FiguresToStandardOutputFollowTheSummaryEvenWhenQuiet) {
  vornic_test::FakeServerProcess server;
  ASSERT_FALSE(server.addresses().proxy.empty()) << server.readyLine();
  vornic_test::TempDir dir;
  std::ofstream(dir.path() + "/-") << "a file of the user's";
  const Outcome o = ShortSessionThrough(server, dir.path(), {"--output", "v.mkv", "--stats", "-", "--quiet"});
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_EQ(LineOf(o.out, "Summary"), 0) << "quiet: the summary first\n" << o.out;
  const int figures = LineOf(o.out, "frames_pushed ");
  EXPECT_GT(figures, LineOf(o.out, "  library log ")) << o.out;
  EXPECT_GT(std::stol("0" + Figure(o.out, "frames_pushed")), 0) << o.out;
  EXPECT_EQ(Figure(o.out, "left_room"), "1") << o.out;
  EXPECT_EQ(ReadAll(dir.path() + "/-"), "a file of the user's");
}

// A video file whose writing fails mid-stream (the file size limit reached,
// as a full disk stops it): the summary's bytes are what the file holds,
// against what was encoded, and its frames line says what a player finds
// in it: an .mkv holds the frames a reader reads back (fewer than were handed
// to it), an .mp4, whose index was to come last, cannot be played at all;
// the figures, written all the same, say that its end was lost too.
TEST(VornicHost, AFileThatFailsMidStreamIsShownAsWhatItHolds) {
  // Inherited by the program: a write beyond 100 kB fails with EFBIG
  // instead of a signal that would end it.
  struct sigaction ignore {}, before {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &before), 0);
  rlimit limit{}, saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  limit = saved;
  limit.rlim_cur = 100 * 1000;
  for (const bool mp4 : {false, true}) {
    SCOPED_TRACE(mp4 ? ".mp4" : ".mkv");
    vornic_test::TempDir dir;
    const std::string video = dir.path() + (mp4 ? "/limited.mp4" : "/limited.mkv");
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const Outcome o = RunProgram("vornic-host",
                                 {"--duration", "600", "--game-size", "320x180", "--mux-size", "160x90",
                                  "--frame-rate", "15", "--bit-rate", "300", "--output", video, "--stats", "-"},
                                 dir.path(), {"VORNIC_LOG_FILE=" + dir.path() + "/library.log"},
                                 {"VORNIC_PROXY_SERVER"},
                                 [](pid_t pid) { EXPECT_TRUE(vornic_test::WaitForExitOrKill(pid)); });
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    EXPECT_NE(o.err.find("vornic-host: the stream to " + video + " failed: "), std::string::npos) << o.err;
    struct stat file {};
    ASSERT_EQ(stat(video.c_str(), &file), 0);
    char inFile[32];
    std::snprintf(inFile, sizeof inFile, "%.2f MB", file.st_size / 1e6);
    EXPECT_TRUE(std::regex_search(
        o.out, std::regex(std::string("\n  bytes written   ") + inFile +
                          " \\(the file; [0-9.]+ MB were encoded, (the rest was|and its end was) lost when writing "
                          "failed\\)\n")))
        << o.out;
    std::smatch frames;
    if (mp4) {
      EXPECT_TRUE(std::regex_search(
          o.out, std::regex("\n  video frames +[0-9]+[^\n]*; the file cannot be played: an \\.mp4 keeps its index at "
                            "its end, which was lost when writing failed \\(\\.mkv or \\.flv keep what was "
                            "written\\)\n")))
          << o.out;
    } else {
      ASSERT_TRUE(std::regex_search(
          o.out, frames,
          std::regex("\n  video frames +([0-9]+)[^\n]*; the file holds ([0-9]+) of them, its end lost when writing "
                     "failed\n")))
          << o.out;
      EXPECT_EQ(std::stoi(frames[2]), vornic_test::ReadRecording(video).videoPackets) << o.out;
      EXPECT_LT(std::stoi(frames[2]), std::stoi(frames[1])) << o.out;
    }
    EXPECT_GT(LineOf(o.out, "video_end_lost 1"), LineOf(o.out, "Summary (the stream failed)")) << o.out;
    EXPECT_EQ(Figure(o.out, "bytes_in_file"), std::to_string(file.st_size)) << o.out;
  }
  sigaction(SIGXFSZ, &before, nullptr);
}

// A second signal once the room was left (its leave answered with 0) says
// so, not that the room may not have been left. The run is held after its
// summary by a figures file that is a pipe no reader has opened yet, which
// the figures wait for, as a pipe's writer does.
TEST(VornicHost, ASecondSignalAfterTheRoomWasLeftSaysItWasLeft) {
  vornic_test::FakeServerProcess server;
  ASSERT_FALSE(server.addresses().proxy.empty()) << server.readyLine();
  vornic_test::TempDir dir;
  const std::string fifo = dir.path() + "/figures";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const Outcome o = RunProgram(
      "vornic-host",
      {"--proxy", server.addresses().proxy, "--duration", "600", "--game-size", "320x180", "--mux-size", "160x90",
       "--frame-rate", "15", "--bit-rate", "300", "--output", dir.path() + "/left.mkv", "--stats", fifo},
      dir.path(), {"VORNIC_LOG_FILE=" + dir.path() + "/library.log", vornic_test::TsanOptionsOfAForcedEnd()},
      {"VORNIC_PROXY_SERVER"}, [&](pid_t pid) {
        WaitForOutput(dir.path(), pid, "Entered the room");
        kill(pid, SIGTERM);
        WaitForOutput(dir.path(), pid, "\n  library log ");
        kill(pid, SIGTERM);
        EXPECT_TRUE(vornic_test::WaitForExitOrKill(pid));
      });
  EXPECT_EQ(o.status, 143) << o.out << o.err;
  EXPECT_EQ(o.err, "vornic-host: asked to end again (SIGTERM): ended at once (the room was left, but the video may "
                   "lack its end).\n");
  EXPECT_GT(LineOf(o.out, "Summary"), LineOf(o.out, "Left the room (result 0).")) << o.out;
  EXPECT_GE(LineOf(o.out, "Left the room (result 0)."), 0) << o.out;
}

}  // namespace
