// In-process server side of libLiveDataChnl.so, for tests and for a host that
// embeds a server.
//
// While a responder is set (LiveDataChnl_SetResponder), both channels carry
// their requests to it instead of to a TCP server. For each request the
// responder gives one Answer: a reply (at once or after a delay on the message
// queue's clock), a refusal (the channel's Send returns 0 and nothing is ever
// called back), or silence (the request ends in a time-out); any answer may
// also carry broadcasts, which go out with the reply (at once for a refusal or
// silence). The same Answer drives the fake live server over TCP, where a
// refusal becomes a "refused" frame and ends the request with an immediate
// time-out, since by then Send has long returned.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#define LIVEDATACHNL_API __attribute__((visibility("default")))

namespace livedatachnl {

enum Channel : uint8_t { kRoomChannel = 0, kProxyChannel = 1 };

// A request has this long to be answered, on the clock of the requester's
// message queue (the virtual clock in tests).
constexpr uint32_t kRequestTimeoutMs = 15000;

struct Request {
  uint8_t channel = kRoomChannel;
  uint16_t command = 0;
  uint8_t subCommand = 0;
  std::string body;  // the serialised message
};

struct Broadcast {
  uint8_t channel = kRoomChannel;
  uint16_t command = 0;
  uint8_t subCommand = 0;
  std::string body;
};

struct Answer {
  enum Kind : uint8_t { kReply, kRefuse, kSilence };

  Kind kind = kSilence;
  std::string body;     // the reply's body
  uint32_t delayMs = 0;  // a reply comes this long after the request
  std::vector<Broadcast> broadcasts;

  static Answer Reply(std::string body) {
    Answer a;
    a.kind = kReply;
    a.body = std::move(body);
    return a;
  }
  static Answer DelayedReply(uint32_t delayMs, std::string body) {
    Answer a = Reply(std::move(body));
    a.delayMs = delayMs;
    return a;
  }
  static Answer Refuse() {
    Answer a;
    a.kind = kRefuse;
    return a;
  }
  static Answer Silence() { return Answer(); }

  // Adds a broadcast that goes out with this answer, after the reply.
  Answer& AndBroadcast(uint8_t channel, uint16_t command, uint8_t subCommand, std::string body) {
    broadcasts.push_back(Broadcast{channel, command, subCommand, std::move(body)});
    return *this;
  }
};

class IResponder {
 public:
  // Called on the sending thread, inside the channel's Send, without any lock
  // of the library held. It must not call the channels or
  // LiveDataChnl_SetResponder; it may call LiveDataChnl_Broadcast.
  virtual Answer OnRequest(const Request& request) = 0;

 protected:
  ~IResponder() = default;
};

}  // namespace livedatachnl

extern "C" {

// Sets the in-process responder; null returns both channels to TCP. The
// requests that the previous responder had accepted and not yet answered end
// in time-outs, as they would when a connection drops. The responder must
// stay alive until it has been replaced and no Send is running.
LIVEDATACHNL_API void LiveDataChnl_SetResponder(livedatachnl::IResponder* responder);

// An unsolicited broadcast from the in-process server: delivered to every
// sink added for the command when the command and sub-command were
// registered with AddBrdcstCmd. Returns the number of sinks it was queued for
// (a sink whose thread's inbox is full does not get it, livedatachnl/InboxLimits.h).
LIVEDATACHNL_API int LiveDataChnl_Broadcast(uint8_t channel, uint16_t command, uint8_t subCommand,
                                            const void* body, uint32_t size);

}  // extern "C"
