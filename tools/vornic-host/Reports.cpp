// What the engine reports during a vornic-host session, as the user reads
// it: one line for each report, result codes in words, the one sentence of a
// failed stream, and the status line while the stream runs.
#include "Run.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>

#include "Clock.h"
#include "Interrupt.h"
#include "Wording.h"

namespace vornic_host {
namespace {

// True when a TCP connection to "a.b.c.d:port" is refused: nothing listens
// there (or a firewall says so).
bool ConnectionRefused(const std::string& address) {
  sockaddr_in peer{};
  if (!ParseProxy(address, &peer)) return false;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  bool refused = false;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
    if (errno == ECONNREFUSED) {
      refused = true;
    } else if (errno == EINPROGRESS) {
      pollfd p = {fd, POLLOUT, 0};
      int failure = 0;
      socklen_t length = sizeof failure;
      refused = poll(&p, 1, 2000) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &length) == 0 &&
                failure == ECONNREFUSED;
    }
  }
  close(fd);
  return refused;
}

const char* StageName(int stage) {
  switch (stage) {
    case 1: return "the room-id request";
    case 2: return "the room authentication";
    case 3: return "the enter-room request";
    case 4: return "the room-information report";
    case 6: return "the open-video authorisation";
    default: return "an unknown stage";
  }
}

// True when path is a pipe (FIFO) this process may write to: opened
// without blocking, as the media engine opens it, such a pipe fails only
// when no process reads it.
bool IsWritablePipe(const std::string& path) {
  struct stat file {};
  return stat(path.c_str(), &file) == 0 && S_ISFIFO(file.st_mode) && access(path.c_str(), W_OK) == 0;
}

}  // namespace

const char kServerSilent[] = "the room's server stopped answering: the viewer count request timed out";

const char* LeaveResultText(int result) {
  switch (result) {
    case 0: return "left";
    case -1: return "the room's server did not answer";
    case 1: return "the leave request could not be sent";
    default: return "the room refused the leave request";
  }
}

// A result code as a user reads it. Code 100 is the library's "no answer
// in time", which is also what a refused connection ends in; a refused
// proxy server is named as such.
std::string Run::CodeText(int code) const {
  if (code != 100) return std::to_string(code);
  if (ConnectionRefused(proxy_)) return "100: the proxy server " + proxy_ + " refused the connection";
  return "100, no answer in time";
}

// What the run knows of a failed stream as it is first seen: the reason the
// media engine reported, the kind of output, whether the user's signal had
// come (a stop that gave up is then the signal's doing), whether the output
// took anything (its last figures); a pipe that could not be opened had no
// reader (it is opened without blocking).
void Run::StreamFailed(uint32_t error) {
  int64_t fileBytes = -1;
  fault_.error = error;
  fault_.kind = Kind(&fileBytes);
  fault_.pipeWithoutReader = error == kStreamOpenFailed && isFile_ && IsWritablePipe(output_);
  fault_.interruptedBy = Interrupted() ? InterruptedBy() : std::string();
  fault_.outputTookAny = host_.bytes.load() > 0;
  failure_ = FaultSentence();
}

std::string Run::FaultSentence() const {
  return "the stream to " + output_ + " " + StreamFaultText(fault_) + " (" + log_.Named() + " says more).";
}

// The media engine ends its failure's line in the log with the server's
// words, when it gave any: "MediaEngine output closed: <reason>; the server
// said "<words>"" (the words hold no control character, nothing of the
// address past its host).
std::string Run::ServerSaid() const {
  static const std::string kSaid = "; the server said \"";
  const std::string closed = log_.LastAfter("MediaEngine output closed: ");
  const size_t at = closed.find(kSaid), end = closed.rfind('"');
  if (at == std::string::npos || end < at + kSaid.size()) return std::string();
  std::string words = closed.substr(at + kSaid.size(), end - at - kSaid.size());
  if (words.size() > kMaxServerSaid) {
    size_t cut = kMaxServerSaid;
    while (cut > 0 && (static_cast<unsigned char>(words[cut]) & 0xC0) == 0x80) --cut;  // between characters
    words.resize(cut);
  }
  return words;
}

void Run::Handle(const Report& r) {
  switch (r.kind) {
    case Report::kEnterInHall:
    case Report::kOpenVideoAuth:
      if (phase_ != Phase::kEntering && phase_ != Phase::kAuthorising) break;
      if (r.a != 0 || r.b != 0) {
        failure_ = Format("entering the room failed at %s (code %s); ", StageName(r.a), CodeText(r.b).c_str()) +
                   log_.Named() + " says more.";
        phase_ = Phase::kDone;
        break;
      }
      phase_ = Phase::kStreaming;
      streamStart_ = NowMs();
      streamEnd_ = streamStart_ + static_cast<int64_t>(o_.durationSeconds * 1000);
      nextFrame_ = streamStart_;
      nextMemorySample_ = streamStart_;
      lastStatus_ = lastDraw_ = streamStart_;
      console_.Report(Format("Entered the room (%s mode); streaming %ux%u frames into a %ux%u video at %u fps, "
                             "%u kbit/s.",
                             o_.hallMode ? "hall" : "normal", o_.gameWidth, o_.gameHeight, o_.muxWidth,
                             o_.muxHeight, o_.frameRate, o_.bitRateKbps));
      break;
    case Report::kEnterRoom:
      if (phase_ != Phase::kEntering) break;
      if (r.a != 0 || r.b != 0) {
        failure_ = Format("entering the room failed at %s (code %s%s%s); ", StageName(r.a), CodeText(r.b).c_str(),
                          r.text.empty() ? "" : ": ", r.text.c_str()) +
                   log_.Named() + " says more.";
        phase_ = Phase::kDone;
        break;
      }
      console_.Report("Room entered; asking for the open-video authorisation.");
      phase_ = Phase::kAuthorising;
      phaseDeadline_ = NowMs() + kEnterMs;
      engine_->OpenVideoAuth();
      break;
    case Report::kLeave:
      leaveResult_ = r.a;
      left_ = true;
      if (r.a == 0) NoteRoomLeft();
      console_.Report(r.a == 0 ? std::string("Left the room (result 0).")
                               : Format("Left the room (result %d: %s).", r.a, LeaveResultText(r.a)));
      break;
    case Report::kHttpShare:
      if (r.a == 4) {
        console_.Report(Format("Share to friends failed (code %d: %s).", r.b, r.text.c_str()));
        friendShareDone_ = true;
      } else {
        console_.Report(Format("Share to the %s: code %d (%s).", r.a == 1 ? "microblog" : "personal space", r.b,
                               r.text.c_str()));
        webShareDone_ = true;
      }
      break;
    case Report::kMibbleShare:
    case Report::kFenwixShare:
      console_.Report(Format("Share to friends: result %d.", r.a));
      friendShareDone_ = true;
      break;
    case Report::kFriends:
      // The tree comes in two reports, each the whole tree so far: once the
      // messenger groups are in and once the friends of every folder are.
      // It is shown and used once, when both came (or at the step's
      // deadline, with what came).
      if (friendsDone_) break;
      friendRows_ = r.rows;
      if (++friendReports_ >= 2) FriendTreeComplete();
      break;
    case Report::kChat:
      ++chats_;
      console_.Report("Chat  " + r.text + ": " + r.text2);
      break;
    case Report::kUserCount:
      // -1 is the library's time-out of the viewer count request, after
      // which it asks no more: the count is unknown from then on.
      if (r.a < 0) {
        if (!serverSilent_) console_.Report(std::string("Viewers: ") + kDash + " (" + kServerSilent + ").");
        serverSilent_ = true;
      } else if (r.a != viewers_ || serverSilent_) {
        console_.Report(Format("Viewers: %d", r.a));
        serverSilent_ = false;
      }
      viewers_ = r.a < 0 ? -1 : r.a;
      break;
    case Report::kGiftCount:
      ++freeGiftReports_;
      giftTotal_ = r.a;
      console_.Report(Format("Gifts  the room's free-gift total is %d.", r.a));
      break;
    case Report::kChargeGift:
      ++paidGifts_;
      console_.Report(Format("Gifts  %s gave %d x %s.", r.text.c_str(), r.a, r.text2.c_str()));
      break;
  }
}

// Once each per run: the link fell behind the stream (frames lost to it, or
// the video's bit rate lowered to follow it), frames lost to the machine,
// and frames lost to a slow output. A link the media engine measures is
// told once the rate that fits it is known, read before what the link
// carried (Host.h: a reader who sees the rate sees its measure); one it
// does not measure (udp://, were it taken) when it first falls behind.
void Run::SayCauses() {
  if (!linkBehindSaid_ && host_.linkFellBehind.load()) {
    const uint32_t fitKbps = host_.fitKbps.load(), linkKbps = host_.linkKbps.load();
    if (fitKbps > 0 || !linkMeasured_) {
      linkBehindSaid_ = true;
      // On a link it measures, the media engine lowers the video to
      // follow it (a probe may have raised it again by now); elsewhere the
      // video is lowered only when a causes report says so.
      const uint32_t videoKbps = host_.videoKbps.load();
      const bool lowered = linkMeasured_ || (videoKbps > 0 && videoKbps < o_.bitRateKbps);
      console_.Report(LinkBehindLine(linkKbps, o_.bitRateKbps, fitKbps, lowered, host_.lostToLink.load()));
    }
  }
  if (!machineBehindSaid_ && host_.lostToMachine.load() > 0) {
    machineBehindSaid_ = true;
    console_.Report(MachineBehindLine(o_.muxWidth, o_.muxHeight, o_.frameRate, o_.bitRateKbps));
  }
  SayOutputSlow(false);
}

void Run::SayOutputSlow(bool ended) {
  if (outputSlowSaid_ || host_.lostToOutput.load() == 0 || host_.outputError.load() != 0) return;
  int64_t fileBytes = -1;
  const OutputKind kind = Kind(&fileBytes);
  const uint32_t openMs = host_.openMs.load();
  if (kind == OutputKind::kStream ? openMs == 0 : !ended && !host_.OutputCaughtUp()) return;
  outputSlowSaid_ = true;
  console_.Report(OutputSlowLine(kind, openMs));
}

void Run::ShowStatus(int64_t now) {
  // Refreshed four times a second on a terminal, a plain line every five
  // seconds otherwise; the rate is measured over the last second or more.
  const int64_t every = console_.terminal() ? 250 : 5000;
  if (now - lastDraw_ < every) return;
  lastDraw_ = now;
  // A figure not measured yet shows as a dash.
  if (now - lastStatus_ >= 1000) {
    shownFps_ = Format("%5.1f", (framesPushed_ - framesAtLastStatus_) * 1000.0 / (now - lastStatus_));
    framesAtLastStatus_ = framesPushed_;
    lastStatus_ = now;
  }
  const std::string kbps = host_.haveMediaData ? std::to_string(host_.kbps.load()) : kDash;
  console_.Status(Format("%6.1f s | %s pushed | %s fps | %s kbit/s | %s | %" PRIu64 " chat",
                         (now - streamStart_) / 1000.0, Count(framesPushed_, "frame").c_str(), shownFps_.c_str(), kbps.c_str(), Viewers().c_str(),
                         chats_));
}

std::string Run::Viewers() const {
  return viewers_ < 0 ? std::string(kDash) + " viewers" : Count(static_cast<uint64_t>(viewers_), "viewer");
}

}  // namespace vornic_host
