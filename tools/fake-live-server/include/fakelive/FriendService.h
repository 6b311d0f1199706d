// The friend service of the fake live server: answers the paged requests of
// command 1107 on the proxy channel (3: messenger groups, 4: friend folders,
// 5: friends) from a fixture, which a test builds or a JSON file gives.
//
// What it guarantees:
// - Pages are cut as a real server cuts them: from the request's idx, at
//   most num entries and never more than kMaxPage (num 0 or absent asks for
//   kMaxPage); an idx at or past the end gives an empty page. Each page
//   carries the total the fixture announces (by default the list's size)
//   and the requester's uin. Folders come in one reply, unpaged.
// - A request whose body does not parse into its message (a required field
//   missing) is answered with result kResultBadRequest and no entries.
// - Failures can be injected per sub-command: the next requests of that
//   sub-command take the queued failures in order, one each, instead of
//   their answer.
// - The service may be used from any thread (the TCP server runs handlers on
//   its own); the handlers it installs keep its state alive, so the service
//   object may go before the server does.
//
// Not guaranteed: the login fields are not checked; the fixture is served
// as given (duplicate ids, unknown folders and all).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fakelive/FakeLiveServer.h"
#include "win32/ThreadSafety.h"

namespace fakelive {

struct FriendFolder {
  uint32_t id = 0;
  std::string name;  // UTF-8
};

struct FriendEntry {
  uint32_t uin = 0;
  std::string name;  // UTF-8
  uint32_t folder = 0;
};

struct MessengerGroup {
  uint32_t code = 0;
  uint32_t groupUin = 0;
  std::string name;  // UTF-8
};

struct FriendFixture {
  std::vector<FriendFolder> folders;
  std::vector<FriendEntry> friends;
  std::vector<MessengerGroup> groups;
  // The totals the pages announce; unset: the list's size. A total above
  // the list's size makes the pages past its end come back empty.
  std::optional<uint32_t> friendTotal;
  std::optional<uint32_t> groupTotal;
};

// Reads a fixture from JSON text of this shape (every member optional):
//   {"folders": [{"id": 1, "name": "..."}],
//    "friends": [{"uin": 10001, "name": "...", "folder": 1}],
//    "groups":  [{"code": 5001, "uin": 7001, "name": "..."}],
//    "friendTotal": 120, "groupTotal": 3}
// Numbers are unsigned 32-bit integers and names strings; an unknown member
// or a value of another type fails the read with a reason in *error, and
// leaves *out unchanged.
bool ParseFriendFixture(const std::string& json, FriendFixture* out, std::string* error);
// The same, from a file.
bool LoadFriendFixture(const std::string& path, FriendFixture* out, std::string* error);

class FriendService {
 public:
  static constexpr uint32_t kMaxPage = 50;
  static constexpr uint32_t kResultBadRequest = 1;

  struct Failure {
    enum Kind : uint8_t {
      kResult,   // a reply with this result code and nothing else
      kRefuse,   // the channel refuses the request
      kSilence,  // no answer: the request times out
      kGarbage,  // a reply body that is no message of the service
    };
    Kind kind = kSilence;
    uint32_t result = 0;

    static Failure Result(uint32_t code) { return Failure{kResult, code}; }
    static Failure Refuse() { return Failure{kRefuse, 0}; }
    static Failure Silence() { return Failure{kSilence, 0}; }
    static Failure Garbage() { return Failure{kGarbage, 0}; }
  };

  explicit FriendService(FriendFixture fixture = FriendFixture());

  // Replaces the fixture for the requests that follow.
  void SetFixture(FriendFixture fixture);
  // Makes the server answer the three requests on the proxy channel.
  void Install(FakeLiveServer* server);
  // The next request of the sub-command not yet given a failure gets this one.
  void FailNext(uint8_t subCommand, Failure failure);

  // The answer to one request (what the installed handlers give).
  Answer OnRequest(const Request& request);

 private:
  struct State {
    vornic::Mutex lock;
    FriendFixture fixture VORNIC_GUARDED_BY(lock);
    std::map<uint8_t, std::deque<Failure>> failures VORNIC_GUARDED_BY(lock);
  };
  static Answer AnswerFor(State& state, const Request& request);

  std::shared_ptr<State> state_;
};

}  // namespace fakelive
