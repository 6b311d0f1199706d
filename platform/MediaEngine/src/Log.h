// Log points of the media engine: level 2 records in the base library's log.
// Only sizes, counts, codes, FFmpeg's error texts and the loggable part of
// the output (see LoggableOutput) are ever logged; tickets, frame bytes,
// paths of the host and stream keys never are.
#pragma once

#include "uzo/UzoLog.h"

#define ME_LOG(...) ::uzo::LogPoint(u"MediaEngine", __LINE__, __VA_ARGS__)
