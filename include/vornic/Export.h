// The one export mark of libvornic.so. The library is built with every
// symbol hidden; a declaration marked VORNIC_EXPORT is what hosts and the
// stand-in libraries may call, and the library's linker script
// (src/Vornic/libvornic.map) lets through only the names listed there, so a
// mark on anything else does not widen what the library offers.
//
// What is exported, and nothing else:
// - GLCreateLiveEngine and GLReleaseLiveEngine, with C linkage
//   (vornic/LiveEngine.h);
// - the public operations of CDataChnlUtil, each marked on its own, never
//   the class as a whole (its private members stay inside the library).
//
// Hosts include this header through vornic/LiveEngine.h; the mark reads the
// same on both sides.
#pragma once

#define VORNIC_EXPORT __attribute__((visibility("default")))
