// The login web service's batch share, served over HTTP on 127.0.0.1 with
// cpp-httplib: GET "/brisp_live_batchshare" with the query clientuin,
// clientkey, keyindex, type, game_id, room_id and hero answers JSON
//   {"code":0,"msg":"ok","<type>":{"code":0,"msg":"ok"[,"skey":"..."]}}
// for the types "mibble" (with a fresh messenger key per share), "vessby"
// and "tarnlet", and {"code":0,"msg":"ok"} for any other type. Every request
// is recorded with its decoded query and its Referer header.
//
// Failure injection (SetReply, QueueReply) applies to the requests that
// follow: an
// error code, a raw body instead of the JSON (not JSON, or oversized), an
// HTTP status, a delay, or no reply at all until Stop.
//
// Requests are served on the server's threads; every member locks.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fakelive {

class HttpShareService {
 public:
  static constexpr char kPath[] = "/brisp_live_batchshare";

  struct Reply {
    int status = 200;
    int code = 0;               // the top-level "code"
    std::string msg = "ok";     // the top-level "msg"
    bool useRawBody = false;    // send rawBody as it is instead of the JSON
    std::string rawBody;
    uint32_t delayMs = 0;       // real time before the answer
    bool noReply = false;       // hold the request until Stop
  };

  struct Received {
    std::string target;                         // path and query as sent
    std::map<std::string, std::string> query;  // decoded
    bool hasReferer = false;
    std::string referer;
  };

  HttpShareService();
  ~HttpShareService();
  HttpShareService(const HttpShareService&) = delete;
  HttpShareService& operator=(const HttpShareService&) = delete;

  // Listens on 127.0.0.1 (port 0: an ephemeral one) and serves on threads
  // of its own. False when it cannot listen.
  bool Start(uint16_t port = 0);
  // Releases held requests, closes the server and joins its threads.
  void Stop();
  uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>".
  std::string BaseUrl() const;

  // The reply of every later request that has no queued one.
  void SetReply(const Reply& reply);
  // The reply of one later request: queued replies are used in order, one
  // per request, before the one of SetReply.
  void QueueReply(const Reply& reply);
  std::vector<Received> Requests() const;
  // The messenger keys handed out, in order.
  std::vector<std::string> IssuedKeys() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  uint16_t port_ = 0;
};

}  // namespace fakelive
