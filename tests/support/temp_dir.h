// A fresh folder under the system's temporary folder, removed with all its
// content when the object goes away.
#pragma once

#include <string>

namespace vornic_test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace vornic_test
