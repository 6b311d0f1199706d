/*
 * Builds the broadcasts that flood tests send: a single encoded chat, or a dense body of many
 * minimal chat elements. BroadcastFlood runs a thread that hands one broadcast to its sink over
 * and over until Stop, counting each hand-off in sent_.
 */
#include "fakelive/BroadcastFlood.h"

#include <utility>

#include "fakelive/Audience.h"
#include "livedatachnl/Frame.h"
#include "wire/Commands.h"

namespace fakelive {

Broadcast FloodChatBroadcast(uint32_t roomId) {
  AudienceEvent chat;
  chat.userId = 10001;
  chat.nick = "Flood";
  chat.text = "the same chat message, over and over";
  return AudienceBroadcast(roomId, chat);
}

Broadcast DenseChatBroadcast(size_t elements) {
  // Each element: field 1 of the envelope (tag 0x0A), length 3, then an
  // encoded BroadcastMsg holding only broadcast_type = 200 (0x08 0xC8 0x01).
  static const char kElement[] = {0x0A, 0x03, 0x08, static_cast<char>(0xC8), 0x01};
  std::string body;
  // Each element is 5 bytes, so the body is elements * 5 bytes, the bound the static_assert below
  // checks.
  body.reserve(elements * sizeof kElement);
  for (size_t i = 0; i < elements; ++i) body.append(kElement, sizeof kElement);
  return Broadcast{livedatachnl::kRoomChannel, vornic::wire::kGroupSvr, vornic::wire::kSubRoomBroadcast,
                   std::move(body)};
}

static_assert(kDenseChatElements * 5 <= livedatachnl::kMaxFrameBody, "a dense broadcast fits in one frame");

BroadcastFlood::BroadcastFlood(Broadcast broadcast, Sink sink)
    : broadcast_(std::move(broadcast)), sink_(std::move(sink)) {}

BroadcastFlood::~BroadcastFlood() { Stop(); }

// False while a thread runs; stopping_ is cleared so a flood can start again after Stop, whose
// join leaves thread_ not joinable.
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
