/*
 * Serves the three friend-list sub-commands of a fake live server from a fixture read out of
 * strict JSON. ParseFriendFixture runs the text through a strict jsoncpp reader and then
 * FixtureReader, which rejects unknown members and wrong types and stops at the first error.
 * FriendService keeps the fixture and a per-sub-command queue of scripted failures in a shared
 * State behind one mutex. Install hands that State to the server's handlers, so SetFixture and
 * FailNext affect later requests. AnswerFor first pops a queued failure for the request's
 * sub-command and otherwise builds a group page, the folder list or a friend page.
 */
#include "fakelive/FriendService.h"

#include <json/json.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <utility>

#include "mibble_recommend.pb.h"
#include "wire/Commands.h"

namespace wire = vornic::wire;

namespace fakelive {
namespace {

using livedatachnl::kProxyChannel;

// ---- fixture reader --------------------------------------------------------

class FixtureReader {
 public:
  // Read fills a local fixture and moves it into *out only when every part passes, so on failure
  // *out is untouched and error holds the first problem found.
  bool Read(const Json::Value& root, FriendFixture* out) {
    if (!root.isObject()) return Fail("the fixture is not a JSON object");
    // All five top-level members are optional, and any other member name fails the read.
    if (!OnlyMembers(root, "the fixture", {"folders", "friends", "groups", "friendTotal", "groupTotal"})) return false;
    FriendFixture fixture;
    if (!ReadList(root, "folders", [&](const Json::Value& v, const std::string& where) {
          FriendFolder f;
          if (!OnlyMembers(v, where, {"id", "name"}) || !U32(v, "id", where, &f.id) || !Text(v, "name", where, &f.name))
            return false;
          fixture.folders.push_back(std::move(f));
          return true;
        }))
      return false;
    if (!ReadList(root, "friends", [&](const Json::Value& v, const std::string& where) {
          FriendEntry f;
          if (!OnlyMembers(v, where, {"uin", "name", "folder"}) || !U32(v, "uin", where, &f.uin) ||
              !Text(v, "name", where, &f.name) || !U32(v, "folder", where, &f.folder))
            return false;
          fixture.friends.push_back(std::move(f));
          return true;
        }))
      return false;
    if (!ReadList(root, "groups", [&](const Json::Value& v, const std::string& where) {
          MessengerGroup g;
          if (!OnlyMembers(v, where, {"code", "uin", "name"}) || !U32(v, "code", where, &g.code) ||
              !U32(v, "uin", where, &g.groupUin) || !Text(v, "name", where, &g.name))
            return false;
          fixture.groups.push_back(std::move(g));
          return true;
        }))
      return false;
    // friendTotal and groupTotal stay unset when absent, and the pages then report the list sizes
    // as totals.
    if (!OptionalU32(root, "friendTotal", &fixture.friendTotal)) return false;
    if (!OptionalU32(root, "groupTotal", &fixture.groupTotal)) return false;
    *out = std::move(fixture);
    return true;
  }

  // Text of the last failure, set by Fail; it stays empty after a read that succeeds.
  std::string error;

 private:
  bool Fail(std::string why) {
    error = std::move(why);
    return false;
  }

  // Also checks that v is an object, which every entry lambda relies on before it reads fields.
  bool OnlyMembers(const Json::Value& v, const std::string& where, std::initializer_list<const char*> names) {
    if (!v.isObject()) return Fail(where + " is not an object");
    const std::set<std::string> allowed(names.begin(), names.end());
    for (const std::string& name : v.getMemberNames()) {
      if (allowed.count(name) == 0) return Fail(where + " has an unknown member \"" + name + "\"");
    }
    return true;
  }

  // A member that is absent reads as 0 or the empty text.
  bool U32(const Json::Value& v, const char* name, const std::string& where, uint32_t* out) {
    if (!v.isMember(name)) return true;
    const Json::Value& n = v[name];
    // Negative numbers, values above 2^32-1 and non-numbers fail here, with the location and
    // member name in the message, for example "friends[2].uin".
    if (!n.isIntegral() || !n.isUInt()) return Fail(where + "." + name + " is not an unsigned 32-bit integer");
    *out = n.asUInt();
    return true;
  }

  bool Text(const Json::Value& v, const char* name, const std::string& where, std::string* out) {
    if (!v.isMember(name)) return true;
    if (!v[name].isString()) return Fail(where + "." + name + " is not a string");
    *out = v[name].asString();
    return true;
  }

  // Reads through U32 with "the fixture" as location, and writes *out only once the value parsed,
  // so a bad value leaves the optional unset.
  bool OptionalU32(const Json::Value& root, const char* name, std::optional<uint32_t>* out) {
    if (!root.isMember(name)) return true;
    uint32_t value = 0;
    if (!U32(root, name, "the fixture", &value)) return false;
    *out = value;
    return true;
  }

  template <class F>
  bool ReadList(const Json::Value& root, const char* name, F&& readOne) {
    // An absent list stays empty. Each element gets a location such as "groups[0]" for messages,
    // and the first failing element stops the whole read.
    if (!root.isMember(name)) return true;
    const Json::Value& list = root[name];
    if (!list.isArray()) return Fail(std::string(name) + " is not an array");
    for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
      if (!readOne(list[i], std::string(name) + "[" + std::to_string(i) + "]")) return false;
    }
    return true;
  }
};

// ---- answers ---------------------------------------------------------------

// The first entry and the count of a page of a list of size entries.
std::pair<size_t, size_t> PageOf(size_t size, uint32_t idx, uint32_t num) {
  // num 0 asks for a full page of kMaxPage, and larger requests are cut to it. For example, with
  // size 5, idx 3 and num 4 (when kMaxPage is at least 4), want is 4 and the page holds entries 3
  // and 4.
  const size_t want = num == 0 ? FriendService::kMaxPage : std::min(num, FriendService::kMaxPage);
  // An index at or past the end gives an empty page starting at size, so the callers' loops run
  // zero times.
  if (idx >= size) return {size, 0};
  return {idx, std::min(want, size - idx)};
}

template <class Rsp>
Answer Reply(const Rsp& rsp) {
  // SerializePartialAsString serializes even when required fields are unset, so partly filled
  // replies still go out.
  return Answer::Reply(rsp.SerializePartialAsString());
}

template <class Req, class Rsp>
bool ParseOrRefuse(const Request& request, Req* req, Answer* answer) {
  if (req->ParseFromString(request.body)) return true;
  Rsp rsp;
  rsp.set_result(FriendService::kResultBadRequest);
  *answer = Reply(rsp);
  return false;
}

Answer GroupsPage(const FriendFixture& fixture, const Request& request) {
  mibble_recommend_proto::GetMibbleGroupListReq req;
  Answer bad;
  if (!ParseOrRefuse<decltype(req), mibble_recommend_proto::GetMibbleGroupListRsp>(request, &req, &bad)) return bad;
  mibble_recommend_proto::GetMibbleGroupListRsp rsp;
  rsp.set_result(0);
  rsp.set_uin(req.uin());
  // The total is groupTotal when the fixture sets it, else the number of listed groups, so a
  // fixture can claim more groups than it lists.
  rsp.set_total_num(fixture.groupTotal.value_or(static_cast<uint32_t>(fixture.groups.size())));
  const auto [first, count] = PageOf(fixture.groups.size(), req.idx(), req.num());
  // first + count never passes the list size, because PageOf limits count to size - idx.
  for (size_t i = first; i < first + count; ++i) {
    const MessengerGroup& g = fixture.groups[i];
    auto* info = rsp.add_group_list();
    info->set_group_code(g.code);
    info->set_group_uin(g.groupUin);
    info->set_group_name(g.name);
  }
  return Reply(rsp);
}

// The folder list is sent whole, with no paging and no total.
Answer Folders(const FriendFixture& fixture, const Request& request) {
  mibble_recommend_proto::GetMibbleFenzuListReq req;
  Answer bad;
  if (!ParseOrRefuse<decltype(req), mibble_recommend_proto::GetMibbleFenzuListRsp>(request, &req, &bad)) return bad;
  mibble_recommend_proto::GetMibbleFenzuListRsp rsp;
  rsp.set_result(0);
  rsp.set_uin(req.uin());
  for (const FriendFolder& f : fixture.folders) {
    auto* info = rsp.add_fenzu_list();
    info->set_fenzu_id(f.id);
    info->set_fenzu_name(f.name);
  }
  return Reply(rsp);
}

Answer FriendsPage(const FriendFixture& fixture, const Request& request) {
  mibble_recommend_proto::GetMibbleFriendListReq req;
  Answer bad;
  if (!ParseOrRefuse<decltype(req), mibble_recommend_proto::GetMibbleFriendListRsp>(request, &req, &bad)) return bad;
  mibble_recommend_proto::GetMibbleFriendListRsp rsp;
  rsp.set_result(0);
  rsp.set_uin(req.uin());
  rsp.set_total_num(fixture.friendTotal.value_or(static_cast<uint32_t>(fixture.friends.size())));
  const auto [first, count] = PageOf(fixture.friends.size(), req.idx(), req.num());
  for (size_t i = first; i < first + count; ++i) {
    const FriendEntry& f = fixture.friends[i];
    auto* info = rsp.add_friend_list();
    info->set_friend_uin(f.uin);
    info->set_friend_name(f.name);
    // The folder id is copied as given and not checked against the fixture's folders.
    info->set_fenzu_id(f.folder);
  }
  return Reply(rsp);
}

}  // namespace

// Strict settings reject, among other things, duplicate keys and text after the root value.
bool ParseFriendFixture(const std::string& json, FriendFixture* out, std::string* error) {
  Json::CharReaderBuilder builder;
  Json::Value strict;
  Json::CharReaderBuilder::strictMode(&strict);
  builder.settings_ = strict;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string why;
  if (!reader->parse(json.data(), json.data() + json.size(), &root, &why)) {
    // error may be null, and the caller then learns only that parsing failed.
    if (error != nullptr) *error = "not JSON: " + why;
    return false;
  }
  FixtureReader fixtureReader;
  if (!fixtureReader.Read(root, out)) {
    if (error != nullptr) *error = fixtureReader.error;
    return false;
  }
  return true;
}

bool LoadFriendFixture(const std::string& path, FriendFixture* out, std::string* error) {
  // Binary mode hands the file's bytes to the parser unchanged.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error != nullptr) *error = "cannot open " + path;
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return ParseFriendFixture(text.str(), out, error);
}

// State lives in a shared_ptr so that handlers installed on a server keep it alive on their own.
FriendService::FriendService(FriendFixture fixture) : state_(std::make_shared<State>()) {
  state_->fixture = std::move(fixture);
}

// Takes the lock so a swap never overlaps a request being answered from the old fixture.
void FriendService::SetFixture(FriendFixture fixture) {
  vornic::MutexLock guard(state_->lock);
  state_->fixture = std::move(fixture);
}

void FriendService::Install(FakeLiveServer* server) {
  std::shared_ptr<State> state = state_;
  // All three sub-commands share one handler, and AnswerFor picks the answer by sub-command.
  for (uint8_t sub : {wire::kSubGroupList, wire::kSubFolderList, wire::kSubFriendList}) {
    server->Handle(kProxyChannel, wire::kFriendLists, sub, [state](const Request& request) { return AnswerFor(*state, request); });
  }
}

// Failures queue per sub-command in FIFO order. Each request of that sub-command uses up one
// failure before the fixture is consulted.
void FriendService::FailNext(uint8_t subCommand, Failure failure) {
  vornic::MutexLock guard(state_->lock);
  state_->failures[subCommand].push_back(failure);
}

// Answers exactly as the installed handlers do, for callers that pass requests in directly.
Answer FriendService::OnRequest(const Request& request) { return AnswerFor(*state_, request); }

Answer FriendService::AnswerFor(State& state, const Request& request) {
  vornic::MutexLock guard(state.lock);
  // Any other command gets no answer at all.
  if (request.command != wire::kFriendLists) return Answer::Silence();
  auto queued = state.failures.find(request.subCommand);
  if (queued != state.failures.end() && !queued->second.empty()) {
    // Each queued failure is used once, and an empty queue falls through to the normal answer.
    const Failure failure = queued->second.front();
    queued->second.pop_front();
    switch (failure.kind) {
      case Failure::kResult: {
        // Every reply of the service starts with result as field 1.
        mibble_recommend_proto::GetMibbleFenzuListRsp rsp;
        // The folder-list response type serves every sub-command here, relying on the shared field
        // 1 layout.
        rsp.set_result(failure.result);
        return Reply(rsp);
      }
      case Failure::kRefuse:
        return Answer::Refuse();
      case Failure::kSilence:
        return Answer::Silence();
      case Failure::kGarbage:
        return Answer::Reply(std::string("\x08\x80", 2));  // a varint cut off
    }
  }
  switch (request.subCommand) {
    case wire::kSubGroupList:
      return GroupsPage(state.fixture, request);
    case wire::kSubFolderList:
      return Folders(state.fixture, request);
    case wire::kSubFriendList:
      return FriendsPage(state.fixture, request);
    // Unknown sub-commands get silence.
    default:
      return Answer::Silence();
  }
}

}  // namespace fakelive
