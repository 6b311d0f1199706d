// What became of the answers servers gave, for tests of libLiveDataChnl.so.
//
// Each request ends in one answer queued to the thread that sent it (a reply
// or a time-out). A server's first reply or refusal ends the request on the
// channels' I/O thread; a copy of it, or an answer to a request that has
// ended already (timed out, or carried by a connection since lost), is
// dropped there and counted, never queued: a server that repeats its replies
// cannot make a thread's inbox or the process grow, however long the thread
// goes without pumping its queue. The in-process responder gives one answer
// per request, so it has no copies to drop.
//
// The figures are the process's, over both channels and every thread, since
// the library was loaded; FreeAllManager does not reset them.
#pragma once

#include <cstdint>

#include "livedatachnl/Responder.h"

namespace livedatachnl {

struct AnswerStats {
  uint64_t queued = 0;   // replies and time-outs queued to the requesting threads
  uint64_t dropped = 0;  // replies and refusals from servers that ended no request
};

}  // namespace livedatachnl

extern "C" {

// Any thread; false only when out is null.
LIVEDATACHNL_API bool LiveDataChnl_GetAnswerStatsForTesting(livedatachnl::AnswerStats* out);

// Any thread: the requests of (channel, command, subCommand) sent and not
// ended yet, now: neither a reply nor a time-out was queued for them (a
// request the in-process responder answers after a delay counts until its
// delay has passed on the queue's clock).
LIVEDATACHNL_API uint32_t LiveDataChnl_CountRequestsInFlightForTesting(uint8_t channel, uint16_t command,
                                                                       uint8_t subCommand);

}  // extern "C"
