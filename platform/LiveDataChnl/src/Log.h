// Log points of the data-channel library in the base library's log: routine
// progress at level 2 (LDC_LOG), failures above it (LDC_FAIL). Only addresses, channels and counts are ever logged; request
// bodies, session tickets and keys never are.
#pragma once

#include "uzo/UzoLog.h"

#define LDC_LOG(...) ::uzo::LogAt(::uzo::kLogLevelPoint, u"LiveDataChnl", __LINE__, __VA_ARGS__)
#define LDC_FAIL(...) ::uzo::LogAt(::uzo::kLogLevelFailure, u"LiveDataChnl", __LINE__, __VA_ARGS__)
