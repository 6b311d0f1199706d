// The bounds on what waits for a thread of libLiveDataChnl.so, and on the
// work one queue message does.
//
// Each thread that uses the channels has one inbox with two lines: answers
// (replies and time-outs) and broadcasts. Answers always go first: a reply
// never waits behind broadcasts that came before it (a host that leaves on
// that reply no longer wants them). Answers are never dropped: each request
// brings exactly one, so they are bounded by the requests in flight. A server
// can send broadcasts faster than the thread takes them, so the broadcast
// line holds at most kInboxBroadcastLimit broadcasts and kInboxBroadcastBytes
// of their bodies; a broadcast beyond either is dropped and counted, and the
// count is logged at most once a second (on the queue's clock).
//
// One queue message runs one batch: at most kDeliveriesPerWake items (an
// answer, or a broadcast handed whole to its sink, is one item), and no
// further item is begun once kWakeBudgetMs of the queue's clock have passed
// since the batch began. The count guards a clock that does not move (a
// virtual one): on a real clock ordinary items take the whole time before
// they reach it. A broadcast's sink keeps its own call short; a sink with
// much to do in one broadcast spreads it over turns of the queue itself.
// When broadcasts are left, the next batch comes from a window timer of the
// shortest period, armed once this batch has run: the queue gives out a
// timer only when no posted message waits, so the thread's other work
// (posts, request time-outs, heartbeats) runs between two batches, and one
// turn of a host's loop stays short under any flood, however long the sinks
// take. An answer that arrives posts a message of its own at once, and
// answers left over at the end of a batch do too, so no answer waits for
// that timer. Only when the thread's queue holds as many posted messages as
// it takes does an answer wait: for a later message that can be posted, for
// that timer, or at the latest for its request's time-out timer, which then
// runs the batch; it stays the request's answer. Broadcasts queued then wait
// for the next delivery that can post.
#pragma once

#include <cstddef>
#include <cstdint>

#include "livedatachnl/Responder.h"

namespace livedatachnl {

constexpr size_t kInboxBroadcastLimit = 1024;
// At least the largest body a frame may carry, so an empty inbox always
// takes a broadcast.
constexpr size_t kInboxBroadcastBytes = size_t{4} << 20;
constexpr size_t kDeliveriesPerWake = 1024;
constexpr uint32_t kWakeBudgetMs = 4;
// Dropped broadcasts are logged at most once in this many milliseconds of
// the queue's clock.
constexpr uint32_t kDropReportPeriodMs = 1000;

// What the calling thread's inbox saw since the thread first used the
// channels.
struct InboxStats {
  size_t mostBroadcasts = 0;  // the most broadcasts it held at once
  uint64_t dropped = 0;       // broadcasts dropped because it was full
};

}  // namespace livedatachnl

extern "C" {

// The calling thread's figures; false when the thread has no inbox.
LIVEDATACHNL_API bool LiveDataChnl_GetInboxStatsForTesting(livedatachnl::InboxStats* out);

}  // extern "C"
