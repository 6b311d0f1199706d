// The timer adapter: a ComSink (ICallback.h) that takes the base library's
// timer calls (uzo/UzoTimer.h) for a host. The host hands the adapter, never
// itself, to UzoTimer::SetTimeout, so a timer that fires after the host has
// gone reaches only the detached adapter.
#pragma once

#include <cstdint>
#include <memory>
#include <new>

#include "Plovet/common/include/ICallback.h"
#include "uzo/UzoTimer.h"
#include "win32/win32_com.h"

// The identifier the timer adapter answers.
// {0AB2C872-5004-4948-83F6-B1D965D446F4}
inline constexpr IID IID_IUzoTimerCallback = {0x0AB2C872, 0x5004, 0x4948, {0x83, 0xF6, 0xB1, 0xD9, 0x65, 0xD4, 0x46, 0xF4}};

template <class Host>
class ComSink<Host, IUzoTimerCallback> final : public ComSinkBase<Host, IUzoTimerCallback> {
 public:
  using Callback = MemberCallback<int32_t, uint32_t>;

  // A new adapter with one reference, or null when memory cannot be had.
  static ComSink* Create(Host* host, const char16_t* hostName) {
    return new (std::nothrow) ComSink(host, hostName);
  }
  void BindOnTimer(int32_t (Host::*function)(uint32_t)) {
    m_onTimer.reset(new (std::nothrow) BoundMemberCallback<Host, int32_t, uint32_t>(this->GetHost(), function));
  }
  void ReleaseCallbacks() { m_onTimer.reset(); }

  int32_t OnTimer(uint32_t id) override { return this->Forward(m_onTimer.get(), id); }

 private:
  ComSink(Host* host, const char16_t* hostName)
      : ComSinkBase<Host, IUzoTimerCallback>(IID_IUzoTimerCallback, host, hostName) {}
  std::unique_ptr<Callback> m_onTimer;
};

// The timer adapter of a host, owned by the host.
template <class Host>
using TimerSinkHolder = ComSinkHolder<ComSink<Host, IUzoTimerCallback>>;
