/*
 * Turns the media engine's figures, and what the run learned of its output, into the sentences
 * vornic-host prints. StreamFaultText builds on StreamErrorText, and LinkBehindLine and
 * LinkSummaryText share LinkCarried for what the link took. SplitLost derives the share of lost
 * frames that no cause explains, and DroppedText then words the split. BytesWrittenText and
 * VideoEndNote add to their plain figure only for a failed stream to a file, pipe or device,
 * choosing their wording by the OutputKind and by what a file was found to hold.
 */
#include "Wording.h"

#include <cinttypes>

#include "Text.h"
#include "vornic/LiveEngine.h"

namespace vornic_host {

const char* StreamErrorText(uint32_t error) {
  switch (error) {
    case kStreamOpenFailed: return "it could not be opened";
    case kStreamWriteFailed: return "writing to it failed";
    case kStreamTimedOut: return "the receiver did not answer in time";
    case kStreamRefused: return "the receiver refused the connection";
    case kStreamUnsupported:
      return "it is not an output the media engine can write (scheme, extension, kind of file or an srt:// option)";
    case kStreamNameNotResolved: return "the receiver's host name did not resolve";
    case kStreamNoSpace: return "the disk holding it is full (no space left on the device, or the user's quota used up)";
    case kStreamStalled: return "the receiver stopped taking the stream (it took nothing for 5 s)";
    // Any code outside the eight listed, 0 included, is worded as an unknown fault.
    default: return "an unknown fault";
  }
}

std::string StreamFaultText(const StreamFault& fault) {
  const bool file = fault.kind == OutputKind::kFile;
  // Checked before the error's own wording: a time-out during the user's signal is told as the
  // signal's doing and never carries the server's words.
  if (fault.error == kStreamTimedOut && !fault.interruptedBy.empty()) {
    return "was " + fault.interruptedBy +
           (file                  ? " while the disk holding it did not take the writes"
            : fault.outputTookAny ? " while the receiver had stopped taking it"
                                  : " before the receiver answered");
  }
  std::string why = StreamErrorText(fault.error);
  // A file's time-out and a pipe without a reader replace the general wording of their error.
  if (fault.error == kStreamTimedOut && file) {
    why = "the disk holding it did not take the writes in time (it froze, or crawls)";
  } else if (fault.error == kStreamOpenFailed && fault.pipeWithoutReader) {
    why = "it could not be opened, as no process reads the pipe";
  }
  if (!fault.serverSaid.empty()) why += "; the server said \"" + fault.serverSaid + "\"";
  return "failed: " + why;
}

LostFrames SplitLost(uint64_t total, uint64_t link, uint64_t machine, uint64_t output) {
  LostFrames lost;
  lost.total = total;
  lost.link = link;
  lost.machine = machine;
  lost.output = output;
  const uint64_t known = link + machine + output;
  // The other share is what the three causes leave; when they add to more than total, e.g. total
  // 10 with 6 + 3 + 4 = 13, it is 0 instead of wrapping round.
  lost.other = total > known ? total - known : 0;
  return lost;
}

std::string DroppedText(const LostFrames& lost) {
  std::string text = Format("dropped %" PRIu64, lost.total);
  // With nothing lost the causes are left out, so the line reads just "dropped 0".
  if (lost.total == 0) return text;
  return text + Format(": %" PRIu64 " too late for the link, %" PRIu64 " the machine could not encode in time, %" PRIu64
                       " waiting for the output, %" PRIu64 " for other reasons",
                       lost.link, lost.machine, lost.output, lost.other);
}

namespace {

// What the link carried: its latest measure, which holds all the receiver
// took (video, audio and the protocol's bytes); without one, that it takes
// less than the rate asked.
std::string LinkCarried(uint32_t linkKbps, uint32_t askedKbps) {
  return linkKbps > 0 ? Format("it carried about %u kbit/s at its latest measure", linkKbps)
                      : Format("it carries less than the %u kbit/s asked", askedKbps);
}

}  // namespace

std::string LinkBehindLine(uint32_t linkKbps, uint32_t askedKbps, uint32_t fitKbps, bool lowered,
                           uint32_t framesLate) {
  std::string line = "The link fell behind the stream: " + LinkCarried(linkKbps, askedKbps) + "; ";
  if (lowered) line += "the video's bit rate is lowered to follow it";
  // Not lowered, the drop clause is always said and stands alone; lowered, it follows with "and"
  // only when some frames were late, so lowered with framesLate 0 gives the lowering alone.
  if (framesLate > 0 || !lowered) {
    line += std::string(lowered ? ", and " : "") + "frames it cannot send within about 2 s of their time are dropped";
  }
  // Only a known fitKbps names a figure; otherwise a lower --bit-rate is advised without one.
  return line + (fitKbps > 0 ? Format("; a --bit-rate of %u or less fits it.", fitKbps)
                             : std::string("; a lower --bit-rate fits it."));
}

std::string LinkSummaryText(uint32_t linkKbps, uint32_t askedKbps, uint32_t fitKbps) {
  const std::string carried = "fell behind the stream; " + LinkCarried(linkKbps, askedKbps);
  // Three cases in order: a fitting rate is known, a link measure exists without one, or neither,
  // where the carried clause already says the link takes less than the rate asked.
  if (fitKbps > 0) return carried + Format("; a --bit-rate of %u or less fits it", fitKbps);
  if (linkKbps > 0) return carried + "; not measured long enough to name a --bit-rate that fits it: a lower one does";
  return carried + " (not measured); a lower --bit-rate fits it";
}

std::string OutputSlowLine(OutputKind kind, uint32_t openMs) {
  switch (kind) {
    case OutputKind::kStream:
      return Format("The receiver took %.1f s to answer: frames that waited more than about 2 s for it were dropped.",
                    openMs / 1000.0);
    case OutputKind::kFile:
      return "The disk holding the video took it more slowly than it came: frames waiting for it were dropped.";
    case OutputKind::kPipeOrDevice:
      // A pipe or device leaves the switch and gets the line after it.
      break;
  }
  return "The reader of the pipe or device took the video more slowly than it came: frames waiting for it were "
         "dropped.";
}

std::string MachineBehindLine(uint32_t width, uint32_t height, uint32_t frameRate, uint32_t kbps) {
  return Format("This machine cannot encode a %ux%u video at %u frames/s and %u kbit/s as fast as the frames come: "
                "frames waiting for the encoder are dropped; lower --mux-size, --frame-rate or --bit-rate.",
                width, height, frameRate, kbps);
}

std::string BytesWrittenText(uint64_t encoded, OutputKind kind, bool failed, int64_t fileBytes) {
  // A run that did not fail, a live stream, or nothing encoded shows only the encoded megabytes.
  if (!failed || kind == OutputKind::kStream || encoded == 0) return Megabytes(encoded);
  if (kind == OutputKind::kPipeOrDevice) {
    return Megabytes(encoded) + " (handed to the output; the video's end may be lost, as writing failed)";
  }
  if (fileBytes < 0) {
    return Megabytes(encoded) + " (handed to the output; the file's size cannot be read, and the video's end was "
                                "lost when writing failed)";
  }
  // fileBytes is at least 0 here, so the cast keeps its value.
  const uint64_t inFile = static_cast<uint64_t>(fileBytes);
  // The file holds the container's own bytes too, so it may hold more than
  // was encoded and still lack its end.
  return Megabytes(inFile) + " (the file; " + Megabytes(encoded) + " were encoded, " +
         (inFile < encoded ? "the rest was lost when writing failed)" : "and its end was lost when writing failed)");
}

std::string VideoEndNote(OutputKind kind, bool failed, uint64_t frames, const FileFrames& file, bool mp4) {
  if (!failed || frames == 0 || kind == OutputKind::kStream) return std::string();
  if (kind == OutputKind::kPipeOrDevice) return "; the video's end may be lost, as writing failed";
  // kNotRead leaves the switch for the closing "at most" wording, since without a read-back the
  // frames handed over are only an upper bound.
  switch (file.state) {
    case FileFrames::kRead:
      return Format("; the file holds %" PRIu64 " of them, its end lost when writing failed", file.videoFrames);
    case FileFrames::kUnplayable:
      return mp4 ? "; the file cannot be played: an .mp4 keeps its index at its end, which was lost when writing "
                   "failed (.mkv or .flv keep what was written)"
                 : "; the file cannot be played: its end was lost when writing failed, and what it holds does not "
                   "open";
    case FileFrames::kNotRead:
      break;
  }
  return "; the file holds at most these, its end lost when writing failed";
}

}  // namespace vornic_host
