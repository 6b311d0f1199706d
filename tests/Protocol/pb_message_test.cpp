/*
 * Checks the size-limited protobuf parse, lenient read and checked serialize helpers against
 * hand-written wire bytes given as hex. Each parse case starts from a message that already holds
 * content. Success must replace that content. Failure must clear it and report either the missing
 * required fields by path or a malformed-input line with the type name and byte count. Input over
 * kMaxPeerMessageBytes is refused from its size alone. The lenient reader keeps the fields read
 * before a cut and reports whether the input was whole, without checking required fields, while
 * serializing reports missing required fields and leaves the output empty.
 */
#include "Protocol/PbMessage.h"

#include <gtest/gtest.h>

#include <string>

#include "broadcastmsg.pb.h"
#include "groupsvr.pb.h"
#include "roomauthen.pb.h"
#include "support/hex.h"
#include "support/proto_reflect.h"

namespace {

using vornic::pb::kMaxPeerMessageBytes;
using vornic::pb::ParsePeerMessage;
using vornic::pb::SerializeMessage;
using vornic_test::Hex;
using vornic_test::Unhex;

// A BroadcastReq of exactly `total` bytes: one body element (tag, four-byte
// length varint, payload). Needs total >= 2^21 + 5 so the length takes four
// bytes.
std::string BroadcastOfSize(size_t total) {
  // The encoding is one tag byte plus a four-byte length varint, so the payload is total minus 5;
  // for total = 67108864 the payload is 67108859.
  const size_t payload = total - 5;
  std::string out;
  // 0x0a is field 1 with the length-delimited wire type, the repeated body.
  out.push_back(0x0a);
  size_t v = payload;
  // Emits the low three 7-bit groups with the continuation bit set; for 67108859 this gives fb ff
  // ff and leaves v = 31.
  for (int i = 0; i < 3; ++i, v >>= 7) out.push_back(static_cast<char>(0x80 | (v & 0x7f)));
  // The fourth byte carries no continuation bit, so the payload must also stay below 2^28 for the
  // length to fit in four bytes.
  out.push_back(static_cast<char>(v));
  out.append(payload, 'x');
  return out;
}

TEST(PbMessageParse, InputAtTheLimitIsParsedAndOneByteMoreIsRefusedUnread) {
  groupsvr_protos::BroadcastReq msg;
  std::string error;
  std::string bytes = BroadcastOfSize(kMaxPeerMessageBytes);
  // 64 MiB, 67108864 bytes, is the limit that the error text below names.
  ASSERT_EQ(bytes.size(), size_t{64} << 20);
  ASSERT_TRUE(ParsePeerMessage(bytes, &msg, &error)) << error;
  ASSERT_EQ(msg.body_size(), 1);
  EXPECT_EQ(msg.body(0).size(), kMaxPeerMessageBytes - 5);

  // One byte more puts the limit minus 4 in the length varint, and the whole input is refused by
  // its size.
  bytes = BroadcastOfSize(kMaxPeerMessageBytes + 1);
  EXPECT_FALSE(ParsePeerMessage(bytes, &msg, &error));
  EXPECT_EQ(error, "message of 67108865 bytes exceeds the limit of 67108864 bytes");
  // The message is reused from the successful parse above, so body_size 0 shows the refusal
  // cleared the 64 MiB body rather than keeping it.
  EXPECT_EQ(msg.body_size(), 0) << "a refused input must not leave the earlier content";

  // The size alone decides: the data is never touched.
  EXPECT_FALSE(ParsePeerMessage(nullptr, kMaxPeerMessageBytes + 1, &msg, &error));
  // The pointer-and-size overload reports with the same text, so a null pointer with an oversize
  // count is turned away before any read.
  EXPECT_EQ(error, "message of 67108865 bytes exceeds the limit of 67108864 bytes");
}

TEST(PbMessageParse, FailuresLeaveTheMessageClearedWithTheirReason) {
  struct Case {
    const char* what;
    const char* hex;
    const char* error;
  };
  // 08 00 sets result (field 1) to 0, 2a 00 is an empty room_info (field 5) and 4a 00 an empty
  // user_info (field 9); missing fields are named by path and joined by comma and space. 32 05 61
  // 62 declares 5 bytes for field 6 but only 2 follow, and a 00 tag byte ends the parse as
  // malformed.
  const Case kCases[] = {
      {"missing result", "", "result"},
      {"room without its id", "08 00 2a 00", "room_info.roomid"},
      {"user without its id, room without its id", "08 00 2a 00 4a 00",
       "room_info.roomid, user_info.user_id"},
      {"cut off inside a field", "08 00 32 05 61 62",
       "malformed or truncated roomauth_protos.RoomAuthRsp (6 bytes)"},
      {"ended early by a zero tag", "08 00 00 32 00",
       "malformed or truncated roomauth_protos.RoomAuthRsp (5 bytes)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    roomauth_protos::RoomAuthRsp msg;
    // Set first so that ByteSizeLong of 0 proves the failing parse cleared the earlier content.
    msg.set_sig_info("left over from an earlier reply");
    std::string error;
    EXPECT_FALSE(ParsePeerMessage(Unhex(c.hex), &msg, &error));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(msg.ByteSizeLong(), 0u) << msg.ShortDebugString();
  }
}

TEST(PbMessageParse, SuccessReplacesEarlierContentAndKeepsUnknownFields) {
  roomauth_protos::RoomAuthRsp msg;
  msg.set_sig_info("left over from an earlier reply");
  msg.add_groupsvr_port_list(1);
  // Bytes: result 0, unknown field 3 = 7, and field 8 as a packed run of 0x50 and 0x51; a null
  // error pointer is accepted.
  ASSERT_TRUE(ParsePeerMessage(Unhex("08 00 18 07 42 02 50 51"), &msg, nullptr));
  EXPECT_FALSE(msg.has_sig_info());
  // Two entries, not three, shows the earlier port 1 was dropped by the parse rather than merged.
  ASSERT_EQ(msg.groupsvr_port_list_size(), 2);
  EXPECT_EQ(msg.groupsvr_port_list(0), 0x50u);
  // Reserializing writes field 8 unpacked (40 50 40 51) and appends the kept unknown field 18 07
  // after the known ones.
  EXPECT_EQ(Hex(msg.SerializeAsString()), "08 00 40 50 40 51 18 07");

}

TEST(PbMessageParse, NoBytesIsAnEmptyMessage) {
  groupsvr_protos::BroadcastReq msg;
  msg.add_body("earlier");
  std::string error = "untouched";
  // Zero bytes from a null pointer is a valid empty message: it succeeds, clears the earlier body
  // and leaves error untouched.
  EXPECT_TRUE(ParsePeerMessage(nullptr, 0, &msg, &error));
  EXPECT_EQ(error, "untouched");
  EXPECT_EQ(msg.body_size(), 0);
}

TEST(PbMessageParse, NullDataWithASizeIsRefused) {
  groupsvr_protos::BroadcastReq msg;
  std::string error;
  // A null pointer is accepted only together with a zero size.
  EXPECT_FALSE(ParsePeerMessage(nullptr, 3, &msg, &error));
  EXPECT_EQ(error, "no data for a message of 3 bytes");
}

// The return value says whether the input was read whole; fields before a cut stay set, including
// those inside a partly read submessage.
TEST(PbMessageReadLeniently, KeepsWhatWasReadAndChecksNoRequiredField) {
  // What a field cut short at the end holds is the runtime's business; the
  // fields before the cut are kept.
  struct Case {
    const char* what;
    const char* hex;
    bool whole;
    int result;  // -1: not read
    const char* roomId;
  };
  // In 2a 02 08 09 the room_info holds roomid 9 with no result, which still reads whole because
  // required fields are not checked; 40 ff ends mid-varint after roomid 10 (08 0a).
  const Case kCases[] = {
      {"complete", "08 05", true, 5, ""},
      {"result left out", "2a 02 08 09", true, -1, "9"},
      {"room without its id", "08 00 2a 00", true, 0, ""},
      {"cut off inside a field", "08 03 2a 02 08 09 32 05 61 62", false, 3, "9"},
      {"cut off inside a number", "08 04 2a 02 08 0a 40 ff", false, 4, "10"},
      {"ended early by a zero tag", "08 06 00 32 00", false, 6, ""},
      {"not a message at all", "ff ff ff", false, -1, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    roomauth_protos::RoomAuthRsp msg;
    msg.set_sig_info("left over from an earlier reply");
    EXPECT_EQ(vornic::pb::ReadPeerMessageLeniently(Unhex(c.hex), &msg), c.whole);
    EXPECT_EQ(msg.has_result() ? static_cast<int>(msg.result()) : -1, c.result);
    EXPECT_EQ(msg.room_info().has_roomid() ? std::to_string(msg.room_info().roomid()) : "", c.roomId);
    // Compared by inequality because a field cut short may hold anything except the earlier text.
    EXPECT_NE(msg.sig_info(), "left over from an earlier reply") << "the earlier content is cleared";
  }
  // Over the limit nothing is read, whatever the bytes.
  groupsvr_protos::BroadcastReq big;
  big.add_body("earlier");
  // The same size rule applies as in ParsePeerMessage: over the limit it returns false and still
  // clears the target.
  EXPECT_FALSE(vornic::pb::ReadPeerMessageLeniently(nullptr, kMaxPeerMessageBytes + 1, &big));
  EXPECT_EQ(big.body_size(), 0);
}

TEST(PbMessageSerialize, IncompleteMessageIsReportedNotAborted) {
  groupsvr_protos::HelloReq hello;
  hello.set_room_id(1);
  hello.set_user_id("42");
  std::string out = "stale";
  std::string error;
  // Only room_id and user_id are set, so the other five required fields are named, and out, which
  // held stale, is emptied.
  EXPECT_FALSE(SerializeMessage(hello, &out, &error));
  EXPECT_EQ(error, "subroom_id, client_type, flow_id, srctype, cur_time");
  EXPECT_EQ(out, "");

  roomauth_protos::RoomAuthRsp rsp;
  rsp.set_result(0);
  // mutable_room_info creates an empty room_info whose required roomid is missing, so a gap inside
  // a submessage also fails; a null error pointer is allowed.
  rsp.mutable_room_info();
  EXPECT_FALSE(SerializeMessage(rsp, &out, nullptr));
}

TEST(PbMessageSerialize, CompleteMessageIsEncoded) {
  broadcastmsg_protos::BroadcastMsg msg;
  msg.set_broadcast_type(200);
  msg.set_body("ab");
  std::string out;
  std::string error;
  ASSERT_TRUE(SerializeMessage(msg, &out, &error)) << error;
  // 08 c8 01 is field 1 as varint 200 (0x48 with continuation, then 1 times 128); 12 02 61 62 is
  // field 2, the text ab.
  EXPECT_EQ(Hex(out), "08 c8 01 12 02 61 62");
}

}  // namespace
