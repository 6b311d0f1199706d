// How a host with an event loop of its own runs the library's work.
//
// The library does its work on the host's thread, the thread that calls the
// engine: replies, time-outs, room broadcasts, timers and web-share results
// wait in that thread's queue until the host runs them. A host that has no
// Windows-style message loop waits on the descriptor of GLGetQueueEventFd
// with its own poll (or epoll, or its toolkit's descriptor watch) and calls
// GLRunQueue whenever it becomes readable:
//
//   pollfd fd = {GLGetQueueEventFd(), POLLIN, 0};
//   for (;;) {
//     poll(&fd, 1, timeoutMs);   // plus the host's own descriptors
//     GLRunQueue();
//   }
//
// Both functions act on the calling thread's queue; call them on the thread
// that calls the engine. Nothing here locks or starts a thread.
#pragma once

#include "vornic/Export.h"

extern "C" {

// A descriptor that becomes readable whenever the calling thread's queue
// holds work (a posted message, a due timer). Owned by the library: never
// read or close it. The same value for every call on one thread; -1 when it
// cannot be made.
VORNIC_EXPORT int GLGetQueueEventFd(void);

// Runs the work the calling thread's queue holds now and returns how many
// items ran. So that a host's loop stays responsive, one call runs at most
// 1000 items and begins no new item once a few milliseconds (4) have passed
// since it began; each item is itself bounded (the library's deliveries run
// in batches of a few milliseconds, replies and time-outs before room
// broadcasts, and a long broadcast's chat reaches the host over several
// turns, however long the host's callbacks take), so a call returns within a
// few milliseconds of work. What is left waits for the next call; the
// descriptor stays readable while work is left. Never waits. -1 when a quit
// message was taken from the queue.
VORNIC_EXPORT int GLRunQueue(void);

}  // extern "C"
