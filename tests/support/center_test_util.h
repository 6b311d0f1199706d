// Helpers for tests of the message center and the service center: frame
// bytes built by hand, and a pump of the calling thread's message queue.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "AppBase/MsgWnd.h"
#include "support/log_capture.h"
#include "support/recording_ipc_chnl.h"
#include "win32/win32.h"
#include "win32/win32_window.h"

namespace vornic_test {

// A 32-bit value big-endian.
inline std::string Be32(uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
}

// A frame: the name's byte count (16-bit big-endian), the name, the given
// body length (32-bit big-endian) and the body bytes, whatever they are.
inline std::string Frame(const std::string& name, uint32_t bodyLength, const std::string& body) {
  std::string out;
  out += static_cast<char>(name.size() >> 8);
  out += static_cast<char>(name.size() & 0xFF);
  out += name;
  out += Be32(bodyLength);
  out += body;
  return out;
}

// A frame whose body length is that of its body.
inline std::string Frame(const std::string& name, const std::string& body) {
  return Frame(name, static_cast<uint32_t>(body.size()), body);
}

// Takes and dispatches every message of the calling thread's queue.
inline void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

// A test of a center on the recording channel, with both logs captured.
// The message window belongs to the test's thread, which pumps it; the
// messages left at the end are dispatched. Derived fixtures get their center
// in SetUp after this one's, then clear the logs of its creation.
class CenterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    chnl.ResetTraffic();
    ASSERT_TRUE(logs.DebugLogOn());
    ASSERT_NE(GetMsgWnd()->GetHwnd(), 0u);
  }
  void TearDown() override { Pump(); }

  RecordingIPCDataChnl& chnl = RecordingIPCDataChnl::Process();
  LogCapture logs;
};

}  // namespace vornic_test
