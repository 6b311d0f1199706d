#include "Manager.h"

#include <utility>

#include "Log.h"
#include "ManagerState.h"
#include "win32/win32_window.h"

namespace livedatachnl {

Manager& Manager::Get() {
  // Never destroyed: the I/O thread and late window messages may use it until
  // the process ends.
  static Manager* const manager = new Manager();
  return *manager;
}

Manager::Manager() : s_(new State) {}

bool Manager::Send(uint8_t channel, uint16_t command, uint8_t subCommand, std::string body,
                   std::unique_ptr<PendingTarget> target) {
  if (channel > kMaxChannel || !target || body.size() > kMaxFrameBody) return false;
  std::shared_ptr<Port> port = CurrentPort(*s_);
  if (!port) return false;

  SharedLock responderGuard(s_->responderLock);
  Garbage garbage;
  uint32_t sequence = 0;
  uint32_t delayMs = 0;
  // Becomes one in flight under the lock; a request refused before that is
  // destroyed after the lock.
  Pending request;
  request.channel = channel;
  request.command = command;
  request.subCommand = subCommand;
  request.port = port;
  request.target = std::move(target);
  if (s_->responder != nullptr) {
    Answer answer = s_->responder->OnRequest(Request{channel, command, subCommand, std::move(body)});
    vornic::MutexLock guard(s_->lock);
    if (answer.kind == Answer::kRefuse) {
      s_->BroadcastAllLocked(&answer.broadcasts, &garbage);
      return false;
    }
    request.transport = Transport::kInProcess;
    sequence = s_->AddPendingLocked(std::move(request));
    if (answer.kind == Answer::kReply && answer.body.size() > kMaxFrameBody) {
      // An oversized reply is as malformed in-process as on the wire.
      s_->TimeOutLocked(sequence, &garbage);
    } else if (answer.kind == Answer::kReply && answer.delayMs > 0) {
      delayMs = answer.delayMs;
      s_->delayed[sequence] = Delayed{port, std::move(answer.body), std::move(answer.broadcasts)};
    } else {
      if (answer.kind == Answer::kReply) {
        s_->AnswerLocked(sequence, std::make_shared<const std::string>(std::move(answer.body)), &garbage);
      }
      s_->BroadcastAllLocked(&answer.broadcasts, &garbage);
    }
  } else {
    // Taken even when the channel has no usable server: the I/O thread ends
    // it then in a time-out, so no request goes without an answer.
    vornic::MutexLock guard(s_->lock);
    request.transport = Transport::kTcp;
    sequence = s_->AddPendingLocked(std::move(request));
    Frame frame;
    frame.kind = FrameKind::kRequest;
    frame.channel = channel;
    frame.command = command;
    frame.subCommand = subCommand;
    frame.sequence = sequence;
    frame.body = std::move(body);
    EncodeFrame(frame, &s_->channels[channel].outgoing);
    s_->channels[channel].unsent.push_back(sequence);
    s_->EnsureIoLocked();
    s_->WakeIo();
  }
  // Nothing is delivered before this thread pumps its queue, so the timers
  // are in place before any answer can be seen.
  SetTimer(port->hwnd, TimeoutTimerId(sequence), kRequestTimeoutMs, nullptr);
  if (delayMs > 0) SetTimer(port->hwnd, DelayTimerId(sequence), delayMs, nullptr);
  return true;
}

bool Manager::SetServers(uint8_t channel, std::vector<Endpoint> servers) {
  if (channel > kMaxChannel) return false;
  vornic::MutexLock guard(s_->lock);
  ChannelState& c = s_->channels[channel];
  bool usable = !servers.empty();
  c.servers = std::move(servers);
  bool keep = false;
  for (const Endpoint& e : c.servers) keep = keep || (c.connected && e == c.connectedTo);
  if (s_->started && !keep) {
    c.closeRequested = true;
    s_->WakeIo();
  }
  return usable;
}

bool Manager::AddBroadcastCommand(uint8_t channel, uint16_t command, uint8_t subCommand) {
  if (channel > kMaxChannel) return false;
  vornic::MutexLock guard(s_->lock);
  s_->channels[channel].commands.insert({command, subCommand});
  return true;
}

bool Manager::AddBroadcastSink(uint8_t channel, uint16_t command, uint8_t subCommand, void* sink,
                               BroadcastInvoker invoke) {
  if (channel > kMaxChannel || sink == nullptr || invoke == nullptr) return false;
  std::shared_ptr<Port> port = CurrentPort(*s_);
  if (!port) return false;
  vornic::MutexLock guard(s_->lock);
  ChannelState& c = s_->channels[channel];
  for (SinkRegistration& r : c.sinks) {
    if (r.command == command && r.subCommand == subCommand && r.sink == sink) {
      r.port = port;
      return true;
    }
  }
  SinkRegistration r;
  r.id = ++s_->lastRegistration;
  r.command = command;
  r.subCommand = subCommand;
  r.sink = sink;
  r.invoke = invoke;
  r.port = port;
  c.sinks.push_back(std::move(r));
  return true;
}

void Manager::RemoveBroadcastSink(uint8_t channel, uint16_t command, void* sink) {
  if (channel > kMaxChannel) return;
  vornic::MutexLock guard(s_->lock);
  auto& sinks = s_->channels[channel].sinks;
  for (auto it = sinks.begin(); it != sinks.end();) {
    it = (it->command == command && it->sink == sink) ? sinks.erase(it) : std::next(it);
  }
}

int Manager::Broadcast(uint8_t channel, uint16_t command, uint8_t subCommand, std::string body) {
  if (channel > kMaxChannel) return 0;
  Garbage garbage;
  vornic::MutexLock guard(s_->lock);
  return s_->BroadcastLocked(channel, command, subCommand, std::make_shared<const std::string>(std::move(body)),
                             &garbage);
}

void Manager::SetResponder(IResponder* responder) {
  ExclusiveLock responderGuard(s_->responderLock);
  Garbage garbage;
  vornic::MutexLock guard(s_->lock);
  if (responder == s_->responder) return;
  s_->responder = responder;
  s_->TimeOutAllLocked([](const Pending& p) { return p.transport == Transport::kInProcess; }, &garbage);
  s_->delayed.clear();
}

void Manager::Reset() {
  Garbage garbage;
  vornic::MutexLock guard(s_->lock);
  // Queued broadcasts have no sink left to reach.
  for (auto& [thread, port] : s_->ports) {
    vornic::MutexLock hold(port->lock);
    port->inbox.DropBroadcasts();
  }
  s_->TimeOutAllLocked([](const Pending&) { return true; }, &garbage);
  s_->delayed.clear();
  for (ChannelState& c : s_->channels) {
    c.commands.clear();
    c.sinks.clear();
    c.servers.clear();
    c.outgoing.clear();
    c.unsent.clear();
    if (s_->started) c.closeRequested = true;
  }
  if (s_->started) s_->WakeIo();
}

void Manager::SetFramesReadHookForTesting(std::function<void(uint8_t channel, size_t frames)> hook) {
  s_->framesReadHook = std::move(hook);
}

std::shared_ptr<Port> Manager::OwnPort(HWND hwnd) {
  vornic::MutexLock guard(s_->lock);
  auto it = s_->ports.find(GetCurrentThreadId());
  if (it == s_->ports.end() || it->second->hwnd != hwnd) return nullptr;
  return it->second;
}

void Manager::OnWake(HWND hwnd, bool fromTimer) {
  std::shared_ptr<Port> port = OwnPort(hwnd);
  if (!port) return;
  bool broadcasts = true;
  {
    vornic::MutexLock hold(port->lock);
    // This batch runs what waits; what it leaves is seen to below.
    port->wakeMissed = false;
    if (fromTimer) {
      port->drainArmed = false;
      port->runBroadcasts = 0;
      port->runMs = 0;
    } else {
      port->wakePosted = false;
      // While the drain timer paces the broadcasts, a posted wake runs the
      // answers only.
      broadcasts = !port->drainArmed;
    }
  }
  // One batch: deliveries one at a time, answers first, until the items or
  // the time run out (one item at least), on the queue's clock.
  const ULONGLONG begin = Win32GetQueueClock();
  size_t ran = 0;  // broadcasts
  for (size_t items = 0; items < kDeliveriesPerWake; ++items) {
    if (items > 0 && Win32GetQueueClock() - begin >= kWakeBudgetMs) break;
    Delivery d{Delivery::kReply};
    void* sink = nullptr;
    BroadcastInvoker invoke = nullptr;
    {
      vornic::MutexLock guard(s_->lock);
      vornic::MutexLock hold(port->lock);
      if (port->dead || !port->inbox.Take(&d, broadcasts)) break;
      if (d.kind == Delivery::kBroadcast) {
        for (const SinkRegistration& r : s_->channels[d.channel].sinks) {
          if (r.id == d.registration) {
            sink = r.sink;
            invoke = r.invoke;
          }
        }
      }
    }
    if (d.IsAnswer()) {
      Finish(hwnd, d.sequence, d.kind == Delivery::kReply ? d.body.get() : nullptr, true);
    } else {
      ++ran;
      // A sink removed since the broadcast was queued hears nothing.
      if (invoke != nullptr) invoke(sink, d.command, d.subCommand, d.body);
    }
  }
  const ULONGLONG spent = Win32GetQueueClock() - begin;
  // What follows the batch. Answers left (more than a batch takes) come with
  // the next posted wake, never behind the drain timer; should the thread's
  // queue be too full to take that wake, the drain timer runs them instead.
  // Broadcasts left wait for the drain timer, armed now that the batch has
  // run: the queue gives out a timer only when no posted message waits, so
  // it runs whatever else it holds first. A broadcast that
  // arrived into the emptied inbox while the batch ran has posted a wake
  // already; such wakes, one after the other, go on with the batch's run,
  // and once the run has had a batch's worth of count or time the drain
  // timer paces it too, so a server that keeps a posted wake always waiting
  // cannot hold the thread's timers back. A run ends when a batch leaves
  // nothing behind it.
  bool arm = false;
  bool report = false;
  bool gone = false;
  {
    vornic::MutexLock hold(port->lock);
    port->runBroadcasts += ran;
    port->runMs += ran > 0 ? spent : 0;
    if (!port->dead) {
      Port::Wake wake = Port::Wake::kPosted;
      if (!port->wakePosted && port->inbox.HasAnswers()) wake = port->PostWake();
      gone = wake == Port::Wake::kGone;
      const bool owed = wake == Port::Wake::kOwed;
      const bool spentRun = port->runBroadcasts >= kDeliveriesPerWake || port->runMs >= kWakeBudgetMs;
      if (!port->drainArmed && !gone) {
        if (owed) {
          arm = true;
        } else {
          arm = port->wakePosted ? spentRun && port->runBroadcasts > 0 : port->inbox.broadcasts() > 0;
        }
        if (arm) {
          port->drainArmed = true;
          port->wakeMissed = false;
        }
      }
      if (!port->wakePosted && port->inbox.empty()) {
        port->runBroadcasts = 0;
        port->runMs = 0;
      }
    }
    report = port->inbox.HasUnreported() && !port->reportTimerSet;
    if (report) port->reportTimerSet = true;
  }
  if (gone) {
    // The window is going: what the port holds goes with it.
    Garbage garbage;
    vornic::MutexLock guard(s_->lock);
    s_->DropPortLocked(port, &garbage);
    return;
  }
  if (arm) SetTimer(hwnd, kDrainTimerId, USER_TIMER_MINIMUM, nullptr);
  if (report) SetTimer(hwnd, kDropReportTimerId, kDropReportPeriodMs, nullptr);
}

void Manager::ReportDrops(HWND hwnd) {
  std::shared_ptr<Port> port = OwnPort(hwnd);
  if (!port) return;
  uint64_t dropped = 0;
  {
    vornic::MutexLock hold(port->lock);
    port->reportTimerSet = false;
    dropped = port->inbox.TakeUnreported();
  }
  if (dropped > 0) {
    LDC_LOG(u"%u broadcasts dropped: the inbox of thread %lu was full.", static_cast<unsigned long long>(dropped),
            port->threadId);
  }
}

void Manager::AnswerStatsForTesting(AnswerStats* out) {
  vornic::MutexLock guard(s_->lock);
  *out = s_->answerStats;
}

uint32_t Manager::RequestsInFlightForTesting(uint8_t channel, uint16_t command, uint8_t subCommand) {
  vornic::MutexLock guard(s_->lock);
  uint32_t n = 0;
  for (const auto& entry : s_->pending) {
    const Pending& p = entry.second;
    if (!p.answered && p.channel == channel && p.command == command && p.subCommand == subCommand) ++n;
  }
  return n;
}

bool Manager::InboxStatsForTesting(InboxStats* out) {
  if (out == nullptr) return false;
  std::shared_ptr<Port> port;
  {
    vornic::MutexLock guard(s_->lock);
    auto it = s_->ports.find(GetCurrentThreadId());
    if (it == s_->ports.end()) return false;
    port = it->second;
  }
  vornic::MutexLock hold(port->lock);
  *out = port->inbox.stats();
  return true;
}

bool Manager::Finish(HWND hwnd, uint32_t sequence, const std::string* replyBody, bool queued) {
  Pending p;
  {
    vornic::MutexLock guard(s_->lock);
    auto it = s_->pending.find(sequence);
    if (it == s_->pending.end() || it->second.port->hwnd != hwnd) return false;
    // A timer's answer comes second to one already queued: that one, a reply
    // or refusal that arrived in time, is the request's answer.
    if (!queued && it->second.answered) return true;
    p = s_->ErasePendingLocked(it);
  }
  KillTimer(hwnd, TimeoutTimerId(sequence));
  if (replyBody != nullptr) {
    p.target->OnReply(p.command, p.subCommand, *replyBody);
  } else {
    p.target->OnTimeOut(p.command, p.subCommand);
  }
  return false;
}

void Manager::RunOwedBatch(HWND hwnd) {
  std::shared_ptr<Port> port = OwnPort(hwnd);
  if (!port) return;
  {
    vornic::MutexLock hold(port->lock);
    if (port->dead || port->wakePosted || port->drainArmed) return;
  }
  OnWake(hwnd, false);
}

void Manager::OnTimer(HWND hwnd, uintptr_t timerId) {
  // Window timers repeat; each of ours is wanted once.
  KillTimer(hwnd, timerId);
  if (timerId == kDrainTimerId) {
    OnWake(hwnd, true);
    return;
  }
  if (timerId == kDropReportTimerId) {
    ReportDrops(hwnd);
    return;
  }
  uint32_t sequence = static_cast<uint32_t>(timerId / 2);
  if (timerId == TimeoutTimerId(sequence)) {
    if (Finish(hwnd, sequence, nullptr, false)) RunOwedBatch(hwnd);
    return;
  }
  Delayed d;
  {
    vornic::MutexLock guard(s_->lock);
    auto it = s_->delayed.find(sequence);
    if (it == s_->delayed.end() || it->second.port->hwnd != hwnd) return;
    d = std::move(it->second);
    s_->delayed.erase(it);
  }
  // The reply only if the request has not ended meanwhile, nor has an
  // answer queued (its time-out, after a reset); the broadcasts either way,
  // as a server would send them.
  if (Finish(hwnd, sequence, &d.body, false)) RunOwedBatch(hwnd);
  Garbage garbage;
  vornic::MutexLock guard(s_->lock);
  s_->BroadcastAllLocked(&d.broadcasts, &garbage);
}

}  // namespace livedatachnl
