/*
 * Reads the engine's settings from section "MediaEngine" of an INI file through
 * GetPrivateProfileStringW. The file is the one named by VORNIC_SETTINGS_FILE, or else
 * "ViridOdev.ini" in the folder of the library that holds this code. Every read looks up the file
 * again. ReadOutputSetting gives the value as UTF-8, and ReadAudioDevices splits its value on '|'.
 */
#include "Settings.h"

#include <dlfcn.h>

#include <cstdlib>

#include "uzo/Convert.h"
#include "win32/win32.h"

namespace mediaengine {
namespace {

// The library's settings file: the one VORNIC_SETTINGS_FILE names, else
// "ViridOdev.ini" beside this library.
std::u16string SettingsFile() {
  const char* chosen = std::getenv("VORNIC_SETTINGS_FILE");
  if (chosen != nullptr && *chosen != 0) return Util::Convert::Utf8ToWS(chosen).str();
  Dl_info info = {};
  // dladdr on a function of this file gives the path of the loaded library. When it fails, the
  // path is empty, so ReadString gives empty for every key and each setting falls to its default.
  if (dladdr(reinterpret_cast<const void*>(&SettingsFile), &info) == 0 || info.dli_fname == nullptr) {
    return std::u16string();
  }
  std::string path = info.dli_fname;
  const size_t slash = path.rfind('/');
  // A library path with no slash gives ".", the current folder.
  path = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
  return Util::Convert::Utf8ToWS((path + "/ViridOdev.ini").c_str()).str();
}

std::u16string ReadString(const char16_t* key) {
  const std::u16string file = SettingsFile();
  if (file.empty()) return std::u16string();
  char16_t buffer[4096] = {};
  GetPrivateProfileStringW(u"MediaEngine", key, u"", buffer, 4096, file.c_str());
  return buffer;
}

}  // namespace

std::string ReadOutputSetting() {
  const std::u16string value = ReadString(u"Output");
  return Util::Convert::Utf8FromWS(value.c_str()).str();
}

std::vector<std::u16string> ReadAudioDevices() {
  const std::u16string value = ReadString(u"AudioDevices");
  std::vector<std::u16string> names;
  size_t begin = 0;
  // The `<=` lets a value ending in '|' run once more with an empty name, which is skipped. For
  // example, "A||B|" gives A and B, and an empty value gives only the default.
  while (begin <= value.size()) {
    size_t end = value.find(u'|', begin);
    if (end == std::u16string::npos) end = value.size();
    std::u16string name = value.substr(begin, end - begin);
    if (name.size() > 1023) name.resize(1023);
    if (!name.empty()) names.push_back(std::move(name));
    begin = end + 1;
  }
  if (names.empty()) names.push_back(u"Default microphone");
  return names;
}

}  // namespace mediaengine
