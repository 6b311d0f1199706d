// Decoding of the room's broadcast envelope (785/4 on the room channel): a
// groupsvr_protos.BroadcastReq whose repeated `body` holds encoded
// broadcastmsg_protos.BroadcastMsg elements, each naming its type and
// carrying the encoded notice of that type.
//
// Guarantees:
// - Works on bytes alone: no channel, no timer, no observer list; it only
//   calls the visitor and writes assertion lines to the logs.
// - Only an envelope that does not parse is refused, with the
//   "解析PB包失败： %s" assertion, before any of its elements is handed on. Its elements are handed to the visitor in
//   envelope order, each with whatever fields it carries: an element or
//   notice that lacks a required field, or is cut short or malformed, is read
//   as far as it goes and used, absent fields taking their defaults, without
//   an assertion (a chat whose sender left out a field still reaches the
//   host). An element whose type reads as other than 200, 201 or 203 is
//   skipped silently.
// - Texts are UTF-8 on the wire (malformed sequences become U+FFFD) and are
//   cut to 259 UTF-16 units without splitting a surrogate pair; the record's
//   arrays are always terminated.
// - A sender id that is not plain decimal digits, or that does not fit in
//   64 bits, reads as 0.
// - Reads only within the given bytes; any input is safe.
//
// Not guaranteed: nothing is kept between calls, so the largest free-gift
// popularity is the caller's business. One thread per call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "uzo/UzoString.h"
#include "vornic/Records.h"

namespace vornic {
namespace chat {

// Broadcast types read by the library.
constexpr uint32_t kBroadcastPublicWord = 200;  // public chat
constexpr uint32_t kBroadcastFreeGift = 201;    // free gift with the room's popularity
constexpr uint32_t kBroadcastChargeGift = 203;  // paid gift

// Longest text kept in a chat record's arrays, in UTF-16 units.
constexpr size_t kMaxChatTextUnits = 259;

class IRoomBroadcastVisitor {
 public:
  // The record is valid only during the call.
  virtual void OnPublicWord(const ChatMsgRecord& record) = 0;
  virtual void OnFreeGift(uint32_t popularity) = 0;
  // The texts are valid only during the call.
  virtual void OnChargeGift(const CUzoStringW& userName, const CUzoStringW& giftName, uint32_t count) = 0;

 protected:
  ~IRoomBroadcastVisitor() = default;
};

// Checks the envelope data[0, size) whole, before any of its elements is
// handed on: false, with the parse-failure assertion logged, when it does
// not parse. A wire-format scan decides, keeping no element, so the check
// costs no more than one pass over the bytes; it takes exactly what the
// protobuf runtime takes (the fuzz target compares the two). Should the
// runtime ever take what the scan refused, *canonical receives the runtime's
// encoding of it, to be walked in place of the bytes given.
bool CheckRoomBroadcast(const void* data, size_t size, std::optional<std::string>* canonical);

// Decodes the envelope data[0, size) and hands each element it can read to
// the visitor. False, with the parse-failure assertion logged and nothing
// delivered, when the envelope itself does not parse.
bool DecodeRoomBroadcast(const void* data, size_t size, IRoomBroadcastVisitor* visitor);

// Where DecodeRoomBroadcastPart stopped.
struct DecodedPart {
  size_t to = 0;        // just after the last element handled; size once all were
  size_t elements = 0;  // the elements of `body` handled, of every type
};

// Walks an envelope that CheckRoomBroadcast took, a bounded part at a time:
// from `from` (0, or a `to` that an earlier call gave for the same bytes) it
// hands the elements to the visitor in order, as DecodeRoomBroadcast does,
// and stops once maxElements (at least 1) were handled or, after an element,
// once stop (when given) says so. So the calls of one envelope deliver
// together exactly what DecodeRoomBroadcast delivers at once.
void DecodeRoomBroadcastPart(const void* data, size_t size, size_t from, size_t maxElements,
                             const std::function<bool()>& stop, IRoomBroadcastVisitor* visitor, DecodedPart* out);

// The sender id of a chat notice: its decimal text, or 0 (see above).
uint64_t ParseDecimalUserId(const std::string& bytes);

// Copies text into a record's array: at most kMaxChatTextUnits units, one
// fewer when the cut would fall between the two halves of a surrogate pair,
// then zeros to the end of the array.
void CopyCutText(const std::u16string& text, char16_t (&to)[kMaxChatTextUnits + 1]);

}  // namespace chat
}  // namespace vornic
