// fake-live-server: the live servers a host talks to, on 127.0.0.1, as a
// program of its own. It serves
//   - the proxy channel: room id, room authentication, room information,
//     user counts, open-video authorisation, friend lists, shares;
//   - the room channel: enter, hello, leave, and the audience's chat and
//     gift broadcasts (the script starts when the first member has entered
//     and asked the room's user count, which a host does once it listens;
//     with --flood, one chat broadcast is also sent over and over from the
//     first member's entry on);
//   - the HTTP batch share service.
// Once every service listens it prints one line on standard output,
//   ready proxy=127.0.0.1:<port> room=127.0.0.1:<port> share=http://127.0.0.1:<port>
// and then serves until SIGINT or SIGTERM. When it stops it prints one more
// line, what the run received and sent:
//   stopped room_ms=<ms> hello=<n> hello_interval_ms=<ms> hello_max_gap_ms=<ms>
//     user_count=<n> user_count_interval_ms=<ms> user_count_max_gap_ms=<ms>
//     chat_sent=<n> gifts_sent=<n> requests=<channel>:<command>/<sub>=<n>,...
// (on one line; see ReportStop). Run with --help for the options.
#include <limits.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "fakelive/Audience.h"
#include "fakelive/BroadcastFlood.h"
#include "fakelive/FakeLiveServer.h"
#include "fakelive/FriendService.h"
#include "fakelive/GarbageReplies.h"
#include "fakelive/HttpShareService.h"
#include "fakelive/ReadyLine.h"
#include "fakelive/RequestTally.h"
#include "fakelive/RoomService.h"
#include "fakelive/ShareService.h"
#include "fakelive/VideoAuthService.h"
#include "wire/Commands.h"

namespace wire = vornic::wire;

namespace {

const char kUsage[] =
    "Usage: fake-live-server [options]\n"
    "Serves the live servers of a room on 127.0.0.1 until SIGINT or SIGTERM.\n"
    "\n"
    "  --proxy-port N   port of the proxy channel (default 0: a free port)\n"
    "  --room-port N    port of the room channel (default 0: a free port)\n"
    "  --http-port N    port of the HTTP share service (default 0: a free port)\n"
    "  --scenario FILE  the audience's script (default: fake-live-server-data/lively-room.json\n"
    "                   beside this program)\n"
    "  --friends FILE   the friend lists served (default: fake-live-server-data/friends.json\n"
    "                   beside this program)\n"
    "  --chat-rate N    besides the script, N chat messages a second (default 0)\n"
    "  --gift-rate N    besides the script, N gifts a second, free and paid in turn\n"
    "                   (default 0)\n"
    "  --garbage-replies  answer every request (both channels and HTTP) with bytes\n"
    "                   that do not parse, to try how a client copes\n"
    "  --flood          once a member is in the audience's room, send it one chat\n"
    "                   broadcast over and over, as fast as the client reads, to\n"
    "                   try how a client copes\n"
    "  --help           this text\n"
    "\n"
    "When every service listens it prints, on one line:\n"
    "  ready proxy=127.0.0.1:<port> room=127.0.0.1:<port> share=http://127.0.0.1:<port>\n"
    "and when it stops, one line \"stopped ...\": the time the room had a member,\n"
    "the hellos and user-count polls received then with their intervals and longest\n"
    "gaps, the chat messages and gifts sent, and the requests received by kind.\n";

std::string ProgramDir() {
  char path[PATH_MAX] = {};
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  std::string text(path, static_cast<size_t>(n));
  const size_t slash = text.rfind('/');
  return slash == std::string::npos ? "." : text.substr(0, slash);
}

bool ReadFile(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  *out = text.str();
  return true;
}

// A whole decimal number from 0 to max, and nothing else.
bool ParseWhole(const char* text, long max, long* out) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != 0 || value < 0 || value > max) return false;
  *out = value;
  return true;
}

bool ParsePort(const char* text, uint16_t* port) {
  long value = 0;
  if (!ParseWhole(text, 65535, &value)) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

int Fail(const std::string& sentence) {
  std::fprintf(stderr, "fake-live-server: %s\n", sentence.c_str());
  return 1;
}

// A wrong command line: exit status 2, as usage errors have.
int UsageError(const std::string& sentence) {
  Fail(sentence);
  return 2;
}

// An opaque sign ticket for this run; the client hands it to the media
// engine and never shows it.
std::string NewSignTicket() {
  std::random_device random;
  static const char kHex[] = "0123456789abcdef";
  std::string ticket = "sig-";
  for (int i = 0; i < 24; ++i) ticket += kHex[random() % 16];
  return ticket;
}

int64_t NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// A rate of the steady audience, messages a second.
bool ParseRate(const char* text, uint32_t* rate) {
  long value = 0;
  if (!ParseWhole(text, 10000, &value)) return false;
  *rate = static_cast<uint32_t>(value);
  return true;
}

// What the TCP servers answer with: the handlers chosen, with every request
// counted as it arrives. Handlers are added to the inner server, never here.
class TalliedServer : public fakelive::FakeLiveServer {
 public:
  TalliedServer(fakelive::FakeLiveServer* inner, fakelive::RequestTally* tally) : inner_(inner), tally_(tally) {}
  fakelive::Answer OnRequest(const fakelive::Request& request) override {
    tally_->Record(request, NowMs());
    return inner_->OnRequest(request);
  }

 private:
  fakelive::FakeLiveServer* inner_;
  fakelive::RequestTally* tally_;
};

const fakelive::RequestTally::Kind kEnter{livedatachnl::kRoomChannel, wire::kGroupSvr, wire::kSubEnterRoom};
const fakelive::RequestTally::Kind kLeave{livedatachnl::kRoomChannel, wire::kGroupSvr, wire::kSubLeaveRoom};
const fakelive::RequestTally::Kind kHello{livedatachnl::kRoomChannel, wire::kGroupSvr, wire::kSubHello};
const fakelive::RequestTally::Kind kUserCount{livedatachnl::kProxyChannel, wire::kProfile, wire::kSubGetRoomUserCount};

void KeepScheduleTimes(fakelive::RequestTally* tally) {
  for (const auto& kind : {kEnter, kLeave, kHello, kUserCount}) tally->KeepTimes(kind);
}

// The line printed at the end of a run. The room's time runs from the first
// enter request to the first leave request after it (or to now): hellos and
// polls are counted inside it only, since a client may still send one after
// it left.
void ReportStop(const fakelive::RequestTally& tally, const fakelive::AudienceSent& sent, uint32_t helloIntervalMs,
                uint32_t userCountIntervalMs) {
  const int64_t now = NowMs();
  const int64_t entered = tally.FirstAt(kEnter, 0);
  int64_t left = entered < 0 ? -1 : tally.FirstAt(kLeave, entered);
  if (entered >= 0 && left < 0) left = now;
  fakelive::RequestTally::Schedule hello, polls;
  if (entered >= 0) {
    hello = tally.Between(kHello, entered, left);
    polls = tally.Between(kUserCount, entered, left);
  }
  std::printf("stopped room_ms=%lld hello=%zu hello_interval_ms=%u hello_max_gap_ms=%lld user_count=%zu "
              "user_count_interval_ms=%u user_count_max_gap_ms=%lld chat_sent=%llu gifts_sent=%llu requests=%s\n",
              static_cast<long long>(entered < 0 ? 0 : left - entered), hello.count, helloIntervalMs,
              static_cast<long long>(hello.maxGapMs), polls.count, userCountIntervalMs,
              static_cast<long long>(polls.maxGapMs), static_cast<unsigned long long>(sent.chats),
              static_cast<unsigned long long>(sent.freeGifts + sent.paidGifts), tally.CountsText().c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  uint16_t proxyPort = 0, roomPort = 0, httpPort = 0;
  const std::string dataDir = ProgramDir() + "/fake-live-server-data";
  std::string scenarioPath = dataDir + "/lively-room.json";
  std::string friendsPath = dataDir + "/friends.json";
  fakelive::AudienceRates rates;
  bool garbageReplies = false;
  bool flood = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--garbage-replies") {
      garbageReplies = true;
      continue;
    }
    if (arg == "--flood") {
      flood = true;
      continue;
    }
    const bool takesValue = arg == "--proxy-port" || arg == "--room-port" || arg == "--http-port" ||
                            arg == "--scenario" || arg == "--friends" || arg == "--chat-rate" ||
                            arg == "--gift-rate";
    if (!takesValue) return UsageError("unknown option " + arg + "; see --help.");
    if (i + 1 >= argc) return UsageError("option " + arg + " needs a value; see --help.");
    const char* value = argv[++i];
    if (arg == "--scenario") {
      scenarioPath = value;
    } else if (arg == "--friends") {
      friendsPath = value;
    } else if (arg == "--chat-rate" || arg == "--gift-rate") {
      if (!ParseRate(value, arg == "--chat-rate" ? &rates.chatPerSecond : &rates.giftPerSecond)) {
        return UsageError(arg + " takes a number of messages a second from 0 to 10000.");
      }
    } else {
      uint16_t* port = arg == "--proxy-port" ? &proxyPort : arg == "--room-port" ? &roomPort : &httpPort;
      if (!ParsePort(value, port)) return UsageError(arg + " takes a port number from 0 to 65535.");
    }
  }

  std::string text, error;
  fakelive::AudienceScenario scenario;
  if (!ReadFile(scenarioPath, &text)) return Fail("cannot read the audience scenario " + scenarioPath + ".");
  if (!fakelive::ParseAudienceScenario(text, &scenario, &error)) {
    return Fail("the audience scenario " + scenarioPath + " is not valid: " + error + ".");
  }
  fakelive::FriendFixture friends;
  if (!fakelive::LoadFriendFixture(friendsPath, &friends, &error)) {
    return Fail("the friend fixture " + friendsPath + " is not valid: " + error + ".");
  }

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // the service threads inherit the mask
  // A reader of our output that goes away must not end us mid-write.
  signal(SIGPIPE, SIG_IGN);

  fakelive::FakeLiveServer wellBehaved;
  fakelive::GarbageLiveServer garbage;
  fakelive::FakeLiveServer& handlers = garbageReplies ? garbage : wellBehaved;
  fakelive::RequestTally tally;
  KeepScheduleTimes(&tally);
  TalliedServer tallied(&handlers, &tally);
  fakelive::TcpFakeServer proxy(&tallied);
  fakelive::TcpFakeServer room(&tallied);
  if (!proxy.Start(proxyPort)) return Fail("cannot listen on 127.0.0.1 for the proxy channel.");
  if (!room.Start(roomPort)) return Fail("cannot listen on 127.0.0.1 for the room channel.");
  fakelive::HttpShareService web;
  if (!web.Start(httpPort)) return Fail("cannot listen on 127.0.0.1 for the HTTP share service.");
  if (garbageReplies) web.SetReply(fakelive::GarbageHttpReply());

  // The room authentication sends clients to the room channel's own port.
  fakelive::RoomService rooms;
  rooms.Install(handlers, room);
  // The first user gets the first room; the audience sits in it.
  const uint32_t audienceRoom = scenario.roomId != 0 ? scenario.roomId : fakelive::RoomService::kFirstRoomId;
  scenario.roomId = audienceRoom;
  fakelive::Audience audience(scenario, [&room](const livedatachnl::Broadcast& b) { room.SendBroadcast(b); });
  audience.SetMemberCount([&rooms](uint32_t r) { return rooms.MemberCount(r); });
  audience.SetRates(rates);
  audience.AnswerUserCounts(&handlers);
  fakelive::VideoAuthOptions auth;
  auth.signTicket = NewSignTicket();
  fakelive::InstallVideoAuthService(handlers, auth);
  fakelive::FriendService friendService(friends);
  friendService.Install(&handlers);
  fakelive::ShareService shares(&handlers);

  std::printf("%s\n", fakelive::FormatReadyLine(proxy.port(), room.port(), web.BaseUrl()).c_str());
  std::fflush(stdout);

  // Serve until told to stop; the audience's script starts when the first
  // member has entered its room and asked its user count (a host asks once
  // it follows the room's broadcasts), so nothing of it is passed over or
  // sent before the host listens.
  bool audienceStarted = false;
  bool floodStarted = !flood;
  const timespec tick = {0, 100 * 1000 * 1000};
  for (;;) {
    const int got = sigtimedwait(&signals, nullptr, &tick);
    if (got == SIGINT || got == SIGTERM) break;
    if (!audienceStarted && rooms.MemberCount(audienceRoom) > 0 && audience.CountAsked()) {
      audienceStarted = audience.Start();
    }
    if (!floodStarted && rooms.MemberCount(audienceRoom) > 0) {
      room.StartFlood(fakelive::FloodChatBroadcast(audienceRoom));
      floodStarted = true;
    }
  }
  audience.Stop();
  web.Stop();
  room.Stop();
  proxy.Stop();
  ReportStop(tally, audience.Sent(), fakelive::RoomService::kDefaultHelloIntervalMs, scenario.countIntervalMs);
  return 0;
}
