// A fault of the live servers for tests of the clients: every request is
// answered at once with bytes that no reply of the live servers parses, on
// both data channels and on the HTTP share service.
//
// Guarantees: GarbageLiveServer answers every request, whatever its command,
// with GarbageReplyBody() in a well-formed reply frame (only the body is
// wrong), and runs none of the handlers added to it. GarbageHttpReply() is a
// 200 reply whose body holds neither JSON nor a brace.
//
// Not guaranteed: nothing is recorded; the requests are not looked at.
#pragma once

#include <string>

#include "fakelive/FakeLiveServer.h"
#include "fakelive/HttpShareService.h"

namespace fakelive {

// Starts with a field tag of wire type 7, which no Protocol Buffers message
// accepts, so a parse fails at the first byte.
std::string GarbageReplyBody();

// The HTTP share service's reply in the same fault.
HttpShareService::Reply GarbageHttpReply();

class GarbageLiveServer : public FakeLiveServer {
 public:
  Answer OnRequest(const Request& request) override;
};

}  // namespace fakelive
