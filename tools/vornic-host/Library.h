// libvornic.so as vornic-host loads it, the way a plug-in host does: by its
// path beside the program, its four exports looked up by name, never
// unloaded (the process ends soon after the session). And the library's
// settings file for one run. One thread only.
#pragma once

#include <string>

#include "vornic/LiveEngine.h"

namespace vornic_host {

// The folder of this program's file (/proc/self/exe); "." when unknown.
std::string ProgramDir();

struct Library {
  ILiveEngine* (*create)() = nullptr;
  void (*release)() = nullptr;
  int (*queueFd)() = nullptr;
  int (*runQueue)() = nullptr;
};

// Loads libvornic.so from the program's folder. False with one sentence in
// *error when it cannot be loaded or lacks an export.
bool LoadLibrary(Library* lib, std::string* error);

// The library's settings for this run only, in a private folder named by
// VORNIC_SETTINGS_FILE, so that the file beside the library (which other
// programs, tests among them, read) is never changed. The folder goes with
// the object.
class RunSettings {
 public:
  RunSettings() = default;
  ~RunSettings();
  RunSettings(const RunSettings&) = delete;
  RunSettings& operator=(const RunSettings&) = delete;

  // Writes the video's output (and the share service's base address, when
  // not empty) and sets VORNIC_SETTINGS_FILE. False with one sentence in
  // *error.
  bool Write(const std::string& output, const std::string& shareBaseUrl, std::string* error);

 private:
  std::string dir_, file_;
};

}  // namespace vornic_host
