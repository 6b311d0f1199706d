// What vornic-host asks of the system's libavformat, the library the media
// engine writes its outputs with (both load the one the system installed):
// whether it has a protocol to write with, and what a video file holds when
// read back as a player reads it. Main thread (reading a file back sets
// libavformat's process-wide log level for the while); nothing is kept.
//
// Not guaranteed: that a protocol it lists works (rtmps:// still needs a
// server whose certificate checks out); that reading back ends within its
// time when one read of the file blocks (a file system that froze): the
// time is checked between reads, so a caller does not read back a file
// whose disk stopped answering.
#pragma once

#include <cstdint>
#include <string>

namespace vornic_host {

// Whether libavformat writes through the protocol of that name ("rtmps",
// which it has only when built with TLS).
bool AvformatWrites(const char* protocol);

// What a video file holds, read back.
struct FileFrames {
  enum State {
    kNotRead,     // not read back (its disk is not to be waited on), or not whole within the time
    kUnplayable,  // it does not open as a video, as a player would find
    kRead,        // read to its end: videoFrames
  };
  State state = kNotRead;
  uint64_t videoFrames = 0;  // the video packets read (each a frame)
};

// Opens the file as a player does and counts its video frames, giving up
// (kNotRead) once `ms` have passed. Its messages are not printed.
FileFrames ReadBack(const std::string& path, int ms);

}  // namespace vornic_host
