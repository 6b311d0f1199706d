/*
 * Encodes friend items and friend groups for inter-process frames, and decodes them back. Each
 * list is written as a count followed by its elements. Before a reader allocates or loops, it
 * checks the count against the bytes left in the stream. The friend-tree event and the item-list
 * requests read into a local container and merge into the object only after a whole read, so a
 * failed read leaves the object unchanged. The file also holds the debug-log hooks that three
 * requests give TFriendItemsRequest, and it registers every share and friend-selection type with
 * its factory at load.
 */
#include "AppBase/ShareFriendTypes.h"

#include <utility>

#include "AppBase/ObjtFactory.h"
#include "Util/LogHelper.h"

namespace vornic::objt {

namespace {

// 8-byte ids travel least significant byte first.
void WriteId(CMemStream& stream, uint64_t id) {
  uint8_t bytes[8];
  // Shifts byte i of the id into bytes[i], so 0x0102 becomes 02 01 followed by six zero bytes.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(id >> (8 * i));
  stream.Write8(bytes);
}

uint64_t ReadId(CMemStream& stream) {
  // Starting from zeros gives every byte a defined value before the read.
  uint8_t bytes[8] = {};
  stream.Read8(bytes);
  uint64_t id = 0;
  // Reverses WriteId: byte i goes back to bit 8*i, so 02 01 00... becomes 0x0102.
  for (int i = 0; i < 8; ++i) id |= static_cast<uint64_t>(bytes[i]) << (8 * i);
  return id;
}

// Reads a count and checks that the rest of the stream can hold that many
// elements of at least minBytes each, so that a forged count can neither
// make the reader allocate nor loop beyond what the stream holds.
bool ReadCount(CMemStream& stream, int minBytes, uint32_t& count) {
  // Cleared first, so a caller sees 0 when the stream held no count.
  count = 0;
  stream.ReadU32(&count);
  if (stream.HasError()) return false;
  // Integer division rounds down. With minBytes 14 and 100 bytes left, the limit is 7: a count of
  // 7 passes and 8 fails. Callers pass only the nonzero constants 14 and 10.
  return count <= static_cast<uint32_t>(stream.GetRemaining() / minBytes);
}

}  // namespace

bool WriteFriendItems(CMemStream& stream, const std::vector<FriendItem>& items) {
  stream.WriteU32(static_cast<uint32_t>(items.size()));
  for (const FriendItem& item : items) {
    // Stops after the first write that fails. The check on return catches a failure in the last
    // item.
    if (stream.HasError()) return false;
    stream.WriteU32(static_cast<uint32_t>(item.nKind));
    WriteId(stream, item.u64Id);
    stream.WriteString(item.strName2);
  }
  return !stream.HasError();
}

bool WriteFriendGroups(CMemStream& stream, const FriendGroupMap& groups) {
  stream.WriteU32(static_cast<uint32_t>(groups.size()));
  for (const auto& entry : groups) {
    if (stream.HasError()) return false;
    const FriendGroup& group = entry.second;
    // Only the group's own dwGroupID is written, not the map key. The reader stores each group
    // under that id.
    stream.WriteU32(group.dwGroupID);
    stream.WriteString(group.strGroupName);
    // Each group carries its own counted member list, nested inside the group record.
    if (!WriteFriendItems(stream, group.vctItems)) return false;
  }
  return !stream.HasError();
}

bool ReadFriendItems(CMemStream& stream, std::vector<FriendItem>& out, uint32_t& count) {
  if (!ReadCount(stream, kMinFriendItemBytes, count)) return false;
  // The reserve is bounded because ReadCount has already limited count by the bytes left. It adds
  // to the items already in out.
  out.reserve(out.size() + count);
  for (uint32_t i = 0; i < count; ++i) {
    FriendItem item;
    uint32_t kind = 0;
    stream.ReadU32(&kind);
    item.u64Id = ReadId(stream);
    stream.ReadString(item.strName2);
    // One check covers all three reads of the item. The failed item is dropped, but earlier items
    // stay in out.
    if (stream.HasError()) return false;
    // The kind travels as an unsigned 32-bit value and is stored back as signed.
    item.nKind = static_cast<int32_t>(kind);
    out.push_back(std::move(item));
  }
  return true;
}

bool ReadFriendGroups(CMemStream& stream, FriendGroupMap& out, uint32_t& count) {
  if (!ReadCount(stream, kMinFriendGroupBytes, count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    FriendGroup group;
    stream.ReadU32(&group.dwGroupID);
    stream.ReadString(group.strGroupName);
    uint32_t members = 0;
    // The members count is not needed here; the items land directly in the group.
    if (stream.HasError() || !ReadFriendItems(stream, group.vctItems, members)) return false;
    // The id is copied before the group is moved. A later group with the same id replaces the
    // earlier one in out.
    const uint32_t id = group.dwGroupID;
    out[id] = std::move(group);
  }
  return true;
}

}  // namespace vornic::objt

void IFriendSelectCtrl_SrvShare2Group::OnItemsRead(CMemStream& stream, uint32_t count) {
  // count is the number found in the stream, even when the read then failed.
  LOG_DEBUG(u"MerlTEST : IFriendSelectCtrl_SrvShare2Group::ToStruct dwVctSize : %d", count);
}

void IFriendSelectDPCtrl_Srv_GetSelectItemInfo::OnItemsWritten(CMemStream& stream, uint32_t count) {
  // The length is taken after the items were written.
  LOG_DEBUG(u"[ToStream] FriendList: DataSize:%d, vectSize: %u", stream.GetLength(), count);
}

void IFriendSelectDPCtrl_Srv_GetSelectItemInfo::OnItemsRead(CMemStream& stream, uint32_t count) {
  LOG_DEBUG(u"[ToStruct]FriendList: vectSize: %u", count);
}

void IFriendSelectDPCtrl_Srv_SetSelectItemInfo::OnItemsRead(CMemStream& stream, uint32_t count) {
  LOG_DEBUG(u"FriendList: MemSize:%d, vectSize:%u", stream.GetCapacity(), count);
}

BOOL IFriendSelectControl_OnGetFriendListMsg::ToStream(CMemStream* stream) {
  if (stream == nullptr) return FALSE;
  return vornic::objt::WriteFriendGroups(*stream, mapGroups) ? TRUE : FALSE;
}

BOOL IFriendSelectControl_OnGetFriendListMsg::ToStruct(CMemStream* stream) {
  if (stream == nullptr) return FALSE;
  // Reads into a local map so that a failed read leaves mapGroups unchanged.
  FriendGroupMap read;
  uint32_t count = 0;
  const bool ok = vornic::objt::ReadFriendGroups(*stream, read, count);
  // Logged before the result is checked, so failed reads are logged too.
  LOG_DEBUG(u"[ToStruct]FriendList: mapSize:%u", count);
  if (!ok) return FALSE;
  // Merges by id: with {1,2} held and {2,3} read, the result is {1, the new 2, 3}.
  for (auto& entry : read) mapGroups[entry.first] = std::move(entry.second);
  return TRUE;
}

namespace {

// Registered at load, before the library's entry runs.
const CObjtRegistrars<TMSGBASE, IFriendSelectControl_OnGetFriendListMsg> g_eventRegistrars
    __attribute__((init_priority(VORNIC_REGISTRAR_PRIORITY)));

// These go to the service-request factory, from which the center's OnIPCRecv rebuilds a request by
// its type name.
const CObjtRegistrars<TSVRBASE,  //
                      IVideoShareIHControl_CheckMicroReq, IVideoShareIHControl_OnChangeShare2MibbleFriendsBtn,
                      IVideoShareIHControl_OnChangeShare2FenwixFriendsBtn, IVideoShareIHControl_OnCloseShareView,
                      IVideoShareIHControl_OnGetTitle, IVideoShareIHControl_OnGetDefinition,
                      IVideoShareIHControl_SvrOpenShareViewInHall, IVideoShareIHControl_OnGetShareInfo,
                      IVideoShareIHControl_OnGetHasShared, IFriendSelectCtrl_SrvOpenFriendSelectWnd,
                      IFriendSelectCtrl_SrvShare2Group, IFriendSelectCtrl_SrvCloseFriendSelectWnd,
                      IFriendSelectCtrl_SrvGetFriendsSelectNum, IFriendSelectCtrl_SrvGetFriendListData,
                      IFriendSelectCtrl_SrvGetFriendSelectViewIsShow, IFriendSelectDPCtrl_Srv_GetSelectItemInfo,
                      IFriendSelectDPCtrl_Srv_SetSelectItemInfo>
    g_serviceRegistrars __attribute__((init_priority(VORNIC_REGISTRAR_PRIORITY)));

}  // namespace
