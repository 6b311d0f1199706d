// What libLiveDataChnl.so keeps of the session information handed to
// SetSessionInfo, readable by tests of the component that sends it. The
// library never logs any of it and never sends the tickets anywhere.
#pragma once

#include <cstdint>
#include <string>

#include "livedatachnl/Responder.h"

namespace livedatachnl {

struct SessionSnapshot {
  uint32_t calls = 0;  // SetSessionInfo calls since loading or FreeAllManager
  int32_t flag = 0;    // the second argument of the last call
  uint64_t userId = 0;
  std::string ticketA;  // copies of the login tickets
  std::string ticketB;
  uint32_t ssoResult = 0;
  uint32_t ssoState = 0;
  uint16_t machineTag = 0;
  std::string machineCode;
  uint16_t userTag16 = 0;
  uint32_t userTag32 = 0;
  uint32_t userValue = 0;
  uint32_t gameId = 0;
};

}  // namespace livedatachnl

extern "C" {

// Copies the last session received; false when there is none.
LIVEDATACHNL_API bool LiveDataChnl_GetSessionForTesting(livedatachnl::SessionSnapshot* out);

}  // extern "C"
