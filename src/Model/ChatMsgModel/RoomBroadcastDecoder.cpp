#include "Model/ChatMsgModel/RoomBroadcastDecoder.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

#include <cstdint>
#include <cstring>

#include "Protocol/PbMessage.h"
#include "Util/LogHelper.h"
#include "WordDefine.pb.h"
#include "broadcastmsg.pb.h"
#include "chatservice.pb.h"
#include "groupsvr.pb.h"
#include "newgift.pb.h"
#include "uzo/Convert.h"
#include "uzo/UzoLog.h"

namespace vornic {
namespace chat {
namespace {

// Parses bytes into msg; on failure raises the parse-failure assertion with
// the parser's reason.
bool Parse(const void* data, size_t size, google::protobuf::MessageLite* msg) {
  std::string error;
  if (vornic::pb::ParsePeerMessage(data, size, msg, &error)) return true;
  CUzoStringW text;
  text.Format(u"解析PB包失败： %s", Util::Convert::Utf8ToWS(error.c_str()));
  UzoAssert(text, VORNIC_FILE_W, __LINE__);
  return false;
}

// Reads an inner message with whatever fields it carries: a notice whose
// sender left out a field, or that is cut short, is still used (absent
// fields read as their defaults).
void ReadLeniently(const std::string& bytes, google::protobuf::MessageLite* msg) {
  vornic::pb::ReadPeerMessageLeniently(bytes, msg);
}

CUzoStringW FromUtf8(const std::string& bytes) {
  return Util::Convert::Utf8ToWS(bytes.data(), static_cast<int>(bytes.size()));
}

// A public chat notice, with whatever fields it and its message carry.
void DecodePublicWord(const std::string& bytes, ChatMsgRecord* record) {
  chatservice_protos::PublicChatBroadcastMsg notice;
  ReadLeniently(bytes, &notice);
  worddefine_protos::MsgInfo info;
  ReadLeniently(notice.msg(), &info);
  std::memset(static_cast<void*>(record), 0, sizeof *record);
  record->userId = ParseDecimalUserId(notice.user_id());
  record->accountType = notice.account_type();
  record->roomId = notice.roomid();
  record->gender = notice.gender();
  record->clientType = notice.clienttype();
  CopyCutText(FromUtf8(notice.nick()).str(), record->nick);
  CopyCutText(FromUtf8(info.newmsgbody().text().str()).str(), record->text);
}

// The wire-format check of an envelope, without keeping its elements: the
// rules of the protobuf runtime's parser (3.21), so that it refuses what
// ParsePartialFromArray refuses. A tag is a varint of at most 5 bytes (the
// bits beyond 32 dropped), a length one of at most 5 bytes below 2^31, a
// varint value one of at most 10 bytes; field number 0, wire types 6 and 7
// and an end-group tag outside its group are refused; groups nest at most
// kMaxGroupDepth deep and end with the tag of their own field.
constexpr int kMaxGroupDepth = 100;

// Reads a varint of at most maxBytes bytes, keeping the low 64 bits.
bool ReadVarint(const uint8_t** p, const uint8_t* end, int maxBytes, uint64_t* value) {
  uint64_t v = 0;
  for (int i = 0; i < maxBytes; ++i) {
    if (*p == end) return false;
    const uint8_t byte = *(*p)++;
    if (i < 10) v |= static_cast<uint64_t>(byte & 0x7F) << (7 * i);
    if (byte < 0x80) {
      *value = v;
      return true;
    }
  }
  return false;
}

// Checks the fields from p up to end (top level, group 0) or up to the end
// tag of the group that started with groupTag.
bool WellFormedFields(const uint8_t** p, const uint8_t* end, uint32_t groupTag, int depth) {
  while (*p != end) {
    uint64_t wide = 0;
    if (!ReadVarint(p, end, 5, &wide)) return false;
    const uint32_t tag = static_cast<uint32_t>(wide);
    if (tag == 0) return false;
    const uint32_t wireType = tag & 7;
    if (wireType == 4) return groupTag != 0 && tag == groupTag + 1;  // the group's end
    if ((tag >> 3) == 0) return false;
    uint64_t v = 0;
    switch (wireType) {
      case 0:
        if (!ReadVarint(p, end, 10, &v)) return false;
        break;
      case 1:
        if (end - *p < 8) return false;
        *p += 8;
        break;
      case 5:
        if (end - *p < 4) return false;
        *p += 4;
        break;
      case 2: {
        const uint8_t* start = *p;
        if (!ReadVarint(p, end, 5, &v)) return false;
        if (*p - start == 5 && start[4] >= 8) return false;  // 2 GiB or more
        if (v > static_cast<uint64_t>(end - *p)) return false;
        *p += v;
        break;
      }
      case 3:
        if (depth >= kMaxGroupDepth) return false;
        if (!WellFormedFields(p, end, tag, depth + 1)) return false;
        break;
      default:
        return false;  // 6, 7
    }
  }
  return groupTag == 0;  // a group must end before the bytes do
}

// True when the envelope parses; it is then walked element by element.
bool EnvelopeIsWellFormed(const void* data, size_t size) {
  if (size > vornic::pb::kMaxPeerMessageBytes || (data == nullptr && size != 0)) return false;
  const auto* p = static_cast<const uint8_t*>(data);
  return WellFormedFields(&p, p + size, 0, 0);
}

// One element of the envelope: an encoded BroadcastMsg, read leniently and
// handed on by its type.
void DecodeElement(const std::string& element, IRoomBroadcastVisitor* visitor) {
  broadcastmsg_protos::BroadcastMsg msg;
  ReadLeniently(element, &msg);
  switch (msg.broadcast_type()) {
    case kBroadcastPublicWord: {
      ChatMsgRecord record;
      DecodePublicWord(msg.body(), &record);
      visitor->OnPublicWord(record);
      break;
    }
    case kBroadcastFreeGift: {
      brisp::newgift::GiveFreeGiftInfo gift;
      ReadLeniently(msg.body(), &gift);
      visitor->OnFreeGift(gift.popularity());
      break;
    }
    case kBroadcastChargeGift: {
      brisp::newgift::GivePayGiftInfo gift;
      ReadLeniently(msg.body(), &gift);
      visitor->OnChargeGift(FromUtf8(gift.user_name()), FromUtf8(gift.gift_name()), gift.gift_num());
      break;
    }
    default:
      break;  // a type the library does not follow
  }
}

}  // namespace

uint64_t ParseDecimalUserId(const std::string& bytes) {
  if (bytes.empty()) return 0;
  uint64_t value = 0;
  for (char c : bytes) {
    if (c < '0' || c > '9') return 0;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return 0;  // beyond 64 bits
    value = value * 10 + digit;
  }
  return value;
}

void CopyCutText(const std::u16string& text, char16_t (&to)[kMaxChatTextUnits + 1]) {
  vornic::detail::CopyText(to, kMaxChatTextUnits + 1, text.data(), text.size());
}

bool CheckRoomBroadcast(const void* data, size_t size, std::optional<std::string>* canonical) {
  canonical->reset();
  if (EnvelopeIsWellFormed(data, size)) return true;
  // The parser's own verdict and reason for the assertion.
  groupsvr_protos::BroadcastReq envelope;
  if (!Parse(data, size, &envelope)) return false;
  *canonical = envelope.SerializeAsString();
  return true;
}

bool DecodeRoomBroadcast(const void* data, size_t size, IRoomBroadcastVisitor* visitor) {
  std::optional<std::string> canonical;
  if (!CheckRoomBroadcast(data, size, &canonical)) return false;
  if (canonical) {
    data = canonical->data();
    size = canonical->size();
  }
  DecodedPart part;
  DecodeRoomBroadcastPart(data, size, 0, SIZE_MAX, nullptr, visitor, &part);
  return true;
}

void DecodeRoomBroadcastPart(const void* data, size_t size, size_t from, size_t maxElements,
                             const std::function<bool()>& stop, IRoomBroadcastVisitor* visitor, DecodedPart* out) {
  *out = DecodedPart();
  out->to = size;
  if (from >= size) return;
  // The checked envelope is read again field by field, each element as it
  // comes, so that a part costs only what it delivers.
  using google::protobuf::internal::WireFormatLite;
  const auto* bytes = static_cast<const uint8_t*>(data) + from;
  google::protobuf::io::CodedInputStream in(bytes, static_cast<int>(size - from));
  std::string element;
  while (in.CurrentPosition() < static_cast<int>(size - from)) {
    const uint32_t tag = in.ReadTag();
    if (tag == 0) break;  // not after the check
    if (tag != WireFormatLite::MakeTag(groupsvr_protos::BroadcastReq::kBodyFieldNumber,
                                       WireFormatLite::WIRETYPE_LENGTH_DELIMITED)) {
      if (!WireFormatLite::SkipField(&in, tag)) break;
      continue;
    }
    if (!in.ReadString(&element, [&] {
          uint32_t length = 0;
          return in.ReadVarint32(&length) ? static_cast<int>(length) : -1;
        }())) {
      break;
    }
    DecodeElement(element, visitor);
    ++out->elements;
    if (out->elements >= maxElements || (stop && stop())) {
      out->to = from + static_cast<size_t>(in.CurrentPosition());
      return;
    }
  }
  out->to = size;
}

}  // namespace chat
}  // namespace vornic
