#include "ClaimedFile.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "Interrupt.h"
#include "OwnFiles.h"
#include "Stats.h"
#include "Text.h"

namespace vornic_host {
namespace {

// Never blocks: a name that is a pipe is not opened here, and a file made
// meanwhile into one is not waited on.
constexpr int kFlags = O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

std::string TakenSentence(const ClaimedFile::Names& names, const std::string& path) {
  return std::string(names.option) + " " + path + " is being written by another run of vornic-host; name another file.";
}

// The path with its folder's links, "." and ".." resolved; as given when
// the folder cannot be resolved.
std::string Canonical(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  char resolved[PATH_MAX];
  if (realpath(folder.c_str(), resolved) == nullptr) return path;
  const std::string base = resolved;
  return (base == "/" ? "" : base) + "/" + name;
}

}  // namespace

bool SameFile(const std::string& a, const std::string& b) {
  if (Canonical(a) == Canonical(b)) return true;
  struct stat first {}, second {};
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

ClaimedFile::~ClaimedFile() {
  if (fd_ < 0) return;
  if (made_) {
    ForgetAtForcedEnd(fd_);
    RemoveIfStillEmpty(fd_, path_.c_str());
  }
  close(fd_);
}

bool ClaimedFile::Claim(const std::string& path, const Names& names, bool replace, std::string* error) {
  path_ = path;
  const std::string refused = std::string("cannot write ") + names.noun + " to " + path + ": ";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | kFlags, 0644);
  if (fd >= 0) {
    // Made here; locked at once, before anything of the run. A run that may
    // replace the file can take it in the moment between: then it is that
    // run's, and stays. (A file system without locks holds the file by its
    // making alone.)
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
      close(fd);
      *error = TakenSentence(names, path);
      return false;
    }
    fd_ = fd;
    made_ = true;
    RemoveAtForcedEndIfEmpty(fd_, path_);
    return true;
  }
  const int why = errno;
  struct stat st {};
  if (why != EEXIST && why != EISDIR) {
    // Nothing there could be made: say whether the folder is missing, is
    // no folder, or takes no new file (a read-only or virtual file system
    // such as /proc, whatever its permissions say).
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (stat(folder.c_str(), &st) != 0) {
      *error = refused + "the folder " + folder + " does not exist.";
    } else if (!S_ISDIR(st.st_mode)) {
      *error = refused + folder + " is not a folder.";
    } else {
      *error = refused + "a file cannot be made in " + folder + " (" + std::strerror(why) + ").";
    }
    return false;
  }
  if (stat(path.c_str(), &st) != 0) {
    *error = refused + std::strerror(errno) + ".";  // a link to nothing
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    *error = std::string(names.option) + " names a folder, " + path + "; give it " + names.fileName + ".";
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    // A pipe, a socket or a device is written to as it is.
    if (access(path.c_str(), W_OK) != 0) {
      *error = refused + std::strerror(errno) + ".";
      return false;
    }
    return true;
  }
  // A regular file: another run's in the making (it holds the lock), a
  // file to keep, or one to replace. It is opened only to be locked; the
  // writer empties it when it opens it.
  const int existing = open(path.c_str(), (replace ? O_WRONLY : O_RDONLY) | kFlags);
  if (existing < 0 && replace) {
    *error = refused + std::strerror(errno) + ".";
    return false;
  }
  const bool locked = existing >= 0 && flock(existing, LOCK_EX | LOCK_NB) == 0;
  if (existing >= 0 && !locked && errno == EWOULDBLOCK) {
    close(existing);
    *error = TakenSentence(names, path);
    return false;
  }
  if (!replace) {
    if (existing >= 0) close(existing);
    *error = std::string(names.option) + " " + path +
             " exists; add -y (or --overwrite) to replace it, or name another file.";
    return false;
  }
  fd_ = existing;
  return true;
}

bool RunFiles::Claim(const std::string& output, const std::string& statsFile, bool replace, std::string* error) {
  const bool isFile = output.find("://") == std::string::npos;
  if (isFile) {
    // An .mp4's index is written at the start of the file once the stream
    // ends: it needs a file it can seek in, which a pipe or a socket is not.
    struct stat st {};
    if (stat(output.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) &&
        EndsWith(output, ".mp4")) {
      *error = "--output " + output + " is a pipe, and an .mp4 needs a file it can seek in; write .mkv or .flv "
               "into a pipe.";
      return false;
    }
    if (!video.Claim(output, {"--output", "the video", "a file name ending in .mkv, .mp4 or .flv"}, replace, error)) {
      return false;
    }
  }
  // Standard output is no file to claim.
  if (statsFile.empty() || statsFile == kStatsToStandardOutput) return true;
  // The figures are written when the run ends, over whatever the file
  // holds: never over the run's own files.
  struct Own {
    std::string path;
    const char* what;
  };
  const std::string stem = OwnFileStem(output);
  std::vector<Own> own = {{stem + ".log", "log"}, {stem + ".snapshot.jpg", "snapshot"}};
  if (isFile) own.push_back({output, "video"});
  const char* logFile = getenv("VORNIC_LOG_FILE");
  if (logFile != nullptr && *logFile != 0) own.push_back({logFile, "log"});
  for (const Own& o : own) {
    if (SameFile(statsFile, o.path)) {
      *error = "--stats " + statsFile + " names the run's own " + o.what + " (" + o.path +
               "); give the figures a file of their own.";
      return false;
    }
  }
  return stats.Claim(statsFile, {"--stats", "the figures", "a file name"}, replace, error);
}

}  // namespace vornic_host
