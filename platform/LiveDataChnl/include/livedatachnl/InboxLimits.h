// The bounds on what waits for a thread of libLiveDataChnl.so, and on the
// work one queue message does.
//
// Each thread that uses the channels has one inbox: replies, time-outs and
// broadcasts wait there until the thread's message queue runs them. A server
// can send broadcasts faster than the thread takes them, so the inbox holds
// at most kInboxBroadcastLimit broadcasts and kInboxBroadcastBytes of their
// bodies; a broadcast beyond either is dropped and counted, and the count is
// logged at most once a second (on the queue's clock). Replies and time-outs
// are never dropped: each request brings exactly one, so they are bounded by
// the requests in flight.
//
// One queue message runs one batch: at most kDeliveriesPerWake items, where
// a reply or a time-out is one item and a broadcast as many as its sink
// reports (a room broadcast: its elements), and no further item is begun once
// kWakeBudgetMs of the queue's clock have passed since the batch began. A
// sink that takes broadcasts in parts is given what is left of both, so a
// broadcast of many elements is spread over several batches, its unread
// bytes still counted in the inbox. What is left waits for the next batch,
// which comes from a window timer of the shortest period, armed once this
// batch has run: the queue gives out a timer only when no posted message
// waits, so the thread's other work (posts, request time-outs, heartbeats)
// runs between two batches, and one turn of a host's loop stays short under
// any flood, however long the sinks take.
#pragma once

#include <cstddef>
#include <cstdint>

#include "livedatachnl/Responder.h"

namespace livedatachnl {

constexpr size_t kInboxBroadcastLimit = 1024;
// At least the largest body a frame may carry, so an empty inbox always
// takes a broadcast.
constexpr size_t kInboxBroadcastBytes = size_t{4} << 20;
constexpr size_t kDeliveriesPerWake = 256;
constexpr uint32_t kWakeBudgetMs = 4;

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
