#include "fakelive/BroadcastFlood.h"

#include <utility>

#include "fakelive/Audience.h"

namespace fakelive {

Broadcast FloodChatBroadcast(uint32_t roomId) {
  AudienceEvent chat;
  chat.userId = 10001;
  chat.nick = "Flood";
  chat.text = "the same chat message, over and over";
  return AudienceBroadcast(roomId, chat);
}

BroadcastFlood::BroadcastFlood(Broadcast broadcast, Sink sink)
    : broadcast_(std::move(broadcast)), sink_(std::move(sink)) {}

BroadcastFlood::~BroadcastFlood() { Stop(); }

bool BroadcastFlood::Start() {
  if (thread_.joinable()) return false;
  stopping_ = false;
  thread_ = std::thread([this] {
    while (!stopping_.load()) {
      sink_(broadcast_);
      sent_.fetch_add(1);
      std::this_thread::yield();
    }
  });
  return true;
}

void BroadcastFlood::Stop() {
  if (!thread_.joinable()) return;
  stopping_ = true;
  thread_.join();
}

}  // namespace fakelive
