#include "fakelive/HttpShareService.h"

#include <httplib.h>
#include <json/json.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <random>
#include <thread>

#include "fakelive/HttpListen.h"
#include "win32/ThreadSafety.h"

namespace fakelive {

struct HttpShareService::State {
  httplib::Server server;
  std::thread thread;
  mutable vornic::Mutex lock;
  std::condition_variable released;
  bool stopping VORNIC_GUARDED_BY(lock) = false;
  Reply reply VORNIC_GUARDED_BY(lock);
  std::deque<Reply> queued VORNIC_GUARDED_BY(lock);
  std::vector<Received> requests VORNIC_GUARDED_BY(lock);
  std::vector<std::string> keys VORNIC_GUARDED_BY(lock);
  // Seeded from random_device, so keys differ between runs, and it is used only inside
  // NewKeyLocked under the lock.
  std::mt19937_64 random{std::random_device{}()};

  // A fresh messenger key, with characters that need encoding in a URL.
  std::string NewKeyLocked() VORNIC_REQUIRES(lock) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=&%";
    // A key is "k", its 1-based issue number and a dash, then 16 random characters, so the third
    // key begins "k3-".
    std::string key = "k" + std::to_string(keys.size() + 1) + "-";
    // Subtracting one leaves out the terminating NUL, so it is never picked.
    for (int i = 0; i < 16; ++i) key += kAlphabet[random() % (sizeof kAlphabet - 1)];
    keys.push_back(key);
    return key;
  }

  void Serve(const httplib::Request& req, httplib::Response& res) {
    Reply r;
    std::string key;
    {
      vornic::UniqueLock hold(lock);
      Received rec;
      rec.target = req.target;
      // For a repeated query parameter, rec.query keeps only one value.
      for (const auto& p : req.params) rec.query[p.first] = p.second;
      rec.hasReferer = req.has_header("Referer");
      if (rec.hasReferer) rec.referer = req.get_header_value("Referer");
      // The request is recorded before any reply is chosen, so held and delayed answers still show
      // up in Requests.
      requests.push_back(rec);
      if (queued.empty()) {
        r = reply;
      } else {
        r = queued.front();
        queued.pop_front();
      }
      if (r.noReply) {
        while (!stopping) released.wait(hold.Native());
        res.status = 503;
        return;
      }
      const auto type = rec.query.find("type");
      // A key is handed out only with a successful answer that carries it.
      if (r.code == 0 && r.status == 200 && !r.useRawBody && type != rec.query.end() && type->second == "mibble") {
        key = NewKeyLocked();
      }
    }
    // The delay waits in a fresh lock scope and ends early once Stop sets stopping. The loop
    // repeats only on wakeups that come before the deadline.
    if (r.delayMs != 0) {
      vornic::UniqueLock hold(lock);
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(r.delayMs);
      while (!stopping && released.wait_until(hold.Native(), until) == std::cv_status::no_timeout) {
      }
    }
    res.status = r.status;
    if (r.useRawBody) {
      // A raw body is sent as it is, and code and msg are ignored.
      res.set_content(r.rawBody, "application/json");
      return;
    }
    Json::Value root(Json::objectValue);
    root["code"] = r.code;
    root["msg"] = r.msg;
    const std::string type = req.has_param("type") ? req.get_param_value("type") : std::string();
    // Only these three type values get a nested object. For "mibble" it carries the key issued
    // above, which stays empty when status was not 200.
    if (r.code == 0 && (type == "mibble" || type == "vessby" || type == "tarnlet")) {
      Json::Value target(Json::objectValue);
      target["code"] = 0;
      target["msg"] = "ok";
      if (type == "mibble") target["skey"] = key;
      root[type] = target;
    }
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    res.set_content(Json::writeString(writer, root), "application/json");
  }
};

HttpShareService::HttpShareService() : state_(std::make_unique<State>()) {}

HttpShareService::~HttpShareService() { Stop(); }

bool HttpShareService::Start(uint16_t port) {
  // A second Start while the thread runs returns false.
  if (state_->thread.joinable()) return false;
  State* s = state_.get();
  s->server.Get(kPath, [s](const httplib::Request& req, httplib::Response& res) { s->Serve(req, res); });
  // One request per connection, so that stopping never waits for an idle
  // kept-alive connection.
  s->server.set_keep_alive_max_count(1);
  // Port 0 asks for any free port. bind_to_any_port returns the chosen port or a negative value,
  // and a fixed-port bind failure maps to -1.
  int bound = port == 0 ? s->server.bind_to_any_port("127.0.0.1")
                        : (s->server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound <= 0) return false;
  port_ = static_cast<uint16_t>(bound);
  // Returns once the loop runs, so that a Stop right after Start is not lost.
  s->thread = ListenAfterBind(s->server);
  return true;
}

// stopping is set and the waiters woken before server.stop, so held and delayed handlers return
// and the join can finish.
void HttpShareService::Stop() {
  {
    vornic::MutexLock hold(state_->lock);
    state_->stopping = true;
    state_->released.notify_all();
  }
  // Without a running thread, Stop only marks stopping.
  if (!state_->thread.joinable()) return;
  state_->server.stop();
  state_->thread.join();
}

std::string HttpShareService::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

void HttpShareService::SetReply(const Reply& reply) {
  vornic::MutexLock hold(state_->lock);
  state_->reply = reply;
}

void HttpShareService::QueueReply(const Reply& reply) {
  vornic::MutexLock hold(state_->lock);
  state_->queued.push_back(reply);
}

std::vector<HttpShareService::Received> HttpShareService::Requests() const {
  vornic::MutexLock hold(state_->lock);
  return state_->requests;
}

std::vector<std::string> HttpShareService::IssuedKeys() const {
  vornic::MutexLock hold(state_->lock);
  return state_->keys;
}

}  // namespace fakelive
