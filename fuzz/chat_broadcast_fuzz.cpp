// Fuzzes the decoding of the room's broadcast envelope (785/4): any bytes a
// server sends must be read within bounds, also the elements and notices
// that are used as far as they parse, and every record handed on must hold
// terminated texts of at most 259 units. Checked whole, then decoded in
// parts (a few elements a call, as the chat model spreads a long broadcast
// over several turns), the envelope gives exactly what it gives at once, in
// the same order; and both take an envelope exactly when the protobuf
// runtime parses it, with as many followed elements as the runtime finds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "Model/ChatMsgModel/RoomBroadcastDecoder.h"
#include "broadcastmsg.pb.h"
#include "groupsvr.pb.h"
#include "uzo/UzoLog.h"

namespace {

void DropRecord(const UzoLogEntry&, void*) {}

size_t TextLength(const char16_t (&text)[vornic::chat::kMaxChatTextUnits + 1]) {
  size_t n = 0;
  while (n <= vornic::chat::kMaxChatTextUnits && text[n] != 0) ++n;
  return n;
}

class Checker : public vornic::chat::IRoomBroadcastVisitor {
 public:
  void OnPublicWord(const ChatMsgRecord& record) override {
    if (TextLength(record.nick) > vornic::chat::kMaxChatTextUnits ||
        TextLength(record.text) > vornic::chat::kMaxChatTextUnits) {
      std::abort();
    }
  }
  void OnFreeGift(uint32_t) override {}
  void OnChargeGift(const CUzoStringW& user, const CUzoStringW& gift, uint32_t count) override {
    seen.push_back("charge:" + std::to_string(user.GetLength()) + ":" + std::to_string(gift.GetLength()) + ":" +
                   std::to_string(count));
  }

  std::vector<std::string> seen;
};

// Records every call, to compare two decodings.
class Recorder : public Checker {
 public:
  void OnPublicWord(const ChatMsgRecord& record) override {
    Checker::OnPublicWord(record);
    seen.push_back("word:" + std::string(reinterpret_cast<const char*>(&record), sizeof record));
  }
  void OnFreeGift(uint32_t popularity) override { seen.push_back("free:" + std::to_string(popularity)); }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  UzoLog_SetSink(&DropRecord, nullptr);  // envelopes that do not parse are asserted
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Recorder whole;
  const bool accepted = vornic::chat::DecodeRoomBroadcast(data, size, &whole);
  groupsvr_protos::BroadcastReq envelope;
  if (accepted != envelope.ParsePartialFromArray(data, static_cast<int>(size))) std::abort();
  if (accepted) {
    size_t followed = 0;
    for (const std::string& element : envelope.body()) {
      broadcastmsg_protos::BroadcastMsg msg;
      msg.ParsePartialFromString(element);
      const uint32_t type = msg.broadcast_type();
      followed += type == vornic::chat::kBroadcastPublicWord || type == vornic::chat::kBroadcastFreeGift ||
                  type == vornic::chat::kBroadcastChargeGift;
    }
    if (followed != whole.seen.size()) std::abort();
  }
  // In parts: the first byte chooses how many elements a call takes.
  std::optional<std::string> canonical;
  if (vornic::chat::CheckRoomBroadcast(data, size, &canonical) != accepted) std::abort();
  if (canonical) std::abort();  // the wire check refused what the runtime takes
  const size_t perCall = size > 0 ? data[0] % 4 + 1 : 1;
  Recorder parts;
  for (size_t from = 0; accepted;) {
    vornic::chat::DecodedPart part;
    vornic::chat::DecodeRoomBroadcastPart(data, size, from, perCall, nullptr, &parts, &part);
    if (part.to < size && (part.to <= from || part.elements != perCall)) std::abort();
    if (part.to >= size) break;
    from = part.to;
  }
  if (parts.seen != whole.seen) std::abort();
  return 0;
}
