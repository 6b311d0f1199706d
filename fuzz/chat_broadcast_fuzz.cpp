// Fuzzes the decoding of the room's broadcast envelope (785/4): any bytes a
// server sends must be read within bounds, also the elements and notices
// that are used as far as they parse, and every record handed on must hold
// terminated texts of at most 259 units.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "Model/ChatMsgModel/RoomBroadcastDecoder.h"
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
  void OnChargeGift(const CUzoStringW& user, const CUzoStringW& gift, uint32_t) override {
    sink_ += static_cast<size_t>(user.GetLength() + gift.GetLength());
  }

 private:
  size_t sink_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  UzoLog_SetSink(&DropRecord, nullptr);  // envelopes that do not parse are asserted
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Checker checker;
  vornic::chat::DecodeRoomBroadcast(data, size, &checker);
  return 0;
}
