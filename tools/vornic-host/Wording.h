// What vornic-host says of the media engine's figures, made from what it is
// given alone (the figures, and what the run found of its output): why a
// stream failed, why the game's frames were lost, the lines said once when
// the link, the machine or the output falls behind, and how a failed
// output's bytes and frames are told. No state is kept; any thread.
//
// Not guaranteed: that the figures given add up (they come from reports
// read one value at a time); a split whose parts exceed the whole shows the
// other frames as 0 rather than a negative count.
#pragma once

#include <cstdint>
#include <string>

#include "Avformat.h"

namespace vornic_host {

// Why the media engine's stream failed (a LiveStreamError), as the end of
// "the stream to X failed: ".
const char* StreamErrorText(uint32_t error);

// The game's frames lost, by cause: to the link (too late for a live
// output), to the machine (the media engine's queue was full while it
// encoded), to a slow output (a receiver slow to answer, a slow disk or
// reader), and the rest (pushed ahead of the stream's rate, while no stream
// ran, after the stream failed, refused).
struct LostFrames {
  uint64_t total = 0, link = 0, machine = 0, output = 0, other = 0;
};
// total: the last figures report's frames lost; link and machine: the last
// causes report's, output the last link report's (0 when none came).
LostFrames SplitLost(uint64_t total, uint64_t link, uint64_t machine, uint64_t output);
// The summary's "dropped N" with its causes when any was dropped: "dropped
// 0", "dropped 583: 560 too late for the link, 23 the machine could not
// encode in time, 0 waiting for the output, 0 for other reasons".
std::string DroppedText(const LostFrames& lost);

// The line said once when a live output's link falls behind the stream.
// linkKbps: what the link carried at its latest measure (0: never
// measured); fitKbps: the video bit rate that fits it (0: not known);
// lowered: the media engine encodes the video below askedKbps to follow
// the link; framesLate: frames it dropped as too late. It names a
// --bit-rate only from fitKbps.
std::string LinkBehindLine(uint32_t linkKbps, uint32_t askedKbps, uint32_t fitKbps, bool lowered,
                           uint32_t framesLate);
// The summary's line of a link that fell behind: what it carried and the
// --bit-rate that fits it, from the same figures.
std::string LinkSummaryText(uint32_t linkKbps, uint32_t askedKbps, uint32_t fitKbps);

// The line said once when frames are first lost to the machine: it cannot
// encode a video of this size, frame rate and bit rate at the pace the
// frames come.
std::string MachineBehindLine(uint32_t width, uint32_t height, uint32_t frameRate, uint32_t kbps);

// What a stream's output is, as far as what it holds after a failure goes.
enum class OutputKind {
  kStream,        // rtmp:// or srt://: what the receiver took is its own
  kFile,          // a regular file: what it holds can be measured
  kPipeOrDevice,  // a pipe or a character device: what reached its reader cannot
};

// The line said once when the game's frames were lost to a slow output:
// for a stream, its receiver's answer took openMs (the link report's e);
// for a file, its disk was slower than the stream; for a pipe or device,
// its reader was.
std::string OutputSlowLine(OutputKind kind, uint32_t openMs);

// What is known of a stream that failed, for its sentence.
struct StreamFault {
  uint32_t error = 0;  // a LiveStreamError
  OutputKind kind = OutputKind::kStream;
  bool pipeWithoutReader = false;  // a pipe no process reads, which cannot be opened without blocking
  // How the user's first signal is named ("interrupted", "ended by
  // SIGTERM") when it had come as the stream failed; empty otherwise.
  std::string interruptedBy;
  bool outputTookAny = false;  // bytes were handed to the output (the media engine's figures)
  std::string serverSaid;      // the receiver's own words on why it refused the stream; empty: none
};
// What befell the stream, as the end of "the stream to X ": "failed: " and
// why, in the words of its error, a file's time-out being its disk's and a
// pipe that could not be opened one without a reader, with the receiver's
// own words after them when it gave any. A time-out while the user's signal
// stopped the stream is the signal's doing: the stream "was interrupted
// before the receiver answered" when the output took nothing, "while the
// receiver had stopped taking it" when it had taken some, and for a file
// "while the disk holding it did not take the writes".
std::string StreamFaultText(const StreamFault& fault);

// The summary's "bytes written" figure. encoded: the bytes the media engine
// handed to the output; fileBytes: the size of a file output, -1 when it
// could not be read. Only a failed stream to a file, pipe or device says
// more: a file's own size and that the rest was lost, a pipe's or device's
// that its end may be lost.
std::string BytesWrittenText(uint64_t encoded, OutputKind kind, bool failed, int64_t fileBytes);

// What the summary's "video frames" line (its count: the frames handed to
// the output) adds for a failed stream to a file, pipe or device; empty
// otherwise, and when no frame was handed to the output. A pipe's or
// device's end may have been lost. A file's was, and reading it back
// (file) tells what it holds: its frames; at most those handed to it when it
// was not read back whole; or that it cannot be played, which for an .mp4
// (mp4), whose index is written at its end, comes with the advice of a
// container that keeps what was written.
std::string VideoEndNote(OutputKind kind, bool failed, uint64_t frames, const FileFrames& file, bool mp4);

}  // namespace vornic_host
