/*
 * Loads libvornic.so from the running program's folder, looks up its four entry points, and writes
 * the run's settings into a new private temporary folder whose file path reaches the library
 * through VORNIC_SETTINGS_FILE. The file and folder are registered with the interrupt handler as
 * soon as their names exist, so a second signal removes them. RunSettings' destructor drops that
 * registration before it removes them itself.
 */
#include "Library.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include "Interrupt.h"

namespace vornic_host {

std::string ProgramDir() {
  char path[PATH_MAX] = {};
  // readlink does not zero-terminate; n is the path's length, and at most size - 1 bytes are read.
  // On failure the current folder "." is used.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  std::string text(path, static_cast<size_t>(n));
  // Cuts off the program's name: "/opt/v/bin/vornic-host" gives "/opt/v/bin".
  return text.substr(0, text.rfind('/'));
}

bool LoadLibrary(Library* lib, std::string* error) {
  const std::string path = ProgramDir() + "/libvornic.so";
  // RTLD_NOW resolves every symbol now, so a library that cannot link fails here rather than in
  // the middle of a run.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    *error = std::string("cannot load libvornic.so: ") + dlerror() + ".";
    return false;
  }
  lib->create = reinterpret_cast<ILiveEngine* (*)()>(dlsym(handle, "GLCreateLiveEngine"));
  lib->release = reinterpret_cast<void (*)()>(dlsym(handle, "GLReleaseLiveEngine"));
  lib->queueFd = reinterpret_cast<int (*)()>(dlsym(handle, "GLGetQueueEventFd"));
  lib->runQueue = reinterpret_cast<int (*)()>(dlsym(handle, "GLRunQueue"));
  if (!lib->create || !lib->release || !lib->queueFd || !lib->runQueue) {
    *error = "libvornic.so lacks one of GLCreateLiveEngine, GLReleaseLiveEngine, GLGetQueueEventFd, GLRunQueue.";
    return false;
  }
  return true;  // never unloaded: the process ends soon after the session
}

RunSettings::~RunSettings() {
  // Dropped first, so a second signal meanwhile does not act on paths that are being removed.
  RemoveAtForcedEnd("", "");
  if (!file_.empty()) unlink(file_.c_str());
  if (!dir_.empty()) rmdir(dir_.c_str());
}

bool RunSettings::Write(const std::string& output, const std::string& shareBaseUrl, std::string* error) {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/vornic-host-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back(0);
  // mkdtemp replaces the XXXXXX in place, so it needs this writable copy; the folder is made
  // readable by its owner only.
  if (mkdtemp(name.data()) == nullptr) {
    *error = std::string("cannot make a folder for the run's settings: ") + std::strerror(errno) + ".";
    return false;
  }
  dir_ = name.data();
  file_ = dir_ + "/ViridOdev.ini";
  RemoveAtForcedEnd(file_, dir_);
  std::ofstream out(file_);
  out << "[MediaEngine]\nOutput=" << output << "\n";
  if (!shareBaseUrl.empty()) out << "[Share]\nBaseUrl=" << shareBaseUrl << "\n";
  out.close();
  // Checked after close, so a failed open and a failed final flush are both caught.
  if (!out) {
    *error = "cannot write the run's settings file.";
    return false;
  }
  setenv("VORNIC_SETTINGS_FILE", file_.c_str(), 1);
  return true;
}

}  // namespace vornic_host
