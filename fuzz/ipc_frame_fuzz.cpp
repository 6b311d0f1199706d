// The frame in which an event or a service request comes from another
// process: head, type through the factories, body. A frame accepted whole
// is written again whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "AppBase/GameRoomTypes.h"
#include "AppBase/IPCFrame.h"
#include "AppBase/MsgBase.h"
#include "AppBase/ObjtFactory.h"
#include "AppBase/ShareFriendTypes.h"

namespace {

template <class Base>
void ReadWith(const CUzoStringW& name, CMemStream& stream, uint32_t bodyLength) {
  auto* factory = CObjtFactory<Base>::Instance();
  Base* object = factory->CreateObjt(name.GetString());
  if (object == nullptr) return;
  const int start = stream.GetPosition();
  if (vornic::ipc::ReadFrameBody(stream, bodyLength, *object)) {
    if (stream.GetPosition() != start + static_cast<int>(bodyLength)) abort();
    CMemStream out;
    uint32_t written = 0;
    if (!vornic::ipc::WriteFrame(out, *object, written)) abort();
  }
  factory->DestroyObjt(name.GetString(), object);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CMemStream stream(const_cast<uint8_t*>(data), vornic::ipc::PayloadLength(data, static_cast<DWORD>(size)));
  CUzoStringW name;
  uint32_t bodyLength = 0;
  if (!vornic::ipc::ReadFrameHead(stream, name, bodyLength)) return 0;
  // A name may be both an event and a service request: each reads the body.
  const int bodyStart = stream.GetPosition();
  ReadWith<TMSGBASE>(name, stream, bodyLength);
  stream.Seek(bodyStart, 0);
  ReadWith<TSVRBASE>(name, stream, bodyLength);
  return 0;
}
