#include "Manager.h"

#include <utility>

#include "ManagerState.h"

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

  std::shared_lock<std::shared_mutex> responderGuard(s_->responderLock);
  Garbage garbage;
  uint32_t sequence = 0;
  uint32_t delayMs = 0;
  // Under the lock: the request becomes one in flight.
  auto addPending = [&](Transport transport) {
    sequence = s_->NewSequenceLocked();
    Pending& p = s_->pending[sequence];
    p.channel = channel;
    p.command = command;
    p.subCommand = subCommand;
    p.transport = transport;
    p.port = port;
    p.target = std::move(target);
  };
  if (s_->responder != nullptr) {
    Answer answer = s_->responder->OnRequest(Request{channel, command, subCommand, std::move(body)});
    std::lock_guard<std::mutex> guard(s_->lock);
    if (answer.kind == Answer::kRefuse) {
      s_->BroadcastAllLocked(&answer.broadcasts, &garbage);
      return false;
    }
    addPending(Transport::kInProcess);
    if (answer.kind == Answer::kReply && answer.body.size() > kMaxFrameBody) {
      // An oversized reply is as malformed in-process as on the wire.
      s_->TimeOutLocked(sequence, &garbage);
    } else if (answer.kind == Answer::kReply && answer.delayMs > 0) {
      delayMs = answer.delayMs;
      s_->delayed[sequence] = Delayed{port, std::move(answer.body), std::move(answer.broadcasts)};
    } else {
      if (answer.kind == Answer::kReply) {
        Delivery d{Delivery::kReply};
        d.sequence = sequence;
        d.body = std::make_shared<const std::string>(std::move(answer.body));
        s_->QueueLocked(port, std::move(d), &garbage);
      }
      s_->BroadcastAllLocked(&answer.broadcasts, &garbage);
    }
  } else {
    std::lock_guard<std::mutex> guard(s_->lock);
    if (s_->ServersLocked(channel).empty()) return false;
    addPending(Transport::kTcp);
    Frame frame;
    frame.kind = FrameKind::kRequest;
    frame.channel = channel;
    frame.command = command;
    frame.subCommand = subCommand;
    frame.sequence = sequence;
    frame.body = std::move(body);
    EncodeFrame(frame, &s_->channels[channel].outgoing);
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
  std::lock_guard<std::mutex> guard(s_->lock);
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
  std::lock_guard<std::mutex> guard(s_->lock);
  s_->channels[channel].commands.insert({command, subCommand});
  return true;
}

bool Manager::AddBroadcastSink(uint8_t channel, uint16_t command, uint8_t subCommand, void* sink,
                               BroadcastInvoker invoke) {
  if (channel > kMaxChannel || sink == nullptr || invoke == nullptr) return false;
  std::shared_ptr<Port> port = CurrentPort(*s_);
  if (!port) return false;
  std::lock_guard<std::mutex> guard(s_->lock);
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
  std::lock_guard<std::mutex> guard(s_->lock);
  auto& sinks = s_->channels[channel].sinks;
  for (auto it = sinks.begin(); it != sinks.end();) {
    it = (it->command == command && it->sink == sink) ? sinks.erase(it) : std::next(it);
  }
}

int Manager::Broadcast(uint8_t channel, uint16_t command, uint8_t subCommand, std::string body) {
  if (channel > kMaxChannel) return 0;
  Garbage garbage;
  std::lock_guard<std::mutex> guard(s_->lock);
  return s_->BroadcastLocked(channel, command, subCommand, std::make_shared<const std::string>(std::move(body)),
                             &garbage);
}

void Manager::SetResponder(IResponder* responder) {
  std::unique_lock<std::shared_mutex> responderGuard(s_->responderLock);
  Garbage garbage;
  std::lock_guard<std::mutex> guard(s_->lock);
  if (responder == s_->responder) return;
  s_->responder = responder;
  s_->TimeOutAllLocked([](const Pending& p) { return p.transport == Transport::kInProcess; }, &garbage);
  s_->delayed.clear();
}

void Manager::Reset() {
  Garbage garbage;
  std::lock_guard<std::mutex> guard(s_->lock);
  s_->TimeOutAllLocked([](const Pending&) { return true; }, &garbage);
  s_->delayed.clear();
  for (ChannelState& c : s_->channels) {
    c.commands.clear();
    c.sinks.clear();
    c.servers.clear();
    c.outgoing.clear();
    if (s_->started) c.closeRequested = true;
  }
  if (s_->started) s_->WakeIo();
}

void Manager::SetFramesReadHookForTesting(std::function<void(uint8_t channel, size_t frames)> hook) {
  s_->framesReadHook = std::move(hook);
}

void Manager::OnWake(HWND hwnd) {
  std::vector<Delivery> batch;
  {
    std::lock_guard<std::mutex> guard(s_->lock);
    auto it = s_->ports.find(GetCurrentThreadId());
    if (it == s_->ports.end() || it->second->hwnd != hwnd) return;
    batch.swap(it->second->inbox);
    it->second->wakePosted = false;
  }
  for (Delivery& d : batch) {
    if (d.kind != Delivery::kBroadcast) {
      Finish(hwnd, d.sequence, d.kind == Delivery::kReply ? d.body.get() : nullptr);
      continue;
    }
    void* sink = nullptr;
    BroadcastInvoker invoke = nullptr;
    {
      std::lock_guard<std::mutex> guard(s_->lock);
      for (const SinkRegistration& r : s_->channels[d.channel].sinks) {
        if (r.id == d.registration) {
          sink = r.sink;
          invoke = r.invoke;
        }
      }
    }
    // A sink removed since the broadcast was queued hears nothing.
    if (invoke != nullptr) invoke(sink, d.command, d.subCommand, *d.body);
  }
}

void Manager::Finish(HWND hwnd, uint32_t sequence, const std::string* replyBody) {
  Pending p;
  {
    std::lock_guard<std::mutex> guard(s_->lock);
    auto it = s_->pending.find(sequence);
    if (it == s_->pending.end() || it->second.port->hwnd != hwnd) return;
    p = std::move(it->second);
    s_->pending.erase(it);
  }
  KillTimer(hwnd, TimeoutTimerId(sequence));
  if (replyBody != nullptr) {
    p.target->OnReply(p.command, p.subCommand, *replyBody);
  } else {
    p.target->OnTimeOut(p.command, p.subCommand);
  }
}

void Manager::OnTimer(HWND hwnd, uintptr_t timerId) {
  // Window timers repeat; each of ours is wanted once.
  KillTimer(hwnd, timerId);
  uint32_t sequence = static_cast<uint32_t>(timerId / 2);
  if (timerId == TimeoutTimerId(sequence)) {
    Finish(hwnd, sequence, nullptr);
    return;
  }
  Delayed d;
  {
    std::lock_guard<std::mutex> guard(s_->lock);
    auto it = s_->delayed.find(sequence);
    if (it == s_->delayed.end() || it->second.port->hwnd != hwnd) return;
    d = std::move(it->second);
    s_->delayed.erase(it);
  }
  // The reply only if the request has not timed out meanwhile; the broadcasts
  // either way, as a server would send them.
  Finish(hwnd, sequence, &d.body);
  Garbage garbage;
  std::lock_guard<std::mutex> guard(s_->lock);
  s_->BroadcastAllLocked(&d.broadcasts, &garbage);
}

}  // namespace livedatachnl
