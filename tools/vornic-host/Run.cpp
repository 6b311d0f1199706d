// The flow of a vornic-host session: preparation, sign-in, the room's entry,
// the stream and the steps taken while it runs, the leave, and the end.
#include "Run.h"

#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <memory>

#include "Clock.h"
#include "Interrupt.h"
#include "OwnFiles.h"
#include "Snapshot.h"

namespace vornic_host {
namespace {

void RemoveIfEmpty(const std::string& path) {
  struct stat file {};
  if (stat(path.c_str(), &file) == 0 && S_ISREG(file.st_mode) && file.st_size == 0) unlink(path.c_str());
}

// How a line that says what the user's signal did begins: "Interrupted",
// "Ended by SIGTERM".
std::string SignalLineStart() {
  std::string by = InterruptedBy();
  if (!by.empty()) by[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(by[0])));
  return by;
}

}  // namespace

int Run::Fail(const std::string& sentence) {
  // A failed run leaves no empty log of its own behind (nor an empty video
  // it made: RunFiles).
  if (log_.removable()) RemoveIfEmpty(log_.path());
  console_.EndStatus();
  // While a second signal ends the program, its sentence stands alone. It
  // may quote the output's name or a server's words: escaped.
  if (!EndingAtOnce()) std::fprintf(stderr, "vornic-host: %s\n", Escaped(sentence).c_str());
  return 1;
}

bool Run::Prepare(std::string* error) {
  isFile_ = o_.output.find("://") == std::string::npos;
  linkMeasured_ =
      StartsWith(o_.output, "rtmp://") || StartsWith(o_.output, "rtmps://") || StartsWith(o_.output, "srt://");
  output_ = isFile_ ? Absolute(o_.output) : o_.output;
  // The run's own files (its log, its snapshot) are named after its output
  // (OwnFileStem), so that runs to two videos or two streams from one folder
  // never share one.
  stem_ = OwnFileStem(o_.output);
  // The video was claimed before the run (RunFiles): a recording there is
  // replaced only when asked, and then the files named after it are that
  // recording's too, whether or not the video is there now: a run that
  // failed left its log, and the same command run again takes that log's
  // name rather than drifting to -2, -3, ...
  replaceOwnFiles_ = isFile_ && o_.overwrite;
  // The library's log: where VORNIC_LOG_FILE says, else the run's own file;
  // RunLog says where when neither can be opened.
  log_.Choose(stem_, replaceOwnFiles_);

  // The proxy server: --proxy, else VORNIC_PROXY_SERVER (both checked when
  // the options were read), else the fake.
  std::string proxy = o_.proxy;
  std::string shareBaseUrl;
  if (!proxy.empty()) {
    proxyNote_ = "Proxy server " + proxy + (o_.proxyFromVariable ? " from VORNIC_PROXY_SERVER" : "") +
                 "; the fake live server is not started.";
  } else {
    std::vector<std::string> fakeArgs;
    fakeAudience_ = true;
    if (o_.chatRate > 0) fakeArgs.insert(fakeArgs.end(), {"--chat-rate", std::to_string(o_.chatRate)});
    if (o_.giftRate > 0) fakeArgs.insert(fakeArgs.end(), {"--gift-rate", std::to_string(o_.giftRate)});
    if (!fake_.Start(ProgramDir() + "/fake-live-server", fakeArgs, error)) return false;
    sharesOn_ = true;
    proxy = fake_.proxy();
    shareBaseUrl = fake_.share();
    proxyNote_ = "Fake live server: proxy channel " + fake_.proxy() + ", room channel " + fake_.room() +
                 ", share service " + fake_.share();
  }
  setenv("VORNIC_PROXY_SERVER", proxy.c_str(), 1);
  proxy_ = proxy;
  if (!sharesOn_) {
    // With no share service known, the library's settings name none but its
    // placeholder: a web share would go nowhere, and the library hands a web
    // share that fails to no callback, so no answer would ever come; the
    // share to friends begins with one. Both are left out.
    webShareSent_ = webShareDone_ = true;
    friendShareSent_ = friendShareDone_ = true;
  }
  if (!settings_.Write(output_, shareBaseUrl, error)) return false;
  // The snapshot's room is taken (and touched) now, not in the middle of
  // the stream, where it would read as growth of the process.
  snapshot_.assign(static_cast<size_t>(scene_.stride()) * scene_.height(), 0);
  if (!o_.statsFile.empty()) {
    // A call time per frame slot and a memory sample per second, with room
    // for the 15 s the session's last steps may take.
    const double seconds = o_.durationSeconds + 60;
    stats_.Reserve(static_cast<size_t>(seconds * o_.frameRate), static_cast<size_t>(seconds) + 1);
  }
  return LoadLibrary(&lib_, error);
}

void Run::SignIn() {
  engine_->SetUserInfo(session_.userId, session_.gameId, 5, u"Host");
  engine_->UpdateSSOTicket(kSsoResultSucceeded, static_cast<int>(session_.ticketA.size()),
                           reinterpret_cast<const uint8_t*>(session_.ticketA.data()),
                           static_cast<int>(session_.ticketB.size()),
                           reinterpret_cast<const uint8_t*>(session_.ticketB.data()));
  const std::u16string key = Utf16(session_.clientKey);
  engine_->SetClientKey(key.c_str(), session_.keyIndex);
  // Game 0 is no game (a session file's game_id=0, or none).
  console_.Report(session_.gameId == 0 ? Format("Signed in as user %" PRIu64 ", no game.", session_.userId)
                                       : Format("Signed in as user %" PRIu64 " for game %u.", session_.userId,
                                                session_.gameId));
}

void Run::ListDevices() {
  std::unique_ptr<DeviceList> devices(new DeviceList());
  engine_->GetDeviceList(devices.get());
  std::string names;
  for (uint32_t i = 0; i < std::min(devices->count, DeviceList::kMaxDevices); ++i) {
    names += (i ? ", " : "") + Utf8(devices->names[i], 1024);
  }
  console_.Report("Audio devices: " + (names.empty() ? std::string("none") : names));

  std::unique_ptr<CameraDevice[]> cameras(new CameraDevice[8]);
  engine_->GetCameraList(cameras.get(), 8);
  names.clear();
  for (int i = 0; i < 8 && cameras[i].id != -1; ++i) {
    const std::string name = Utf8(cameras[i].name, 512), path = Utf8(cameras[i].path, 512);
    names += (i ? ", " : "") + name + " (" + path + ")";
    if (!haveCamera_ && path == "test://pattern") {
      camera_ = cameras[i];
      haveCamera_ = true;
    }
  }
  console_.Report("Cameras: " + (names.empty() ? std::string("none") : names));
}

void Run::Enter() {
  std::unique_ptr<EnterRoomParam> p(new EnterRoomParam());
  p->room.userId = session_.userId;
  p->room.gameId = session_.gameId;
  p->room.clientType = 40;
  SetText(p->room.userNick, "vornic host");
  SetText(p->room.roomName, "vornic demo room");
  SetText(p->room.gameType, "demo");
  SetText(p->room.gameMode, "synthetic");
  p->stream.frameRate = o_.frameRate;
  p->stream.bitRate = o_.bitRateKbps;
  p->stream.width = o_.muxWidth;
  p->stream.height = o_.muxHeight;
  p->stream.micFlag = 0;
  p->stream.cameraFlag = haveCamera_ ? 1 : 0;
  if (haveCamera_) p->stream.camera = camera_;
  console_.Report(Format("Entering the room (%s mode) through the proxy server %s ...",
                         o_.hallMode ? "hall" : "normal", proxy_.c_str()));
  phaseDeadline_ = NowMs() + kEnterMs;
  if (o_.hallMode) {
    engine_->EnterRoomInHall(*p);
  } else {
    engine_->EnterRoom(*p);
  }
}

// The session's steps while streaming: a web share once the audience has
// spoken, then the friend tree, then a share to the first friend in it (the
// shares only when a share service is known); leaving once the time is up
// and what is awaited came (or 15 s later, or at once when the room's server
// stopped answering); what the session still waits for when the time is up
// is said once. With the fake live server, hearing its audience is a step
// too: its first chat message, gift and viewer count (its script has each
// within seconds of the room's first moment), so that what a run shows
// before it leaves is decided by what came, not by how fast the server's
// audience thread ran.
void Run::Step(int64_t now) {
  if (phase_ == Phase::kEntering || phase_ == Phase::kAuthorising) {
    if (now >= phaseDeadline_) {
      failure_ = Format("the room did not answer within %d seconds; ", kEnterMs / 1000) + log_.Named() +
                 " says more.";
      phase_ = Phase::kDone;
    }
    return;
  }
  if (phase_ == Phase::kStreaming) {
    const int64_t elapsed = now - streamStart_;
    if (!webShareSent_ && (chats_ > 0 || elapsed * 2 >= streamEnd_ - streamStart_)) {
      webShareSent_ = true;
      webShareDeadline_ = now + 10000;
      engine_->ShareToTarnlet();
    }
    if (webShareSent_ && !webShareDone_ && now >= webShareDeadline_) {
      console_.Report("Share to the microblog: no answer.");
      webShareDone_ = true;
    }
    if (webShareDone_ && !friendsAsked_) {
      friendsAsked_ = true;
      friendsDeadline_ = now + 10000;
      engine_->GetFriendList();
    }
    if (friendsAsked_ && !friendsDone_ && now >= friendsDeadline_) FriendTreeComplete();
    if (friendsDone_ && !friendShareSent_) {
      friendShareSent_ = true;
      if (shareTo_.empty()) {
        friendShareDone_ = true;
      } else {
        engine_->ShareToMibbleFriends(shareTo_.data(), static_cast<unsigned>(shareTo_.size()));
      }
    }
    // Nothing more is waited for from a room's server that stopped
    // answering: its answers, its audience and its viewer count would not
    // come.
    const std::string awaited = serverSilent_ ? std::string() : Awaited();
    const bool timeUp = now >= streamEnd_;
    if (Interrupted() || (timeUp && (awaited.empty() || now >= streamEnd_ + kLastStepsMs))) {
      console_.EndStatus();
      if (Interrupted()) {
        console_.Report(SignalLineStart() + ": leaving the room (" + SecondSignal() + " ends the program at once).");
      } else if (!awaited.empty()) {
        console_.Report("Leaving: " + awaited + Format(" did not come within %d s.", kLastStepsMs / 1000));
      }
      // A friend list still on its way is shown with what came of it.
      if (friendsAsked_ && !friendsDone_) FriendTreeComplete();
      streamEnd_ = now;
      Leave(now);
    } else if (timeUp && !awaitedSaid_) {
      awaitedSaid_ = true;
      console_.EndStatus();
      console_.Report(Format("Time is up; waiting at most %d s for ", kLastStepsMs / 1000) + awaited +
                      " before leaving.");
    }
    return;
  }
  if (phase_ == Phase::kLeaving && (left_ || now >= phaseDeadline_)) phase_ = Phase::kDone;
}

// The leave stops the stream too: the media engine's last report comes
// before LeaveRoom returns, and none after, when the output closes within
// the stop's bound. The leave is answered, or times out, within the leaving
// deadline.
void Run::Leave(int64_t now) {
  phase_ = Phase::kLeaving;
  phaseDeadline_ = now + 20000;
  reportsBeforeLeave_ = host_.mediaReports.load();
  engine_->LeaveRoom();
  reportsAfterLeave_ = host_.mediaReports.load();
}

// Only what is sure to come is awaited past the time asked: the fake live
// server that the session started answers every request and sends its
// audience's script. A room's server of the user's (--proxy) is awaited for
// nothing: the library promises no answer to a friend list whose requests
// time out (it only logs them), so the session leaves at the time asked.
std::string Run::Awaited() const {
  if (!fakeAudience_) return std::string();
  std::vector<std::string> missing;
  if (!webShareDone_) missing.push_back("the microblog share's answer");
  if (!friendsDone_) missing.push_back("the friend list");
  if (!friendShareDone_) missing.push_back("the share to friends' answer");
  if (chats_ == 0) missing.push_back("the audience's first chat message");
  if (freeGiftReports_ + paidGifts_ == 0) missing.push_back("the audience's first gift");
  if (viewers_ < 0) missing.push_back("the viewer count");
  std::string text;
  for (size_t i = 0; i < missing.size(); ++i) {
    text += (i == 0 ? "" : i + 1 == missing.size() ? " and " : ", ") + missing[i];
  }
  return text;
}

// Prints the friend tree once and picks the first friend in it to share to.
void Run::FriendTreeComplete() {
  friendsDone_ = true;
  if (friendReports_ == 0) {
    console_.Report("Friends: no answer.");
    return;
  }
  std::string line;
  size_t groups = 0, members = 0;
  for (const FriendListRow& row : friendRows_) {
    if (row.rowKind == FriendListRow::kGroupRow) {
      ++groups;
      line += std::string(groups > 1 ? "; " : "") + "[" + Utf8(row.group.groupName, 50) + "]";
    } else {
      ++members;
      line += " " + Utf8(row.member.secondName, 50);
      if (shareTo_.empty() && row.member.kind == 1) {
        ShareFriendItem item;
        item.kind = 1;
        item.id = row.member.id;
        std::copy(row.member.secondName, row.member.secondName + 50, item.secondName);
        shareTo_.push_back(item);
      }
    }
  }
  console_.Report("Friends: " + Count(groups, "group") + ", " + Count(members, "member") + ": " + line);
}

void Run::PushFrame(int64_t now) {
  // Frames are due on a fixed grid of slots from the stream's start; a host
  // that fell behind skips the slots it missed instead of pushing a burst.
  const uint8_t* pixels = scene_.Draw(slot_, o_.frameRate);
  timespec before{}, after{};
  clock_gettime(CLOCK_MONOTONIC, &before);
  engine_->SendRawData(pixels, scene_.width(), scene_.height(), scene_.stride());
  clock_gettime(CLOCK_MONOTONIC, &after);
  stats_.AddCallTime((after.tv_sec - before.tv_sec) * 1000000000ll + (after.tv_nsec - before.tv_nsec));
  ++framesPushed_;
  // One pushed frame from the middle of the stream is kept as the snapshot.
  if (!snapshotTaken_ && now - streamStart_ >= (streamEnd_ - streamStart_) / 2) {
    snapshotTaken_ = true;
    std::copy(pixels, pixels + snapshot_.size(), snapshot_.begin());
  }
  ++slot_;
  const uint64_t due = static_cast<uint64_t>(now - streamStart_) * o_.frameRate / 1000;
  if (due > slot_) slot_ = due;
  nextFrame_ = streamStart_ + static_cast<int64_t>(slot_ * 1000 / o_.frameRate);
}

bool Run::PausedForTesting(int64_t now) const {
  if (o_.pauseStartForTesting < 0) return false;
  const double at = (now - streamStart_) / 1000.0;
  return at >= o_.pauseStartForTesting && at < o_.pauseStartForTesting + o_.pauseLengthForTesting;
}

int Run::Main() {
  std::string error;
  if (!Prepare(&error)) return Fail(error);
  console_.Report(proxyNote_);
  if (!sharesOn_) {
    console_.Report("Shares are off: no share service is known for this proxy server, so the room is not shared "
                    "(the friend list is still fetched).");
  }
  if (!log_.note().empty()) console_.Report(log_.note());
  engine_ = lib_.create();
  if (engine_ == nullptr) return Fail("GLCreateLiveEngine gave no engine.");
  engine_->Init(&host_);
  SignIn();
  ListDevices();
  Enter();

  const int queueFd = lib_.queueFd();
  if (queueFd < 0) failure_ = "the library's queue descriptor cannot be made.";
  // A failed stream leaves the room before the loop ends; any other failure
  // ends it at once.
  while (phase_ != Phase::kDone && (failure_.empty() || phase_ == Phase::kLeaving)) {
    int64_t now = NowMs();
    int timeout = 100;
    if (phase_ == Phase::kStreaming) {
      timeout = static_cast<int>(std::clamp<int64_t>(nextFrame_ - now, 0, 100));
    }
    pollfd p = {queueFd, POLLIN, 0};
    poll(&p, 1, timeout);
    lib_.runQueue();
    const std::vector<Report> reports = host_.Take();
    for (const Report& r : reports) Handle(r);
    if (!reports.empty() && console_.terminal()) lastDraw_ = 0;  // show the new counts at once
    if (Interrupted() && phase_ != Phase::kStreaming && phase_ != Phase::kLeaving) {
      // The user ended the session while the room was being entered: an
      // ended session, as one ended while streaming, with nothing streamed.
      entryInterrupted_ = true;
      break;
    }
    now = NowMs();
    if (phase_ == Phase::kStreaming && now >= nextFrame_) {
      if (PausedForTesting(now)) {
        // No frame until the pause ends; the loop, the status line and the
        // steps go on meanwhile.
        nextFrame_ = streamStart_ +
                     static_cast<int64_t>((o_.pauseStartForTesting + o_.pauseLengthForTesting) * 1000);
      } else {
        PushFrame(now);
      }
    }
    // One sample for every second of the stream, even when the loop came
    // late for some: each is labelled with the second it was due.
    while (phase_ == Phase::kStreaming && !o_.statsFile.empty() && now >= nextMemorySample_) {
      stats_.SampleMemory(nextMemorySample_ - streamStart_);
      nextMemorySample_ += 1000;
    }
    Step(now);
    if (phase_ == Phase::kStreaming) ShowStatus(NowMs());
    SayCauses();
    // A stream that failed ends the session at once, nothing more would
    // reach the audience: the room is left (the leave is answered, or times
    // out, within the leaving deadline) and the run ends with the summary.
    if (const uint32_t error = host_.outputError.load();
        error != 0 && failure_.empty() && phase_ != Phase::kLeaving && phase_ != Phase::kDone) {
      StreamFailed(error);
      console_.EndStatus();
      if (phase_ == Phase::kStreaming) streamEnd_ = now;
      Leave(now);
    }
  }
  console_.EndStatus();
  for (const Report& r : host_.Take()) Handle(r);

  engine_->Uninit();
  lib_.release();
  engine_ = nullptr;
  // What the library posted while it stopped is run, so that it frees what
  // it holds.
  while (lib_.runQueue() > 0) {
  }
  fake_.Stop();
  if (fake_.killed()) {
    console_.Report(Format("The fake live server did not end within %d s of being asked to; it was killed.",
                           FakeServer::kStopWaitMs / 1000));
  }

  // The media engine has stopped: a failure of its output while the session
  // ended (a trailer that could not be written, a handshake given up at the
  // stop) is known now.
  if (const uint32_t error = host_.outputError.load(); error != 0 && failure_.empty()) StreamFailed(error);
  // The receiver's own words are in the library's log once Uninit has had
  // it written.
  if (fault_.error != 0) {
    fault_.serverSaid = ServerSaid();
    if (!fault_.serverSaid.empty()) failure_ = FaultSentence();
  }
  if (entryInterrupted_ && failure_.empty()) {
    console_.Always(SignalLineStart() + " while entering the room: the session ended before the stream started.");
    return 0;
  }
  const bool streamed = streamStart_ != 0;
  if (!failure_.empty()) {
    // A stream that ran and failed still shows what it did, marked failed,
    // before the sentence that says why.
    // Its figures are written too (after the summary, as for a whole run);
    // when they cannot be, the sentence says that as well.
    if (streamed && host_.outputError.load() != 0) {
      Summary(true);
      if (!o_.statsFile.empty() && !WriteStats(true, &error)) {
        failure_.pop_back();  // its full stop
        failure_ += "; " + error;
      }
    }
    return Fail(failure_);
  }
  // The snapshot is a by-product: a run that streamed whole stays a success
  // when it cannot be saved, and the summary says why instead of its name.
  // A file left part-written (a full disk) is removed.
  if (snapshotTaken_) {
    const int fd = OpenOwnFile(stem_, ".snapshot.jpg", replaceOwnFiles_, &snapshotPath_, &error);
    if (fd < 0) {
      snapshotNotSaved_ = "cannot save it as " + stem_ + ".snapshot.jpg: " + error;
    } else if (!SaveJpeg(fd, snapshotPath_, snapshot_.data(), scene_.width(), scene_.height(), scene_.stride(),
                         &error)) {
      unlink(snapshotPath_.c_str());
      snapshotNotSaved_ = error;
    } else {
      snapshotSaved_ = true;
    }
  }
  // Frames a slow file, pipe or device lost up to the end of a stream that
  // did not fail are told, if they were not yet.
  SayOutputSlow(true);
  Summary(false);
  if (!o_.statsFile.empty() && !WriteStats(false, &error)) return Fail(error);
  if (!left_) return Fail("the room did not answer the leave request.");
  if (leaveResult_ == -1) {
    return Fail(std::string(serverSilent_ ? "the room's server stopped answering during the stream and did not "
                                            "answer the leave request"
                                          : "the room's server did not answer the leave request") +
                " (result -1).");
  }
  if (leaveResult_ != 0) return Fail(Format("%s (result %d).", LeaveResultText(leaveResult_), leaveResult_));
  if (framesPushed_ > 0 && host_.bytes.load() == 0) {
    return Fail("the media engine wrote nothing to " + output_ + "; " + log_.Named() + " says why.");
  }
  return 0;
}

}  // namespace vornic_host
