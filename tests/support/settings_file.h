// A settings file of the test's own, in a folder of its own, that the
// library and its stand-ins read (VORNIC_SETTINGS_FILE names it) while the
// object lives; the variable is unset and the folder removed when it goes,
// however the test ends the scope.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace vornic_test {

class SettingsFile {
 public:
  explicit SettingsFile(const std::string& text = std::string()) : path_(dir_.path() + "/ViridOdev.ini") {
    Write(text);
    setenv("VORNIC_SETTINGS_FILE", path_.c_str(), 1);
  }
  ~SettingsFile() { unsetenv("VORNIC_SETTINGS_FILE"); }
  SettingsFile(const SettingsFile&) = delete;
  SettingsFile& operator=(const SettingsFile&) = delete;

  // Replaces the file's whole text.
  void Write(const std::string& text) { std::ofstream(path_, std::ios::trunc) << text; }
  const std::string& path() const { return path_; }

 private:
  TempDir dir_;
  const std::string path_;
};

}  // namespace vornic_test
