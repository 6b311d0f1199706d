// The machine identifier handed to the data-channel library: the MD5 digest
// of the CPU, disk and network parts of the machine, as text.
#pragma once

#include <cstdint>

#include "uzo/UzoString.h"

// Trims blanks (the space character only) from both ends of each part,
// joins them in the order cpu, disk, net, and gives the MD5 digest of the
// joined bytes as 32 lower-case hexadecimal characters; the empty text only
// when the digest cannot be computed.
CUzoStringA MakeMachineCode(const CUzoStringA& cpu, const CUzoStringA& disk, const CUzoStringA& net);

// The network part: six address bytes as upper-case hexadecimal pairs
// without separators.
CUzoStringA FormatMacPart(const uint8_t mac[6]);
