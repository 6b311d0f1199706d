// The one export mark of libvornic.so. The library is built with every
// symbol hidden; a declaration marked VORNIC_EXPORT is what hosts and the
// stand-in libraries may call, and the library's version script (made from
// cmake/exports/vornic.exports) lets through only the names listed there, so
// a mark on anything else does not widen what the library offers.
//
// What is exported, and nothing else:
// - GLCreateLiveEngine and GLReleaseLiveEngine, with C linkage
//   (vornic/LiveEngine.h);
// - GLGetQueueEventFd and GLRunQueue, with C linkage, for hosts that run
//   the library's work from a poll loop of their own (vornic/HostLoop.h);
// - the public operations of CDataChnlUtil, each marked on its own, never
//   the class as a whole (its private members stay inside the library).
//
// Hosts include this header through vornic/LiveEngine.h; the mark reads the
// same on both sides.
#pragma once

#define VORNIC_EXPORT __attribute__((visibility("default")))
