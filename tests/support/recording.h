// What a video file or a server's recording holds, read back with
// libavformat and libavcodec: the streams' codecs and sizes, every packet's
// timestamps, and every video frame decoded.
//
// Link vornic_test_recording (tests/CMakeLists.txt) to use it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/file_growth.h"

namespace vornic_test {

struct Recording {
  bool opened = false;  // the file opened and its streams were found
  std::string videoCodec, audioCodec;  // FFmpeg's names ("h264", "aac"); empty without such a stream
  int width = 0, height = 0, sampleRate = 0;
  int videoPackets = 0, audioPackets = 0;
  int keyFrames = 0;
  // The container's duration in milliseconds, as ffprobe reports it; -1 when
  // the container gives none.
  int64_t durationMs = -1;
  int64_t videoBytes = 0;  // the video packets' sizes summed
  int64_t audioBytes = 0;  // the audio packets' sizes summed
  int64_t largestVideoPacket = 0;  // bytes
  // Milliseconds, in packet order.
  std::vector<int64_t> videoPts, videoDts, keyPts, audioPts;
  // Where each video packet ends in the file (bytes from its start), -1
  // where the demuxer does not say, in packet order.
  std::vector<int64_t> videoEnds;
  int framesDecoded = 0;     // video frames the decoder gave, the delayed ones included
  int framesOfOtherSize = 0;  // decoded frames whose size is not width × height
  // Each decoded frame in order: its time (ms) and the number MarkFrame
  // drew into it, -1 where none reads back.
  struct Shown {
    int64_t ms;
    int64_t mark;
  };
  std::vector<Shown> shown;
};

// Draws `number` (below 65536) into the top band of a BGRA frame of
// width × height pixels (rows of width × 4 bytes) as a row of black and white
// blocks, with a check, so that ReadRecording tells which frame each decoded
// picture shows. The frame must be at least 80 × 48 pixels.
void MarkFrame(uint8_t* bgra, int width, int height, uint32_t number);

// Reads the whole file; a file that cannot be opened fails the test and
// gives a Recording that is not opened.
Recording ReadRecording(const std::string& path);

// How far behind the stream the server took each video packet of a
// recording whose growth was watched: when its last byte arrived (from the
// recording's first byte) less its own time, less the least of that before
// it (what the stream's start left, as an output slow to open), in ms; in
// packet order, 0 for a packet whose arrival is not known. A sender or a
// server held up (a loaded machine) leaves the packets after it behind
// however steadily the server went on taking the stream.
std::vector<int64_t> VideoBehindMs(const Recording& r, const FileGrowth& growth);

// What a recording holds beyond the host's frames: the frames the media
// engine sent again while none was pushed, summed over the stop lines
// ("MediaEngine stream stopped: …, N repeated, …") of a library log's text;
// 0 without such a line.
uint64_t RepeatedFramesLogged(const std::string& libraryLog);

// The counts of a media engine's stop line ("MediaEngine stream stopped: P
// frames pushed, E encoded, R repeated, D dropped (queue full Q, output
// slow S, no mux N, output failed F, ahead of the stream's clock A, too
// late for the output L), X rejected, B bytes written, T ms").
struct StreamStopped {
  unsigned long long pushed = 0, encoded = 0, repeated = 0, dropped = 0, queueFull = 0, outputSlow = 0, noMux = 0,
                     outputFailed = 0, ahead = 0, late = 0, rejected = 0, bytes = 0;
  long long ms = -1;
};

// The stop lines of a library log's text (or of log lines joined with
// '\n'), in order; a line that does not read whole fails the test.
std::vector<StreamStopped> StopLines(const std::string& libraryLog);

// Stretches of stream time (from, to ms) a library log's lines tell, in the
// order logged: what a live output dropped as late ("MediaEngine output …
// behind…: dropped … from A to B ms of the stream"), and the ticks the
// engine skipped as too late for its repeats ("… ticks skipped, from A to B
// ms of the stream").
std::vector<std::pair<int64_t, int64_t>> DroppedStretches(const std::string& libraryLog);
std::vector<std::pair<int64_t, int64_t>> SkippedStretches(const std::string& libraryLog);
// How long those skipped ticks' stretches last in all (ms): the time the
// machine held the engine's worker, which never waits for the output.
int64_t SkippedMs(const std::string& libraryLog);

// The repeats a live output dropped as late, summed over its drop lines
// ("dropped N frames (H of the host's, R repeated)").
uint64_t RepeatsDroppedLate(const std::string& libraryLog);

}  // namespace vornic_test
