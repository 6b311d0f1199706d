// A file that vornic-host writes at a path its user named (the video of
// --output, the figures of --stats), claimed before anything runs and held
// until the process ends, so that of two runs given one name at once exactly
// one writes it, whatever the timing:
// - a name that is free is made as a new file (O_EXCL) and locked (flock,
//   exclusive) at once; the file stays, empty, until the writer opens it
//   (the media engine opens the path it is given with O_TRUNC), so another
//   run finds it taken from the first moment;
// - an existing regular file is refused unless it may be replaced, and
//   refused whatever is asked while another run holds its lock (it is that
//   run's file in the making); one that may be replaced is locked and left
//   as it is, so a run that fails before writing keeps the earlier file;
// - a pipe, a socket or a character device is no recording: it is written
//   to without being replaced, and neither made nor locked.
// A file the claim made is removed when the object goes, or at a forced end
// (Interrupt.h), when it is still empty and still that file: a run that
// fails leaves no empty file behind, and never removes one it did not make.
//
// One thread only (the main thread). Not guaranteed: that a program which
// does not take the lock (another writer than vornic-host) keeps off the
// file.
#pragma once

#include <sys/types.h>

#include <string>

namespace vornic_host {

class ClaimedFile {
 public:
  // How a refusal names the file: "--output", "the video" and "a file name
  // ending in .mkv, .mp4 or .flv" (what to give in place of a folder).
  struct Names {
    const char* option;
    const char* noun;
    const char* fileName;
  };

  ClaimedFile() = default;
  ~ClaimedFile();
  ClaimedFile(const ClaimedFile&) = delete;
  ClaimedFile& operator=(const ClaimedFile&) = delete;

  // Claims path, once, as above. False with one sentence in *error (without
  // "vornic-host: ") when it cannot be written: a missing folder, a folder
  // that takes no new file, a file without write permission, an existing
  // regular file without replace, another run's file in the making.
  bool Claim(const std::string& path, const Names& names, bool replace, std::string* error);

  // The descriptor that holds the claim (open for writing, at offset 0),
  // -1 for a pipe, a socket or a device, and before a claim.
  int fd() const { return fd_; }
  // The claim made the file (it was not there before).
  bool made() const { return made_; }

 private:
  std::string path_;
  int fd_ = -1;
  bool made_ = false;
};

// The files a run writes at the paths its user named, claimed before
// anything runs (ClaimedFile): the video of a file --output, and the
// figures of --stats (but "-", standard output, which is no file), which
// may name neither the run's video nor its own
// log or snapshot (its first names, <video>.log and <video>.snapshot.jpg or
// the address's, or the file VORNIC_LOG_FILE names): writing the figures
// would replace them.
struct RunFiles {
  ClaimedFile video, stats;
  // False with one sentence in *error (without "vornic-host: ").
  bool Claim(const std::string& output, const std::string& statsFile, bool replace, std::string* error);
};

// True when a and b name one file: the same place once their folders'
// links, "." and ".." are resolved, or one file (a link to it, another hard
// link) when both exist.
bool SameFile(const std::string& a, const std::string& b);

}  // namespace vornic_host
