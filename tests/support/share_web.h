// The web side of the HTTP batch share for tests: the fake share service
// on 127.0.0.1, and share settings ("Share" section: BaseUrl pointing at
// it, Referer as given) in a settings file of a temporary folder that the
// library reads in place of the one beside it. Header-only: link the test
// with vornic_core and vornic_live_room (for the fake). One at a time per
// process; the settings go back to the library's file when it goes away.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "Model/VideoShareModel/VideoShareHttpHelper.h"
#include "fakelive/HttpShareService.h"
#include "support/temp_dir.h"
#include "win32/win32.h"

namespace vornic_test {

class ShareWeb {
 public:
  explicit ShareWeb(const std::string& referer = std::string()) {
    EXPECT_TRUE(service_.Start());
    WriteSettings(service_.BaseUrl(), referer);
  }
  ~ShareWeb() {
    vornic::share::SetSettingsFileForTesting(nullptr);
    service_.Stop();
  }
  ShareWeb(const ShareWeb&) = delete;
  ShareWeb& operator=(const ShareWeb&) = delete;

  // Rewrites the settings file (read again by every request).
  void WriteSettings(const std::string& baseUrl, const std::string& referer) {
    const std::string ini = dir_.path() + "/ViridOdev.ini";
    std::ofstream(ini) << "[Share]\nBaseUrl=" << baseUrl << "\nReferer=" << referer << "\n";
    vornic::share::SetSettingsFileForTesting(win32::FromUtf8(ini.c_str()).c_str());
  }

  fakelive::HttpShareService& service() { return service_; }

 private:
  TempDir dir_;
  fakelive::HttpShareService service_;
};

}  // namespace vornic_test
