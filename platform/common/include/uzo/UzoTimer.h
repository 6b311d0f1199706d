// One-shot timers of the base library.
//
// Guarantees:
// - SetTimeout calls the callback's OnTimer(id) once, after at least the
//   interval (milliseconds, at least 10) has passed on the message queue's
//   clock, on the thread that set the timer, when that thread takes the
//   timer's message from its queue and dispatches it (GetMessageW or
//   PeekMessageW, then DispatchMessageW). Nothing is called from inside
//   SetTimeout or EraseTimerCallback.
// - The pair (callback, id) names a timer of the calling thread: setting a
//   pending pair again restarts it with the new interval, so at most one call
//   is pending per pair.
// - The timer service holds a reference to the callback from SetTimeout until
//   the call has returned or the timer is erased, so a callback object that
//   its owner has let go of stays valid for a late call.
// - EraseTimerCallback cancels the calling thread's pending timer of that
//   pair; it is harmless when none is pending, also from inside OnTimer (the
//   timer being called is no longer pending by then).
// - When a thread ends, its pending timers are dropped without calls.
#pragma once

#include <cstdint>

#include "uzo/UzoApi.h"
#include "win32/win32_com.h"

// The service holds the callback with AddRef and Release.
struct IUzoTimerCallback : IUnknown {
  // The result is not used by the timer service.
  virtual int32_t OnTimer(uint32_t id) = 0;
};

namespace UzoTimer {

// False, with nothing set, for a null callback or when the thread's queue
// cannot take another timer.
UZO_API bool SetTimeout(uint32_t intervalMs, IUzoTimerCallback* callback, uint32_t id);
UZO_API void EraseTimerCallback(IUzoTimerCallback* callback, uint32_t id);

}  // namespace UzoTimer
