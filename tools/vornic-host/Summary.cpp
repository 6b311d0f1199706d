// The end of a vornic-host session: the summary it prints and the figures
// file a soak run reads.
#include "Run.h"

#include <sys/stat.h>

#include <algorithm>
#include <cinttypes>

namespace vornic_host {

OutputKind Run::Kind(int64_t* fileBytes) const {
  *fileBytes = -1;
  if (!isFile_) return OutputKind::kStream;
  struct stat file {};
  if (stat(output_.c_str(), &file) != 0) return OutputKind::kFile;
  if (!S_ISREG(file.st_mode)) return OutputKind::kPipeOrDevice;
  *fileBytes = file.st_size;
  return OutputKind::kFile;
}

Run::VideoFrames Run::Video() const {
  VideoFrames v;
  v.total = host_.encoded.load();
  const uint64_t lost = host_.lost.load();
  const uint64_t reports = host_.mediaReports.load();
  if (reportsAfterLeave_ <= reportsBeforeLeave_) {
    v.whyNoSplit = "no report of the media engine came when the stream stopped";
  } else if (reports > reportsAfterLeave_) {
    v.whyNoSplit = "the media engine went on reporting after the stream was stopped, as its output closed late";
  } else if (lost > framesPushed_ || framesPushed_ - lost > v.total) {
    v.whyNoSplit = "the media engine's last report does not add up with the frames pushed";
  } else {
    v.split = true;
    v.game = framesPushed_ - lost;
    v.repeats = v.total - v.game;
  }
  return v;
}

LostFrames Run::Lost() const {
  return SplitLost(host_.lost.load(), host_.lostToLink.load(), host_.lostToMachine.load(),
                   host_.lostToOutput.load());
}

void Run::Summary(bool failed) {
  const double seconds = std::max<int64_t>(1, streamEnd_ - streamStart_) / 1000.0;
  console_.Always(failed          ? "Summary (the stream failed)"
                  : serverSilent_ ? "Summary (the room's server stopped answering)"
                                  : "Summary");
  console_.Always(Format("  streamed        %.1f s (%s mode)", seconds, o_.hallMode ? "hall" : "normal"));
  console_.Always(Format("  frames pushed   %" PRIu64 " (%ux%u into %ux%u), ", framesPushed_, o_.gameWidth,
                         o_.gameHeight, o_.muxWidth, o_.muxHeight) +
                  DroppedText(Lost()));
  // A link that fell behind: what it carried and the rate that fits it. A
  // failed stream's link that was never measured is left out: its failure
  // (a receiver that stopped taking the stream) explains what it lost.
  if (host_.linkFellBehind.load() && (!failed || host_.linkKbps.load() > 0)) {
    console_.Always("  link            " +
                    LinkSummaryText(host_.linkKbps.load(), o_.bitRateKbps, host_.fitKbps.load()));
  }
  // A mean over less than a second or a single frame (an output that
  // failed at once) says nothing of the rate: it shows as a dash.
  const std::string rate = streamEnd_ - streamStart_ >= 1000 && framesPushed_ >= 2
                               ? Format("%.1f", framesPushed_ / seconds)
                               : std::string(kDash);
  console_.Always(Format("  mean rate       %s frames/s of %u asked", rate.c_str(), o_.frameRate));
  // What the video holds: the game's frames, and the last one sent again
  // at each tick where the game sent none. These are the frames handed to
  // the output: a file, pipe or device whose writing failed holds fewer
  // (a file says how many), and a file's bytes are what it holds.
  int64_t fileBytes = -1;
  const OutputKind kind = Kind(&fileBytes);
  const VideoFrames video = Video();
  // A file whose writing failed is read back, as a player reads it, unless
  // its disk stopped answering (a time-out), which is not waited on again.
  FileFrames inFile;
  if (failed && kind == OutputKind::kFile && video.total > 0 && fault_.error != kStreamTimedOut) {
    inFile = ReadBack(output_, kReadBackMs);
  }
  console_.Always(Format("  video frames    %" PRIu64, video.total) +
                  (video.split ? Format(": %" PRIu64 " of the game's, %" PRIu64 " repeated where the game sent none",
                                        video.game, video.repeats)
                               : " (which of them are the game's is not known: " + video.whyNoSplit + ")") +
                  VideoEndNote(kind, failed, video.total, inFile, EndsWith(output_, ".mp4")));
  console_.Always("  bytes written   " + BytesWrittenText(host_.bytes.load(), kind, failed, fileBytes));
  console_.Always(Format("  camera          %s of %ux%u", Count(host_.cameraFrames.load(), "frame").c_str(),
                         host_.cameraWidth.load(), host_.cameraHeight.load()));
  console_.Always("  audience        " + Count(chats_, "chat message") + Format(", free-gift total %d, ", giftTotal_) +
                  Count(paidGifts_, "paid gift") + ", " + Viewers());
  console_.Always("  video           " + output_);
  // A snapshot is one pushed frame from the middle of the time asked.
  if (snapshotSaved_) {
    console_.Always("  snapshot        " + snapshotPath_);
  } else if (!snapshotNotSaved_.empty()) {
    console_.Always("  snapshot        not saved: " + snapshotNotSaved_);
  } else if (!snapshotTaken_) {
    console_.Always(Format("  snapshot        none: the stream ended before the middle of the %g s asked, where "
                           "it is taken",
                           o_.durationSeconds));
  } else if (failed) {
    console_.Always("  snapshot        none: it is not saved for a stream that failed");
  }
  console_.Always("  library log     " + (log_.path().empty() ? std::string("standard error") : log_.path()));
}

// The figures a soak run reads: the media engine's counters as last
// reported, what the host pushed and received, and the fake server's report.
bool Run::WriteStats(bool failed, std::string* error) {
  stats_.Add("duration_s", Format("%.1f", std::max<int64_t>(0, streamEnd_ - streamStart_) / 1000.0));
  stats_.Add("game_size", Format("%ux%u", o_.gameWidth, o_.gameHeight));
  stats_.Add("mux_size", Format("%ux%u", o_.muxWidth, o_.muxHeight));
  stats_.Add("frame_rate", std::to_string(o_.frameRate));
  stats_.Add("chat_rate", std::to_string(o_.chatRate));
  stats_.Add("gift_rate", std::to_string(o_.giftRate));
  stats_.Add("frames_pushed", std::to_string(framesPushed_));
  // What the video holds; of those the game's frames (frames_encoded, so
  // frames_encoded + frames_lost = frames_pushed) and the repeats, both
  // only when they are known (Video).
  const VideoFrames video = Video();
  stats_.Add("video_frames", std::to_string(video.total));
  if (video.split) {
    stats_.Add("frames_encoded", std::to_string(video.game));
    stats_.Add("frames_repeated", std::to_string(video.repeats));
  }
  // The frames lost, and of those the ones lost to the link, to the
  // machine, to a slow output and otherwise (Wording.h), so that the four
  // add up to them.
  const LostFrames lost = Lost();
  stats_.Add("frames_lost", std::to_string(lost.total));
  stats_.Add("frames_lost_link", std::to_string(lost.link));
  stats_.Add("frames_lost_machine", std::to_string(lost.machine));
  stats_.Add("frames_lost_output", std::to_string(lost.output));
  stats_.Add("frames_lost_other", std::to_string(lost.other));
  // The video's bit rate as the media engine last encoded it: lowered while
  // a live output's link took less, or a probe above it; the rate asked
  // when it never said. Beside it what the link carried at its latest
  // measure and the video rate that fits it (0 while not measured, or not
  // settled), and how long the output took to open (0 when not reported:
  // the media engine tells it with frames lost to a slow output).
  stats_.Add("video_kbps", std::to_string(host_.haveCauses.load() ? host_.videoKbps.load() : o_.bitRateKbps));
  stats_.Add("link_kbps", std::to_string(host_.linkKbps.load()));
  stats_.Add("fitting_bit_rate_kbps", std::to_string(host_.fitKbps.load()));
  stats_.Add("output_open_ms", std::to_string(host_.openMs.load()));
  // What was handed to the output; after a failed stream to a file, pipe or
  // device, that the video lacks its end, and a file's size.
  stats_.Add("bytes_written", std::to_string(host_.bytes.load()));
  int64_t fileBytes = -1;
  const OutputKind kind = Kind(&fileBytes);
  if (failed && kind != OutputKind::kStream) {
    stats_.Add("video_end_lost", "1");
    if (fileBytes >= 0) stats_.Add("bytes_in_file", std::to_string(fileBytes));
  }
  stats_.Add("chat_received", std::to_string(chats_));
  stats_.Add("gifts_received", std::to_string(freeGiftReports_ + paidGifts_));
  stats_.Add("left_room", left_ && leaveResult_ == 0 ? "1" : "0");
  stats_.Add("server", fake_.report().empty() ? "none" : fake_.report());
  return stats_.Write(o_.statsFile, files_.stats.fd(), error);
}

}  // namespace vornic_host
