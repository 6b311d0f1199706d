// The records that cross the boundary between a host program and the
// library. A host is built separately from the library, so every record has
// one fixed byte layout, checked below: integers little-endian, texts UTF-16
// (char16_t) zero-terminated in fixed arrays counted in characters, padding
// spelled out, 64-bit values at 8-byte offsets.
//
// Copying a record with = copies every field and leaves every text terminated
// (cut to its array length less one, the rest of the array zeroed), so a
// stored copy is safe to read as text even when the host's array was full.
// Copy construction copies the bytes as they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace vornic {
namespace detail {

// Copies length units of text into the array to of units units: at most
// units - 1 of them, then zeros to the end of the array, so the copy is
// always terminated. A text that is cut never ends in the first half of a
// surrogate pair: when the last unit kept is a high surrogate, it is dropped
// too. Units of the text are otherwise copied as they are, lone surrogates
// included. text may be null when length is 0.
inline void CopyText(char16_t* to, size_t units, const char16_t* text, size_t length) {
  if (units == 0) return;
  size_t n = length < units - 1 ? length : units - 1;
  if (n < length && n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
  size_t i = 0;
  for (; i < n; ++i) to[i] = text[i];
  for (; i < units; ++i) to[i] = 0;
}

// The units of a zero-terminated text before its terminator, at most limit;
// 0 for null.
inline size_t TextLength(const char16_t* text, size_t limit) {
  size_t n = 0;
  while (text != nullptr && n < limit && text[n] != 0) ++n;
  return n;
}

// A text in an array of the same length, terminated or full, into to.
template <size_t N>
inline void CopyText(char16_t (&to)[N], const char16_t (&from)[N]) {
  CopyText(to, N, from, TextLength(from, N));
}

// A zero-terminated text into a fixed array.
template <size_t N>
inline void CopyTerminatedText(char16_t (&to)[N], const char16_t* text) {
  CopyText(to, N, text, TextLength(text, SIZE_MAX));
}

}  // namespace detail
}  // namespace vornic

// One camera: the capture library fills the texts when it lists devices and
// gets them back unchanged when the camera starts. 2052 bytes.
struct CameraDevice {
  int32_t id = -1;           // -1: no camera; ends a list
  char16_t name[512] = {};   // first name text of the device
  char16_t path[512] = {};   // second name text of the device

  CameraDevice() = default;
  CameraDevice(const CameraDevice&) = default;
  CameraDevice& operator=(const CameraDevice& other) {
    id = other.id;
    vornic::detail::CopyText(name, other.name);
    vornic::detail::CopyText(path, other.path);
    return *this;
  }
};

// The room part of the enter-room block (bytes 0 to 2639). The fields from
// accountType to roomName are the values of the room requests.
struct RoomInfoParam {
  uint32_t roomId = 0;
  uint32_t reserved4 = 0;
  uint64_t userId = 0;
  uint32_t accountType = 0;
  uint32_t sourceType = 0;
  uint32_t clientType = 0;
  uint32_t areaId = 0;
  uint32_t gameId = 0;
  char16_t userNick[260] = {};
  char16_t roleCode[260] = {};
  char16_t gameType[260] = {};
  char16_t gameMode[260] = {};
  char16_t roomName[260] = {};
  uint32_t reserved2636 = 0;

  RoomInfoParam() = default;
  RoomInfoParam(const RoomInfoParam&) = default;
  RoomInfoParam& operator=(const RoomInfoParam& other) {
    roomId = other.roomId;
    userId = other.userId;
    accountType = other.accountType;
    sourceType = other.sourceType;
    clientType = other.clientType;
    areaId = other.areaId;
    gameId = other.gameId;
    vornic::detail::CopyText(userNick, other.userNick);
    vornic::detail::CopyText(roleCode, other.roleCode);
    vornic::detail::CopyText(gameType, other.gameType);
    vornic::detail::CopyText(gameMode, other.gameMode);
    vornic::detail::CopyText(roomName, other.roomName);
    return *this;
  }
};

// The stream part of the enter-room block (bytes 2640 to 5239).
struct LiveStreamParam {
  uint32_t frameRate = 0;     // frames per second
  uint32_t streamRoomId = 0;  // the room id of the last enter-room report
  uint32_t bitRate = 0;       // kbit/s
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t micFlag = 0;       // 1: microphone on when streaming starts
  uint32_t cameraFlag = 0;    // 1: start the camera when streaming starts
  char16_t gameFolder[260] = {};
  CameraDevice camera;

  LiveStreamParam() = default;
  LiveStreamParam(const LiveStreamParam&) = default;
  LiveStreamParam& operator=(const LiveStreamParam& other) {
    frameRate = other.frameRate;
    streamRoomId = other.streamRoomId;
    bitRate = other.bitRate;
    width = other.width;
    height = other.height;
    micFlag = other.micFlag;
    cameraFlag = other.cameraFlag;
    vornic::detail::CopyText(gameFolder, other.gameFolder);
    camera = other.camera;
    return *this;
  }
};

// The enter-room block, passed by value to EnterRoomInHall and EnterRoom.
// As constructed: every number 0, every text empty, camera id -1.
// 5240 bytes.
struct EnterRoomParam {
  RoomInfoParam room;
  LiveStreamParam stream;
};

// One friend or group chosen for a share. 1056 bytes.
struct ShareFriendItem {
  int32_t kind = 0;           // 0 a group, 1 a friend
  uint32_t reserved4 = 0;     // not read
  uint64_t id = 0;            // the friend's user id, or the group number in the low 32 bits
  // Read for a game-platform group only (kind 0 in ShareToFenwix): that
  // group's id as text, which the share sends in place of id. Not read
  // otherwise.
  char16_t name[260] = {};
  char16_t secondName[260] = {};  // the friend's or group's name
};

// The media engine's devices, filled by GetDeviceList. 10244 bytes.
struct DeviceList {
  static constexpr uint32_t kMaxDevices = 5;
  uint32_t count = 0;  // at most kMaxDevices
  char16_t names[kMaxDevices][1024] = {};
};

// One row of the friend tree: a group row (kind 0) followed by its member
// rows (kind 1). The two kinds share only their first eight bytes. Texts are
// cut to 49 characters. 224 bytes; a zero-initialised row ({}) is all zeros.
struct FriendGroupRowBody {
  uint32_t groupId;            // byte 8
  char16_t text[50];           // byte 12
  char16_t groupName[50];      // byte 112
  uint8_t reserved212[12];     // byte 212, zero
};
struct FriendMemberRowBody {
  uint32_t kind;               // byte 8: 0 a messenger group, 1 a friend
  uint32_t reserved12;         // byte 12, zero
  uint64_t id;                 // byte 16: the friend's user id, or the group number
  char16_t name[50];           // byte 24: always empty (the name is secondName)
  char16_t secondName[50];     // byte 124: the member's name
};
struct FriendListRow {
  static constexpr uint32_t kGroupRow = 0;
  static constexpr uint32_t kMemberRow = 1;
  uint32_t rowKind;            // byte 0
  uint32_t reserved4;          // byte 4, zero
  union {
    FriendGroupRowBody group;
    FriendMemberRowBody member;
  };
};

// One public chat message of the room; lives only during the call that
// hands it over. 1064 bytes.
struct ChatMsgRecord {
  uint64_t userId = 0;        // sender
  uint32_t accountType = 0;
  uint32_t roomId = 0;
  uint32_t gender = 0;
  uint32_t clientType = 0;
  char16_t nick[260] = {};
  char16_t text[260] = {};
};

// ---- layout -------------------------------------------------------------

static_assert(sizeof(char16_t) == 2, "texts are UTF-16");

static_assert(std::is_standard_layout<CameraDevice>::value, "fixed layout");
static_assert(sizeof(CameraDevice) == 2052, "CameraDevice is 2052 bytes");
static_assert(offsetof(CameraDevice, id) == 0, "");
static_assert(offsetof(CameraDevice, name) == 4, "");
static_assert(offsetof(CameraDevice, path) == 1028, "");

static_assert(std::is_standard_layout<EnterRoomParam>::value, "fixed layout");
static_assert(sizeof(RoomInfoParam) == 2640, "RoomInfoParam is bytes 0 to 2639");
static_assert(sizeof(LiveStreamParam) == 2600, "LiveStreamParam is bytes 2640 to 5239");
static_assert(sizeof(EnterRoomParam) == 5240, "EnterRoomParam is 5240 bytes");
static_assert(offsetof(EnterRoomParam, room) == 0, "");
static_assert(offsetof(EnterRoomParam, room.roomId) == 0, "");
static_assert(offsetof(EnterRoomParam, room.userId) == 8, "");
static_assert(offsetof(EnterRoomParam, room.accountType) == 16, "");
static_assert(offsetof(EnterRoomParam, room.sourceType) == 20, "");
static_assert(offsetof(EnterRoomParam, room.clientType) == 24, "");
static_assert(offsetof(EnterRoomParam, room.areaId) == 28, "");
static_assert(offsetof(EnterRoomParam, room.gameId) == 32, "");
static_assert(offsetof(EnterRoomParam, room.userNick) == 36, "");
static_assert(offsetof(EnterRoomParam, room.roleCode) == 556, "");
static_assert(offsetof(EnterRoomParam, room.gameType) == 1076, "");
static_assert(offsetof(EnterRoomParam, room.gameMode) == 1596, "");
static_assert(offsetof(EnterRoomParam, room.roomName) == 2116, "");
static_assert(offsetof(EnterRoomParam, stream) == 2640, "");
static_assert(offsetof(EnterRoomParam, stream.frameRate) == 2640, "");
static_assert(offsetof(EnterRoomParam, stream.streamRoomId) == 2644, "");
static_assert(offsetof(EnterRoomParam, stream.bitRate) == 2648, "");
static_assert(offsetof(EnterRoomParam, stream.width) == 2652, "");
static_assert(offsetof(EnterRoomParam, stream.height) == 2656, "");
static_assert(offsetof(EnterRoomParam, stream.micFlag) == 2660, "");
static_assert(offsetof(EnterRoomParam, stream.cameraFlag) == 2664, "");
static_assert(offsetof(EnterRoomParam, stream.gameFolder) == 2668, "");
static_assert(offsetof(EnterRoomParam, stream.camera) == 3188, "");

static_assert(std::is_standard_layout<ShareFriendItem>::value, "fixed layout");
static_assert(sizeof(ShareFriendItem) == 1056, "ShareFriendItem is 1056 bytes");
static_assert(offsetof(ShareFriendItem, kind) == 0, "");
static_assert(offsetof(ShareFriendItem, id) == 8, "");
static_assert(offsetof(ShareFriendItem, name) == 16, "");
static_assert(offsetof(ShareFriendItem, secondName) == 536, "");

static_assert(std::is_standard_layout<DeviceList>::value, "fixed layout");
static_assert(sizeof(DeviceList) == 10244, "DeviceList is 10244 bytes");
static_assert(offsetof(DeviceList, count) == 0, "");
static_assert(offsetof(DeviceList, names) == 4, "");
static_assert(sizeof(DeviceList::names[0]) == 2048, "one name every 2048 bytes");

static_assert(std::is_standard_layout<FriendListRow>::value, "fixed layout");
static_assert(std::is_trivial<FriendListRow>::value, "rows are plain bytes");
static_assert(sizeof(FriendListRow) == 224, "FriendListRow is 224 bytes");
static_assert(offsetof(FriendListRow, rowKind) == 0, "");
static_assert(offsetof(FriendListRow, group.groupId) == 8, "");
static_assert(offsetof(FriendListRow, group.text) == 12, "");
static_assert(offsetof(FriendListRow, group.groupName) == 112, "");
static_assert(offsetof(FriendListRow, group.reserved212) == 212, "");
static_assert(offsetof(FriendListRow, member.kind) == 8, "");
static_assert(offsetof(FriendListRow, member.id) == 16, "");
static_assert(offsetof(FriendListRow, member.name) == 24, "");
static_assert(offsetof(FriendListRow, member.secondName) == 124, "");

static_assert(std::is_standard_layout<ChatMsgRecord>::value, "fixed layout");
static_assert(sizeof(ChatMsgRecord) == 1064, "ChatMsgRecord is 1064 bytes");
static_assert(offsetof(ChatMsgRecord, userId) == 0, "");
static_assert(offsetof(ChatMsgRecord, accountType) == 8, "");
static_assert(offsetof(ChatMsgRecord, roomId) == 12, "");
static_assert(offsetof(ChatMsgRecord, gender) == 16, "");
static_assert(offsetof(ChatMsgRecord, clientType) == 20, "");
static_assert(offsetof(ChatMsgRecord, nick) == 24, "");
static_assert(offsetof(ChatMsgRecord, text) == 544, "");
