// Replies of the messenger recommendation service, as the friend list model
// handles them: the input is a sequence of deliveries to one model, so that
// page counts, totals and the tree carry over from one reply to the next.
//
// Each delivery: sub-command (1 byte), flags (1 byte: bit 0 a time-out
// instead of a reply, bit 1 no body), body length (2 bytes, little-endian),
// then that many body bytes (fewer when the input ends). The proxy channel is
// closed, so every follow-up request fails at once and nothing leaves the
// process.
#include <cstddef>
#include <cstdint>

#include "BaseInfo/UzoBufferCopyPtr.h"
#include "Model/VideoFriendsSelectModel/VideoFriendsSelectModel.h"
#include "Util/UtilDataChnl.h"
#include "uzo/UzoData.h"
#include "uzo/UzoLog.h"
#include "wire/Commands.h"

namespace wire = vornic::wire;

namespace {

void DropRecord(const UzoLogEntry&, void*) {}

// Reads every entry, as an owner that copies the tree does.
class WalkingObserver : public IVideoFriendsSelectModelEvent {
 public:
  void OnGetFriendList(const FriendGroupMap* map) override {
    for (const auto& entry : *map) {
      sum += entry.first + entry.second.strGroupName.GetLength();
      for (const FriendItem& item : entry.second.vctItems) sum += item.u64Id + item.strName2.GetLength();
    }
  }
  uint64_t sum = 0;
};

IUzoData* Delivery(uint8_t sub, bool withBody, const uint8_t* body, size_t size) {
  IUzoData* data = Util::Data::CreateUzoData();
  data->PutWord(DataChnl::kKeyCmd, static_cast<uint16_t>(wire::kFriendLists));
  data->PutByte(DataChnl::kKeySubCmd, sub);
  if (withBody) {
    IUzoBuffer* buffer = Util::Data::CreateUzoBuffer();
    buffer->SetData(body, static_cast<uint32_t>(size));
    data->PutBuffer(DataChnl::kKeyBody, buffer);
    buffer->Release();
  }
  return data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool once = [] {
    UzoLog_SetSink(&DropRecord, nullptr);
    CDataChnlUtil::CloseChnl(CHNL_PROXY);
    return true;
  }();
  (void)once;

  VideoFriendsSelectModel model;
  WalkingObserver observer;
  model.AddObserver(&observer);
  UzoBufferCopyPtr ticket;
  ticket.SetBytes("ticket", 6);
  model.RequestFriendList(1, ticket, 2);

  size_t at = 0;
  while (size - at >= 4) {
    const uint8_t sub = data[at];
    const uint8_t flags = data[at + 1];
    size_t length = data[at + 2] | (static_cast<size_t>(data[at + 3]) << 8);
    at += 4;
    if (length > size - at) length = size - at;
    IUzoData* delivery = Delivery(sub, (flags & 2) == 0, data + at, length);
    if (flags & 1) {
      model.OnTimeOut(delivery);
    } else {
      model.OnRecvReply(delivery, nullptr);
    }
    delivery->Release();
    at += length;
  }
  return 0;
}
