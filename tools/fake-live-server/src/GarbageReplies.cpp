/*
 * Supplies one fixed unreadable body that GarbageHttpReply sends raw over HTTP and
 * GarbageLiveServer returns for every request.
 */
#include "fakelive/GarbageReplies.h"

namespace fakelive {

std::string GarbageReplyBody() { return std::string("\x0f\xff\xff not a reply \x07\x00", 18); }

HttpShareService::Reply GarbageHttpReply() {
  HttpShareService::Reply reply;
  reply.useRawBody = true;
  reply.rawBody = GarbageReplyBody();
  return reply;
}

Answer GarbageLiveServer::OnRequest(const Request& /*request*/) { return Answer::Reply(GarbageReplyBody()); }

}  // namespace fakelive
