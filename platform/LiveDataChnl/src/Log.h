// Log points of the data-channel library: level 2 records in the base
// library's log. Only addresses, channels and counts are ever logged; request
// bodies, session tickets and keys never are.
#pragma once

#include "uzo/UzoLog.h"

#define LDC_LOG(...) ::uzo::LogPoint(u"LiveDataChnl", __LINE__, __VA_ARGS__)
