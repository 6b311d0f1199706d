/*
 * Checks the byte layout of the host-visible records by copying each one into a byte vector and
 * reading little-endian integers and zero-terminated UTF-16 texts at fixed offsets listed in Field
 * tables. Each table is used twice: once against a record filled through its members, and once
 * against a byte image written from the table, copied into a record and copied back out. Further
 * tests check the bytes of default-constructed records and how the two friend-row variants
 * overlap. Others check that assigning an EnterRoomParam cuts and terminates every text. The last
 * test calls vornic::detail::CopyText and CopyTerminatedText directly with surrogate-pair cases.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "vornic/Records.h"

namespace {

using Bytes = std::vector<uint8_t>;

template <class T>
Bytes BytesOf(const T& record) {
  // sizeof(T) counts padding too, and memcpy copies the whole object representation, so the
  // all-bytes checks of fresh records also cover the gaps between fields.
  Bytes b(sizeof(T));
  std::memcpy(b.data(), &record, sizeof(T));
  return b;
}

// Bytes are assembled from the highest address down, so the lowest address is least significant:
// 44 33 22 11 at offset 0 with width 4 reads 0x11223344. b.at throws past the end, so a wrong
// offset fails the test instead of reading outside the vector.
uint64_t ReadLE(const Bytes& b, size_t offset, int width) {
  uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | b.at(offset + static_cast<size_t>(i));
  return v;
}

void WriteLE(Bytes& b, size_t offset, int width, uint64_t v) {
  // Byte i gets bits 8i to 8i+7, and bits above the width are dropped: writing 0x100000000 with
  // width 4 stores four zero bytes.
  for (int i = 0; i < width; ++i) b.at(offset + static_cast<size_t>(i)) = static_cast<uint8_t>(v >> (8 * i));
}

// The zero-terminated UTF-16LE text at the offset, read within count units.
std::u16string ReadText(const Bytes& b, size_t offset, size_t count) {
  std::u16string s;
  // count bounds the scan, so an array filled to its end stops there rather than running into the
  // next field.
  for (size_t i = 0; i < count; ++i) {
    char16_t c = static_cast<char16_t>(ReadLE(b, offset + 2 * i, 2));
    if (c == 0) break;
    s += c;
  }
  return s;
}

void WriteText(Bytes& b, size_t offset, const std::u16string& s) {
  // No terminator is written; the image being zero-filled in RoundTripHostImage supplies it.
  for (size_t i = 0; i < s.size(); ++i) WriteLE(b, offset + 2 * i, 2, s[i]);
}

template <size_t N>
void SetText(char16_t (&to)[N], const std::u16string& s) {
  // A fatal assertion inside a helper returns only from the helper, and the test goes on. One unit
  // must stay free for the terminator, so a 260-unit array takes at most 259 units.
  ASSERT_LT(s.size(), N);
  // Zeroing the whole array first leaves zeros after the text, so ReadText stops right after it.
  std::memset(to, 0, sizeof to);
  // Two bytes per char16_t unit.
  std::memcpy(to, s.data(), s.size() * 2);
}

// One field of a record as the host sees it.
struct Field {
  const char* name;
  size_t offset;
  // A nonzero width means number is checked; zero means text is read within chars units.
  int width;        // bytes of an integer; 0 for a text
  uint64_t number;  // for an integer
  std::u16string text;
  // Counted in char16_t units, not bytes: a 260-unit text spans 520 bytes.
  size_t chars;     // array length of a text
};

// Checks every field of the table in the record's bytes.
void ExpectFields(const Bytes& b, const std::vector<Field>& fields) {
  for (const Field& f : fields) {
    if (f.width != 0) {
      EXPECT_EQ(ReadLE(b, f.offset, f.width), f.number) << f.name << " at " << f.offset;
    } else {
      EXPECT_EQ(ReadText(b, f.offset, f.chars), f.text) << f.name << " at " << f.offset;
    }
  }
}

// Writes the table into a byte image of the record, copies it into a record
// and copies that back out: the host's bytes must land in the fields below
// and come back unchanged.
template <class T>
Bytes RoundTripHostImage(const std::vector<Field>& fields) {
  // Zero-filled so that the gaps between fields, and the units after each written text, read as
  // zero.
  Bytes image(sizeof(T), 0);
  for (const Field& f : fields) {
    if (f.width != 0) WriteLE(image, f.offset, f.width, f.number);
    else WriteText(image, f.offset, f.text);
  }
  // Whatever the default constructor sets, such as a camera id of -1, is overwritten by the image.
  T record;
  // Going through void* keeps GCC's class-memaccess warning quiet for a record type that is not
  // trivially copyable.
  std::memcpy(static_cast<void*>(&record), image.data(), sizeof(T));  // as a host fills it
  // BytesOf reads through a reference, so no copy or assignment of T runs between the image and
  // the bytes checked.
  return BytesOf(record);
}

// The text offsets follow from 260 units of 2 bytes: user nick at 36 ends at 556, where role code
// starts. Room name ends at 2636, and frame rate sits at 2640. Camera name at 3192 spans 1024
// bytes, reaching path at 4216.
std::vector<Field> EnterRoomFields() {
  return {
      {"room id", 0, 4, 0x11223344u, u"", 0},
      {"user id", 8, 8, 0x0102030405060708ull, u"", 0},
      {"account type", 16, 4, 21, u"", 0},
      {"source type", 20, 4, 22, u"", 0},
      {"client type", 24, 4, 23, u"", 0},
      {"area id", 28, 4, 24, u"", 0},
      {"game id", 32, 4, 25, u"", 0},
      {"user nick", 36, 0, 0, u"nick\u4E2D", 260},
      {"role code", 556, 0, 0, u"role", 260},
      {"game type", 1076, 0, 0, u"type", 260},
      {"game mode", 1596, 0, 0, u"mode", 260},
      {"room name", 2116, 0, 0, u"room", 260},
      {"frame rate", 2640, 4, 30, u"", 0},
      {"stream room id", 2644, 4, 0xA1B2C3D4u, u"", 0},
      {"bit rate", 2648, 4, 1500, u"", 0},
      {"width", 2652, 4, 1280, u"", 0},
      {"height", 2656, 4, 720, u"", 0},
      {"microphone flag", 2660, 4, 1, u"", 0},
      {"camera flag", 2664, 4, 1, u"", 0},
      {"game folder", 2668, 0, 0, u"/games/x", 260},
      {"camera id", 3188, 4, 3, u"", 0},
      {"camera name", 3192, 0, 0, u"cam", 512},
      {"camera path", 4216, 0, 0, u"/dev/video3", 512},
  };
}

TEST(Records, EnterRoomParamFieldsLieAtTheHostOffsets) {
  EnterRoomParam p;
  p.room.roomId = 0x11223344u;
  p.room.userId = 0x0102030405060708ull;
  p.room.accountType = 21;
  p.room.sourceType = 22;
  p.room.clientType = 23;
  p.room.areaId = 24;
  p.room.gameId = 25;
  SetText(p.room.userNick, u"nick\u4E2D");
  SetText(p.room.roleCode, u"role");
  SetText(p.room.gameType, u"type");
  SetText(p.room.gameMode, u"mode");
  SetText(p.room.roomName, u"room");
  p.stream.frameRate = 30;
  p.stream.streamRoomId = 0xA1B2C3D4u;
  p.stream.bitRate = 1500;
  p.stream.width = 1280;
  p.stream.height = 720;
  p.stream.micFlag = 1;
  p.stream.cameraFlag = 1;
  SetText(p.stream.gameFolder, u"/games/x");
  p.stream.camera.id = 3;
  SetText(p.stream.camera.name, u"cam");
  SetText(p.stream.camera.path, u"/dev/video3");

  // The first check is members to offsets; the second is offsets back through the record.
  ExpectFields(BytesOf(p), EnterRoomFields());
  ExpectFields(RoundTripHostImage<EnterRoomParam>(EnterRoomFields()), EnterRoomFields());
}

// Each case carries its own RoundTripHostImage instantiation, so the image is copied into the
// right record type.
TEST(Records, OtherRecordsFieldsLieAtTheHostOffsets) {
  struct Case {
    const char* record;
    std::vector<Field> fields;
    Bytes (*roundTrip)(const std::vector<Field>&);
  } cases[] = {
      {"CameraDevice",
       {{"id", 0, 4, 0xFFFFFFFEu, u"", 0}, {"name", 4, 0, 0, u"front", 512}, {"path", 1028, 0, 0, u"usb-1", 512}},
       &RoundTripHostImage<CameraDevice>},
      {"ShareFriendItem",
       {{"kind", 0, 4, 1, u"", 0},
        {"id", 8, 8, 0x8877665544332211ull, u"", 0},
        {"name", 16, 0, 0, u"first", 260},
        {"second name", 536, 0, 0, u"second", 260}},
       &RoundTripHostImage<ShareFriendItem>},
      {"DeviceList",
       {{"count", 0, 4, 5, u"", 0},
        {"name 0", 4, 0, 0, u"mic0", 1024},
        {"name 1", 4 + 2048, 0, 0, u"mic1", 1024},
        {"name 4", 4 + 4 * 2048, 0, 0, u"mic4", 1024}},
       &RoundTripHostImage<DeviceList>},
      {"ChatMsgRecord",
       {{"user id", 0, 8, 0xF0E0D0C0B0A09080ull, u"", 0},
        {"account type", 8, 4, 2, u"", 0},
        {"room id", 12, 4, 77, u"", 0},
        {"gender", 16, 4, 1, u"", 0},
        {"client type", 20, 4, 40, u"", 0},
        {"nick", 24, 0, 0, u"\u5C0F\u660E", 260},
        {"text", 544, 0, 0, u"hello", 260}},
       &RoundTripHostImage<ChatMsgRecord>},
  };
  // SCOPED_TRACE labels any failure inside with the record's name.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    ExpectFields(c.roundTrip(c.fields), c.fields);
  }

  // The same values set through the fields land at the same offsets.
  CameraDevice cam;
  // A signed -2 is stored as two's complement, so its four bytes read back as 0xFFFFFFFE, matching
  // the table.
  cam.id = -2;
  SetText(cam.name, u"front");
  SetText(cam.path, u"usb-1");
  ExpectFields(BytesOf(cam), cases[0].fields);

  ShareFriendItem item;
  item.kind = 1;
  item.id = 0x8877665544332211ull;
  SetText(item.name, u"first");
  SetText(item.secondName, u"second");
  ExpectFields(BytesOf(item), cases[1].fields);

  DeviceList list;
  list.count = 5;
  SetText(list.names[0], u"mic0");
  SetText(list.names[1], u"mic1");
  SetText(list.names[4], u"mic4");
  ExpectFields(BytesOf(list), cases[2].fields);

  ChatMsgRecord chat;
  chat.userId = 0xF0E0D0C0B0A09080ull;
  chat.accountType = 2;
  chat.roomId = 77;
  chat.gender = 1;
  chat.clientType = 40;
  SetText(chat.nick, u"\u5C0F\u660E");
  SetText(chat.text, u"hello");
  ExpectFields(BytesOf(chat), cases[3].fields);
}

// The two variants overlap from byte 8 on. A group row puts its id at 8, text at 12 (50 units, to
// 112), its name at 112 to 212, and zeros to 224. A member row puts its kind at 8, its id at 16,
// its name at 24 to 124, and its second name at 124 to 224.
TEST(Records, GroupAndMemberRowsShareOnlyTheirFirstEightBytes) {
  // Braced value-initialization zeroes every byte, so the unset bytes read as zero.
  FriendListRow group{};
  group.rowKind = FriendListRow::kGroupRow;
  group.group.groupId = 0xFFFFFFFFu;
  SetText(group.group.text, u"t");
  SetText(group.group.groupName, u"\u6211\u7684\u7FA4");
  ExpectFields(BytesOf(group), {{"row kind", 0, 4, 0, u"", 0},
                                {"zero", 4, 4, 0, u"", 0},
                                {"group id", 8, 4, 0xFFFFFFFFu, u"", 0},
                                {"text", 12, 0, 0, u"t", 50},
                                {"group name", 112, 0, 0, u"\u6211\u7684\u7FA4", 50},
                                {"tail", 212, 8, 0, u"", 0},
                                {"tail end", 220, 4, 0, u"", 0}});

  FriendListRow member{};
  member.rowKind = FriendListRow::kMemberRow;
  member.member.kind = 1;
  member.member.id = 0x1122334455667788ull;
  SetText(member.member.secondName, u"friend");
  ExpectFields(BytesOf(member), {{"row kind", 0, 4, 1, u"", 0},
                                 {"zero", 4, 4, 0, u"", 0},
                                 {"member kind", 8, 4, 1, u"", 0},
                                 {"zero", 12, 4, 0, u"", 0},
                                 {"id", 16, 8, 0x1122334455667788ull, u"", 0},
                                 {"name", 24, 0, 0, u"", 50},
                                 {"second name", 124, 0, 0, u"friend", 50}});
}

// Only bytes 3188 to 3191, the camera id of -1, are 0xFF; every other byte is zero, padding
// included.
TEST(Records, FreshRecordsAreZeroExceptTheCameraIdOfMinusOne) {
  Bytes room = BytesOf(EnterRoomParam());
  for (size_t i = 0; i < room.size(); ++i) {
    uint8_t expected = (i >= 3188 && i < 3192) ? 0xFF : 0x00;
    // ASSERT stops at the first wrong byte rather than reporting thousands.
    ASSERT_EQ(room[i], expected) << "byte " << i;
  }
  Bytes cam = BytesOf(CameraDevice());
  EXPECT_EQ(ReadLE(cam, 0, 4), 0xFFFFFFFFu);
  for (size_t i = 4; i < cam.size(); ++i) ASSERT_EQ(cam[i], 0) << "byte " << i;
  for (uint8_t b : BytesOf(ShareFriendItem())) ASSERT_EQ(b, 0);
  for (uint8_t b : BytesOf(ChatMsgRecord())) ASSERT_EQ(b, 0);
  for (uint8_t b : BytesOf(DeviceList())) ASSERT_EQ(b, 0);
  for (uint8_t b : BytesOf(FriendListRow{})) ASSERT_EQ(b, 0);
}

template <size_t N>
void FillWithoutTerminator(char16_t (&text)[N], char16_t c) {
  // Every unit is written, the last included, so the array has no terminator.
  for (size_t i = 0; i < N; ++i) text[i] = c;
}

template <size_t N>
void ExpectCutAndTerminated(const char16_t (&text)[N], char16_t c, const char* name) {
  // The first N - 1 units must survive and the last must be zero: the text is cut by exactly one
  // unit.
  for (size_t i = 0; i + 1 < N; ++i) ASSERT_EQ(text[i], c) << name << " [" << i << "]";
  EXPECT_EQ(text[N - 1], 0) << name << " is not terminated";
}

TEST(Records, AssignedEnterRoomBlockHasEveryTextTerminatedEvenFromFullHostArrays) {
  // A host block whose texts fill their arrays to the last character.
  EnterRoomParam host;
  host.room.roomId = 9;
  host.room.userId = 99;
  host.stream.cameraFlag = 1;
  host.stream.camera.id = 4;
  FillWithoutTerminator(host.room.userNick, u'a');
  FillWithoutTerminator(host.room.roleCode, u'b');
  FillWithoutTerminator(host.room.gameType, u'c');
  FillWithoutTerminator(host.room.gameMode, u'd');
  FillWithoutTerminator(host.room.roomName, u'e');
  FillWithoutTerminator(host.stream.gameFolder, u'f');
  FillWithoutTerminator(host.stream.camera.name, u'g');
  FillWithoutTerminator(host.stream.camera.path, u'h');

  EnterRoomParam stored;
  // This goes through EnterRoomParam's assignment, which cuts each text. Copy construction is
  // checked elsewhere to be trivial, so it copies bytes as they are.
  stored = host;
  EXPECT_EQ(stored.room.roomId, 9u);
  EXPECT_EQ(stored.room.userId, 99u);
  EXPECT_EQ(stored.stream.cameraFlag, 1u);
  EXPECT_EQ(stored.stream.camera.id, 4);
  ExpectCutAndTerminated(stored.room.userNick, u'a', "user nick");
  ExpectCutAndTerminated(stored.room.roleCode, u'b', "role code");
  ExpectCutAndTerminated(stored.room.gameType, u'c', "game type");
  ExpectCutAndTerminated(stored.room.gameMode, u'd', "game mode");
  ExpectCutAndTerminated(stored.room.roomName, u'e', "room name");
  ExpectCutAndTerminated(stored.stream.gameFolder, u'f', "game folder");
  ExpectCutAndTerminated(stored.stream.camera.name, u'g', "camera name");
  ExpectCutAndTerminated(stored.stream.camera.path, u'h', "camera path");
}

TEST(Records, AssigningAShorterTextLeavesNothingOfTheLongerOneBehind) {
  EnterRoomParam stored;
  SetText(stored.room.roomName, u"a long room name");
  EnterRoomParam host;
  SetText(host.room.roomName, u"ab");
  // The junk at index 5 lies after the terminator at index 2.
  host.room.roomName[5] = u'x';  // junk after the terminator in the host's array
  stored = host;
  // Indices 2 to 259 must all be zero, clearing both the tail of the older, longer name and the
  // host's junk.
  for (size_t i = 2; i < 260; ++i) ASSERT_EQ(stored.room.roomName[i], 0) << i;
  EXPECT_EQ(std::u16string(stored.room.roomName), u"ab");
}

}  // namespace

namespace {

// Every copy of a text into a fixed array (records, friend rows, chat texts,
// the media engine's blocks) goes through one helper: it cuts to the array
// less one, zeroes the rest, and never leaves the first half of a surrogate
// pair at the end of a cut; what it keeps it copies as it is.
TEST(CopyText, CutsToTheArrayAndNeverEndsACutInHalfAPair) {
  // With 4 units of room only 3 are kept. In "ab", pair, "c", the pair's high half would land at
  // index 2 as the last kept unit, so it is dropped. In "a", pair, "c", the pair fits at 1 and 2
  // and is kept. A high surrogate is dropped only when the cut falls right after it; a text that
  // fits keeps it.
  const std::u16string pair = u"\U0001F600";  // one character, two units
  struct Case {
    const char* name;
    std::u16string text;
    size_t units;          // the array's size, terminator included
    std::u16string kept;
  } cases[] = {
      {"fits", u"abc", 4, u"abc"},
      {"cut inside ASCII", u"abcdef", 4, u"abc"},
      {"pair straddling the cut", u"ab" + pair + u"c", 4, u"ab"},
      {"pair just inside the cut", u"a" + pair + u"c", 4, u"a" + pair},
      {"pair as the whole fitting text", pair, 3, pair},
      {"text of one pair into room for one unit", pair, 2, u""},
      {"lone high surrogate at the cut", u"ab\xD800zz", 4, u"ab"},
      {"lone high surrogate at the end of a text that fits", u"ab\xD800", 4, u"ab\xD800"},
      {"lone surrogates inside are copied as they are", u"\xDC00x\xD800y", 6, u"\xDC00x\xD800y"},
      {"empty", u"", 3, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Prefilling with '#' exposes any unit the copy leaves unwritten; the loop below requires
    // zeros past the kept text.
    std::vector<char16_t> to(c.units, u'#');
    // Capacity and source length are passed explicitly, so the source need not be terminated.
    vornic::detail::CopyText(to.data(), to.size(), c.text.data(), c.text.size());
    EXPECT_EQ(std::u16string(to.data()), c.kept);
    for (size_t i = c.kept.size(); i < to.size(); ++i) EXPECT_EQ(to[i], 0) << i;
  }
  // A zero-terminated text, and a record array full to its last unit.
  char16_t small[4];
  // Four units leave room for 3, which would end on the pair's high half at index 2, so only "ab"
  // is kept.
  vornic::detail::CopyTerminatedText(small, u"ab\U0001F600");
  EXPECT_EQ(std::u16string(small), u"ab");
  // A null source yields an empty text.
  vornic::detail::CopyTerminatedText(small, nullptr);
  EXPECT_EQ(std::u16string(small), u"");
  CameraDevice host;
  for (char16_t& unit : host.name) unit = u'n';
  // Of the 512 units, 511 can be kept (indices 0 to 510). Index 510 is a high surrogate at the
  // cut, so it is dropped, leaving 510 'n' units.
  host.name[510] = 0xD83D;  // the first half of a pair whose second half the host's array cut off
  CameraDevice stored;
  stored = host;
  EXPECT_EQ(std::u16string(stored.name), std::u16string(510, u'n'));
}

}  // namespace
