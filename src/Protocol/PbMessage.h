// Parsing of protobuf messages received from a peer, and serialising of
// messages we send, with every failure reported as a return value.
//
// ParsePeerMessage guarantees:
//  - input larger than kMaxPeerMessageBytes is refused before any byte of it
//    is read;
//  - the message is cleared first, so nothing of an earlier content survives;
//  - the whole input must be consumed: input cut off inside a field, or ended
//    early by a zero or end-group tag, is refused;
//  - every required field must be present, recursively;
//  - on failure the message is left cleared and *error says why: the
//    runtime's list of missing required fields (e.g. "room_info.roomid",
//    "inf_svr[1].idc", "broadcast_type, body"), or a reason of our own for
//    input that is too large or malformed.
// Unknown fields and undeclared enumeration numbers are not failures: they
// are kept among the message's unknown fields.
//
// ReadPeerMessageLeniently is for messages that are used with whatever
// fields they carry: the message is cleared first and then holds every field
// read before the input ended or turned malformed (a text cut short may be
// kept with its value incomplete); required fields are not checked. Input larger than kMaxPeerMessageBytes is not read at all.
//
// SerializeMessage never aborts on an incomplete message (the runtime's own
// serialising checks it fatally in debug builds); it reports the missing
// fields instead.
#pragma once

#include <cstddef>
#include <string>

namespace google {
namespace protobuf {
class MessageLite;
}  // namespace protobuf
}  // namespace google

namespace vornic {
namespace pb {

// The protobuf runtime's default total-bytes limit (64 MiB).
constexpr size_t kMaxPeerMessageBytes = size_t{64} << 20;

// Parses data[0, size) into *msg. error may be null.
bool ParsePeerMessage(const void* data, size_t size, google::protobuf::MessageLite* msg,
                      std::string* error);
bool ParsePeerMessage(const std::string& bytes, google::protobuf::MessageLite* msg,
                      std::string* error);

// Reads data[0, size) into *msg as far as it parses (see above). True when
// the whole input was read; either way *msg holds what was read.
bool ReadPeerMessageLeniently(const void* data, size_t size, google::protobuf::MessageLite* msg);
bool ReadPeerMessageLeniently(const std::string& bytes, google::protobuf::MessageLite* msg);

// Replaces *out with the encoding of msg. On failure *out is left empty and
// *error (may be null) holds the missing required fields, as the runtime
// lists them, or the reason.
bool SerializeMessage(const google::protobuf::MessageLite& msg, std::string* out,
                      std::string* error);

}  // namespace pb
}  // namespace vornic
