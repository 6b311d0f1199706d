// One live-room session of vornic-host, from its preparation to its exit
// status. Its stages live in three files:
//   Run.cpp      the flow: prepare (log, proxy or fake server, settings,
//                library), sign in, list devices, enter, stream, the steps
//                while streaming, leave, release; the main loop
//   Reports.cpp  what the engine reports, as the user reads it (report
//                lines, result codes, a failed stream's sentence), and the
//                status line
//   Summary.cpp  the summary at the end and the figures file
// Runs on the thread that calls Main, which pumps the library's queue; the
// Host object takes the reports that arrive on other threads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ClaimedFile.h"
#include "Console.h"
#include "FakeServer.h"
#include "Host.h"
#include "Library.h"
#include "Options.h"
#include "RunLog.h"
#include "Scene.h"
#include "Stats.h"
#include "Text.h"
#include "Wording.h"
#include "vornic/LiveEngine.h"
#include "vornic/Records.h"

namespace vornic_host {

// What a leave result means (OnLeaveRoomResult: the server's result, -1 on
// time-out, 1 when the request was not sent), as the end of a sentence.
const char* LeaveResultText(int result);
// Why the viewer count is unknown once its request timed out.
extern const char kServerSilent[];

class Run {
 public:
  // files: what the run writes at the paths its user named, claimed before
  // (RunFiles); it outlives the run.
  Run(const Options& o, const Session& session, Console& console, RunFiles& files)
      : o_(o),
        console_(console),
        files_(files),
        scene_(o.gameWidth, o.gameHeight),
        session_(session),
        host_(o.bitRateKbps) {}

  // The whole session; the program's exit status (0, also when the user's
  // signal ended it, or 1 with one sentence on standard error).
  int Main();

 private:
  enum class Phase { kEntering, kAuthorising, kStreaming, kLeaving, kDone };
  // How long past the time asked the session waits for its last steps.
  static constexpr int kLastStepsMs = 15000;
  // How long the room's entry may take, each of its stages.
  static constexpr int kEnterMs = 30000;

  // Run.cpp
  int Fail(const std::string& sentence);
  bool Prepare(std::string* error);
  void SignIn();
  void ListDevices();
  void Enter();
  void Step(int64_t now);
  void Leave(int64_t now);
  // What the session still waits for before it leaves, as a phrase ("the
  // friend list and the audience's first gift"); empty when nothing.
  std::string Awaited() const;
  void FriendTreeComplete();
  void PushFrame(int64_t now);
  // The host's own pause (Options::pauseStartForTesting): true while it
  // lasts, at now.
  bool PausedForTesting(int64_t now) const;

  // Reports.cpp
  std::string CodeText(int code) const;
  void Handle(const Report& r);
  void ShowStatus(int64_t now);
  // "121 viewers", "1 viewer", or "– viewers" while the count is unknown.
  std::string Viewers() const;
  // Notes that the stream failed (error: a LiveStreamError) with what is
  // known as it is first seen, and says so in failure_.
  void StreamFailed(uint32_t error);
  // The one sentence of the stream's failure (fault_).
  std::string FaultSentence() const;
  // The receiver's own words on why it refused the stream, as the media
  // engine logged them with the output's failure, at most kMaxServerSaid
  // bytes; empty when it gave none or the log cannot be read back.
  std::string ServerSaid() const;
  static constexpr size_t kMaxServerSaid = 200;
  // Says, once each, why the game's frames are lost: the link fell behind
  // (for a link the media engine measures, once the rate that fits it is
  // known, so that the line names it), the machine could not encode in
  // time, the output was too slow (SayOutputSlow).
  void SayCauses();
  // The frames lost to a slow output, said once and only while the stream
  // is sound (a failure's sentence explains what its output lost): for a
  // stream once it opened (it loses them only while it opens, and its open
  // time is then known); for a file, pipe or device once it took a whole
  // report's interval without losing any, or, with ended, at the end of
  // the stream (a disk that froze loses frames until its failure).
  void SayOutputSlow(bool ended);

  // Summary.cpp
  // What the video holds, from the media engine's last report: its frames
  // (the first value), and, when split is true, how many of them are the
  // game's frames and how many the last frame sent again where the game
  // sent none. The host pushes only once the stream has started, every
  // frame of the game's size, so each frame it pushed reaches the media
  // engine and is either in the video or among those lost: the game's
  // frames in the video are the frames pushed less those lost. That split
  // is given only when the last report is the one of the stream's stop (it
  // came while LeaveRoom stopped the stream, and none came after: a close
  // that outlasts the stop's bound goes on reporting, and its last report,
  // with the frames the close flushed, may never come) and its counts add
  // up with that (no more lost than pushed, no more of the game's than the
  // video holds); whyNoSplit says why not otherwise. Not guaranteed: that a
  // report made while LeaveRoom waited for a close that then outlasted the
  // stop's bound, with none after it, is told from the stop's (nothing in a
  // report tells them apart; the library's log says when StopMux returned
  // before the output closed).
  struct VideoFrames {
    uint64_t total = 0;
    bool split = false;
    uint64_t game = 0, repeats = 0;
    std::string whyNoSplit;
  };
  VideoFrames Video() const;
  // What the output is, and for a file its size now (-1 otherwise, or when
  // it cannot be read).
  OutputKind Kind(int64_t* fileBytes) const;
  // The game's frames lost, by cause, as the media engine last reported
  // them.
  LostFrames Lost() const;
  // failed: the stream failed; what it did is shown all the same.
  void Summary(bool failed);
  // How long the summary reads a failed file back to count its frames.
  static constexpr int kReadBackMs = 2000;
  // failed: as for Summary.
  bool WriteStats(bool failed, std::string* error);

  const Options& o_;
  Console& console_;
  RunFiles& files_;
  Scene scene_;
  Library lib_;
  FakeServer fake_;
  RunSettings settings_;
  const Session session_;
  Host host_;
  ILiveEngine* engine_ = nullptr;
  Stats stats_;
  int64_t nextMemorySample_ = 0;

  std::string output_, snapshotPath_, proxyNote_, proxy_;
  std::string snapshotNotSaved_;  // why a snapshot taken was not saved
  std::string stem_;  // what the run's own files are named after (OwnFiles.h)
  RunLog log_;
  // The video replaces a recording on request, and its own files replace
  // that recording's.
  bool replaceOwnFiles_ = false;
  // A share service is known (the fake live server's): the session shares
  // the room to the web and to a friend.
  bool sharesOn_ = false;
  bool isFile_ = true;
  // The media engine measures the output's link (rtmp://, rtmps://, srt://): its
  // link reports name what the link carries and the rate that fits it.
  bool linkMeasured_ = false;
  CameraDevice camera_;
  bool haveCamera_ = false;

  Phase phase_ = Phase::kEntering;
  std::string failure_;
  StreamFault fault_;  // the stream's failure; error 0 while none
  bool entryInterrupted_ = false;  // the user's signal ended the session while it entered the room
  int64_t phaseDeadline_ = 0;
  int64_t streamStart_ = 0, streamEnd_ = 0;
  int64_t nextFrame_ = 0;
  uint64_t framesPushed_ = 0;
  uint64_t slot_ = 0;  // the frame slot due next
  std::vector<uint8_t> snapshot_;
  bool snapshotTaken_ = false, snapshotSaved_ = false;
  int64_t lastStatus_ = 0, lastDraw_ = 0;
  uint64_t framesAtLastStatus_ = 0;
  std::string shownFps_ = kDash;

  // What the audience and the steps did.
  bool fakeAudience_ = false;  // the fake live server's, which is never silent
  int viewers_ = -1;  // -1: not known (none came yet, or the last request timed out)
  // The room's server stopped answering: its viewer count request timed out
  // (the only time-out of the room's periodic requests the host hears of).
  bool serverSilent_ = false;
  bool awaitedSaid_ = false;  // the time is up and what is awaited was said
  // The link's falling behind, and frames lost to the machine and to a
  // slow output, were said.
  bool linkBehindSaid_ = false, machineBehindSaid_ = false, outputSlowSaid_ = false;
  uint64_t chats_ = 0, paidGifts_ = 0, freeGiftReports_ = 0;
  int giftTotal_ = 0;
  bool webShareSent_ = false, webShareDone_ = false;
  bool friendsAsked_ = false, friendsDone_ = false;
  int friendReports_ = 0;
  std::vector<FriendListRow> friendRows_;  // the latest tree
  int64_t friendsDeadline_ = 0, webShareDeadline_ = 0;
  bool friendShareSent_ = false, friendShareDone_ = false;
  std::vector<ShareFriendItem> shareTo_;
  int leaveResult_ = 0;
  bool left_ = false;
  // How many reports of the media engine had come when LeaveRoom was
  // called, and when it returned.
  uint64_t reportsBeforeLeave_ = 0, reportsAfterLeave_ = 0;
};

}  // namespace vornic_host
