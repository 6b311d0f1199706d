// Makes a fresh temporary folder "the library's folder" while the object
// lives: a copy of a small module is loaded from it and becomes g_hModule,
// so that settings read beside the library and files written there (the
// debug frame dump, "ViridOdev.ini") stay in the folder, never in the
// build's output folder. The previous g_hModule comes back on destruction.
// Header-only: include it only in tests that link the library's own code.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Util/PathUtil.h"
#include "support/temp_dir.h"
#include "win32/win32.h"

namespace vornic_test {

class LibraryFolder {
 public:
  // module: the path of a shared object without side effects at load.
  explicit LibraryFolder(const std::string& module) : previous_(g_hModule) {
    const std::string copy = dir_.path() + "/" + std::filesystem::path(module).filename().string();
    std::filesystem::copy_file(module, copy);
    module_ = LoadLibraryW(win32::FromUtf8(copy.c_str()).c_str());
    EXPECT_NE(module_, nullptr) << copy;
    g_hModule = module_;
  }
  ~LibraryFolder() {
    g_hModule = previous_;
    if (module_ != nullptr) FreeLibrary(module_);
  }
  LibraryFolder(const LibraryFolder&) = delete;
  LibraryFolder& operator=(const LibraryFolder&) = delete;

  const std::string& path() const { return dir_.path(); }
  // Replaces "ViridOdev.ini" in the folder with the given text.
  void WriteSettings(const std::string& text) const { std::ofstream(dir_.path() + "/ViridOdev.ini") << text; }

 private:
  TempDir dir_;
  HMODULE previous_;
  HMODULE module_ = nullptr;
};

}  // namespace vornic_test
