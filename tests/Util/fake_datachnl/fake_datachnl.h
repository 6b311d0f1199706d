// What the fake data-channel library records, read by the tests through its
// extra export "FakeDataChnl_State".
#pragma once

#include <cstdint>
#include <string>

#include "BrispComponentWithoutUI/DataChnl/IDataChnl.h"

struct FakeDataChnlState {
  int roomCalls = 0;
  int proxyCalls = 0;
  uint32_t lastChnlArgs[2] = {0, 0};
  int sessionCalls = 0;
  int32_t lastFlag = 0;
  // Copies of the last session block's content.
  uint32_t userIdLow = 0;
  uint32_t userIdHigh = 0;
  const IUzoBuffer* ticketAPointer = nullptr;
  const IUzoBuffer* ticketBPointer = nullptr;
  std::string ticketA;
  std::string ticketB;
  uint32_t ssoResult = 0;
  uint32_t ssoState = 0;
  uint16_t machineTag = 0;
  std::string machineCode;
  bool reservedEmpty = false;
  uint16_t userTag16 = 0;
  uint32_t userTag32 = 0;
  uint32_t userValue = 0;
  uint32_t gameId = 0;
  int freeAllCalls = 0;
  DataChnl::IDataChnl* room = nullptr;
  DataChnl::IDataChnl* proxy = nullptr;
};

typedef FakeDataChnlState* (*PFN_FakeDataChnlState)();
