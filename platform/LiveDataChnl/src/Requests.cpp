// The registry of requests in flight and of broadcast registrations: each
// request ends once, in a reply or a time-out queued to its thread's port;
// once one is queued, nothing more is queued for that request, and it ends
// with that one. The requests a TCP connection carries are indexed by
// connection while they wait for their answer.
#include <utility>

#include "ManagerState.h"

namespace livedatachnl {

uint32_t Manager::State::NewSequenceLocked() {
  do {
    ++lastSequence;
  } while (lastSequence == 0 || pending.count(lastSequence) != 0 || delayed.count(lastSequence) != 0);
  return lastSequence;
}

uint32_t Manager::State::AddPendingLocked(Pending request) {
  const uint32_t sequence = NewSequenceLocked();
  pending[sequence] = std::move(request);
  return sequence;
}

namespace {

// Takes the request out of its connection's index of unanswered requests.
void Uncarry(std::unordered_map<uint64_t, std::unordered_set<uint32_t>>* carried, uint32_t sequence,
             const Pending& p) {
  if (p.connection == 0 || p.answered) return;
  auto it = carried->find(p.connection);
  if (it == carried->end()) return;
  it->second.erase(sequence);
  if (it->second.empty()) carried->erase(it);
}

}  // namespace

Pending Manager::State::ErasePendingLocked(std::map<uint32_t, Pending>::iterator it) {
  Uncarry(&carried, it->first, it->second);
  Pending p = std::move(it->second);
  pending.erase(it);
  return p;
}

bool Manager::State::AnswerLocked(uint32_t sequence, std::shared_ptr<const std::string> replyBody,
                                  Garbage* garbage) {
  auto it = pending.find(sequence);
  if (it == pending.end() || it->second.answered) return false;
  // Marked before it is queued: a port that turns out dead drops the entry.
  Uncarry(&carried, sequence, it->second);
  it->second.answered = true;
  Delivery d{replyBody ? Delivery::kReply : Delivery::kTimeOut};
  d.sequence = sequence;
  d.body = std::move(replyBody);
  std::shared_ptr<Port> port = it->second.port;
  if (!QueueLocked(port, std::move(d), garbage)) return false;
  ++answerStats.queued;
  return true;
}

int Manager::State::BroadcastLocked(uint8_t channel, uint16_t command, uint8_t subCommand,
                    const std::shared_ptr<const std::string>& body, Garbage* garbage) {
  ChannelState& c = channels[channel];
  if (body->size() > kMaxFrameBody || c.commands.count({command, subCommand}) == 0) return 0;
  std::vector<std::pair<std::shared_ptr<Port>, uint64_t>> targets;
  for (const SinkRegistration& r : c.sinks) {
    if (r.command == command) targets.emplace_back(r.port, r.id);
  }
  int queued = 0;
  for (auto& [port, id] : targets) {
    Delivery d{Delivery::kBroadcast};
    d.channel = channel;
    d.registration = id;
    d.command = command;
    d.subCommand = subCommand;
    d.body = body;
    if (QueueLocked(port, std::move(d), garbage)) ++queued;
  }
  return queued;
}

void Manager::State::BroadcastAllLocked(std::vector<livedatachnl::Broadcast>* broadcasts, Garbage* garbage) {
  for (livedatachnl::Broadcast& b : *broadcasts) {
    if (b.channel > kMaxChannel) continue;
    BroadcastLocked(b.channel, b.command, b.subCommand, std::make_shared<const std::string>(std::move(b.body)),
                    garbage);
  }
}

}  // namespace livedatachnl
