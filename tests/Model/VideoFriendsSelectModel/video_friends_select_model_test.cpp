// The friend list model against the fake live server's friend service: the
// bytes it sends, the tree it builds, how its two chains page and end, and
// when it answers from what it loaded.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "BaseInfo/UzoBufferCopyPtr.h"
#include "Model/VideoFriendsSelectModel/VideoFriendsSelectModel.h"
#include "fakelive/FriendService.h"
#include "livedatachnl/Responder.h"
#include "mibble_recommend.pb.h"
#include "support/hex.h"
#include "support/live_room.h"
#include "support/log_capture.h"
#include "uzo/Convert.h"
#include "wire/Commands.h"

namespace wire = vornic::wire;

namespace {

using fakelive::FriendFixture;
using fakelive::FriendService;
using livedatachnl::kRequestTimeoutMs;
using Lines = std::vector<std::string>;
using vornic_test::InProcessLiveRoomTest;
using vornic_test::LiveRoom;
using vornic_test::LiveRoomTest;
using vornic_test::LogCapture;
using vornic_test::Transport;

// Passed with every friend-list request and carried in each request body.
constexpr uint32_t kAppId = 0x1000B01;

// Converts the model's wide strings to UTF-8 so trees compare against plain std::string lines.
std::string Utf8(const CUzoStringW& text) { return Util::Convert::Utf8FromWS(text).str(); }

// One line per group ("group <key> <id> [<text>] <name>") followed by one per
// member ("  <kind> <id> [<name>] <name2>").
Lines Render(const FriendGroupMap& map) {
  Lines out;
  // Lines follow the map's iteration order; kMixedTree expects the keys ascending as 0, 1, 2,
  // 4294967295.
  for (const auto& [key, group] : map) {
    out.push_back("group " + std::to_string(key) + " " + std::to_string(group.dwGroupID) + " [" + Utf8(group.strText) +
                  "] " + Utf8(group.strGroupName));
    for (const FriendItem& item : group.vctItems) {
      out.push_back("  " + std::to_string(item.nKind) + " " + std::to_string(item.u64Id) + " [" + Utf8(item.strName) +
                    "] " + Utf8(item.strName2));
    }
  }
  return out;
}

class Observer : public IVideoFriendsSelectModelEvent {
 public:
  // Rendered at once, so each entry is a snapshot of the tree at that callback and later changes
  // to the map do not show in it.
  void OnGetFriendList(const FriendGroupMap* map) override { trees.push_back(Render(*map)); }
  std::vector<Lines> trees;
};

UzoBufferCopyPtr Ticket(const std::string& bytes) {
  UzoBufferCopyPtr ticket;
  // Copies with an explicit length, so ticket bytes after a zero are kept.
  ticket.SetBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
  return ticket;
}

// The idx of each paged request the server received, in order, from the
// first-th on.
std::vector<uint32_t> PageIndexes(const LiveRoom& room, uint8_t sub, size_t first = 0) {
  std::vector<uint32_t> out;
  // first lets a test skip requests that earlier cases sharing the room left behind.
  const auto requests = room.Requests(wire::kFriendLists, sub);
  for (size_t i = first; i < requests.size(); ++i) {
    const auto& request = requests[i];
    mibble_recommend_proto::GetMibbleFriendListReq req;  // same fields as the group request
    EXPECT_TRUE(req.ParseFromString(request.body));
    out.push_back(req.idx());
  }
  return out;
}

FriendFixture Numbered(size_t friends, size_t groups) {
  FriendFixture f;
  // Friend ids start at 1000 and group ids at 5000; the third field 0 puts every friend under key
  // 0, the default group.
  for (size_t i = 0; i < friends; ++i) f.friends.push_back({static_cast<uint32_t>(1000 + i), "f" + std::to_string(i), 0});
  for (size_t i = 0; i < groups; ++i) f.groups.push_back({static_cast<uint32_t>(5000 + i), 0, "g" + std::to_string(i)});
  return f;
}

// A fixture with a folder listed under the default key, friends in two
// folders and in none, one under a folder the server does not list, ids with
// the top bit set, and two messenger groups.
FriendFixture Mixed() {
  FriendFixture f;
  // Folder 0's name never appears: key 0 is rendered as 我的好友 whatever the server calls it.
  f.folders = {{2, "Work"}, {1, "同学"}, {0, "ignored name"}};
  f.friends = {{10001, "Alice", 0}, {10002, "Bob", 2}, {10003, "Carol", 1},
               {10004, "Dropped", 9}, {0xFFFFFFFFu, "Max", 1}};
  f.groups = {{0x80000001u, 7001, "Raid"}, {42, 7002, "Guild"}};
  return f;
}

// Friends render with kind 1 under their folder keys, messenger groups with kind 0 under key
// 4294967295; 0x80000001 shows as 2147483649, so ids are read unsigned.
const Lines kMixedTree = {
    "group 0 0 [] 我的好友",
    "  1 10001 [] Alice",
    "group 1 1 [] 同学",
    "  1 10003 [] Carol",
    "  1 4294967295 [] Max",
    "group 2 2 [] Work",
    "  1 10002 [] Bob",
    "group 4294967295 4294967295 [] 我的群",
    "  0 2147483649 [] Raid",
    "  0 42 [] Guild",
};

// In-process only, with the friend service installed and observer_ registered before any test body
// runs.
class ModelTest : public InProcessLiveRoomTest {
 protected:
  void SetUp() override {
    InProcessLiveRoomTest::SetUp();
    service_.Install(&room_.server());
    model_.AddObserver(&observer_);
  }
  void Request() { model_.RequestFriendList(LiveRoom::kUserId, Ticket(LiveRoom::kTicketA), kAppId); }
  // Requests and waits until both chains told the observer.
  void Load() {
    const size_t before = observer_.trees.size();
    Request();
    // Each load tells the observer twice, once per chain.
    ASSERT_TRUE(room_.PumpUntil([&] { return observer_.trees.size() == before + 2; }));
    // Drains what is left after the second callback, so the next step starts with no traffic in
    // flight.
    room_.PumpAll();
  }

  FriendService service_;
  VideoFriendsSelectModel model_;
  Observer observer_;
};

TEST_F(ModelTest, RequestsCarryTheSessionAndPageFieldsByteForByte) {
  Load();
  const auto groups = room_.Requests(1107, 3);
  const auto folders = room_.Requests(1107, 4);
  const auto friends = room_.Requests(1107, 5);
  ASSERT_EQ(groups.size(), 1u);
  ASSERT_EQ(folders.size(), 1u);
  ASSERT_EQ(friends.size(), 1u);
  // uin 4294967298, login_type 3, login_appid 0x1000B01, login_sig.
  const std::string login = "0882808080101003188196800822126c6976652d726f6f6d2d7469636b65742d41";
  // The folder request is not paged, so its body is exactly the login prefix; both paged requests
  // append the same suffix.
  EXPECT_EQ(vornic_test::Hex(folders[0].body, ""), login);
  EXPECT_EQ(vornic_test::Hex(groups[0].body, ""), login + "28003032");  // idx 0, num 50
  EXPECT_EQ(vornic_test::Hex(friends[0].body, ""), login + "28003032");
  EXPECT_EQ(groups[0].channel, livedatachnl::kProxyChannel);
  EXPECT_EQ(friends[0].channel, livedatachnl::kProxyChannel);
}

class ModelOverTransportTest : public LiveRoomTest {};

TEST_P(ModelOverTransportTest, FullLoadBuildsTheTreeAndTellsTheObserverAfterEachChain) {
  FriendService service(Mixed());
  service.Install(&room_.server());
  VideoFriendsSelectModel model;
  Observer observer;
  model.AddObserver(&observer);
  model.RequestFriendList(LiveRoom::kUserId, Ticket(LiveRoom::kTicketA), kAppId);
  // Waits for the loaded flag as well as the two callbacks.
  ASSERT_TRUE(room_.PumpUntil([&] { return observer.trees.size() == 2 && model.IsLoadedForTesting(); }));

  EXPECT_EQ(observer.trees.back(), kMixedTree);
  EXPECT_EQ(Render(model.GetFriendGroupMapForTesting()), kMixedTree);
  // The chain that ended first saw its own part complete.
  const Lines& first = observer.trees.front();
  // Guild is the last group and Bob appears only in the Work folder, so whichever is in the first
  // tree shows which chain ended first; that order is not fixed.
  const bool groupsFirst = std::find(first.begin(), first.end(), "  0 42 [] Guild") != first.end();
  const bool friendsFirst = std::find(first.begin(), first.end(), "  1 10002 [] Bob") != first.end();
  EXPECT_TRUE(groupsFirst || friendsFirst);
  // After draining, still two: no chain tells a third time.
  room_.PumpAll();
  EXPECT_EQ(observer.trees.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Both, ModelOverTransportTest, ::testing::Values(Transport::kInProcess, Transport::kTcp),
                         vornic_test::TransportName);

TEST_F(ModelTest, FullLoadWritesTheLogLinesOfEachStep) {
  LogCapture log;
  service_.SetFixture(Mixed());
  Load();
  const Lines texts = log.Texts();
  for (const char* line : {
           "[VideoFriendsSelectModel]拉取Mibble群请求成功 SUBCMD_GET_MIBBLEGROUP_LIST",
           "[VideoFriendsSelectModel]拉取好友分组请求成功",
           "[VideoFriendsSelectModel]接收 SUBCMD_GET_MIBBLEGROUP_LIST",
           "[VideoFriendsSelectModel]拉取Mibble群列表成功, 群数量:2",
           "[VideoFriendsSelectModel]拉取分组好友列表请求成功，idx:0",
           "[VideoFriendsSelectModel]拉取分组信息成功，分组数:3",
           "[VideoFriendsSelectModel]拉取好友列表成功，数量:5",
       }) {
    // Each step logs its line exactly once, and no assertion is raised.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), line), 1) << line;
  }
  EXPECT_TRUE(log.Assertions().empty());
  // No log line may contain the ticket's text.
  for (const std::string& text : texts) EXPECT_EQ(text.find("live-room-ticket"), std::string::npos) << text;
}

TEST_F(ModelTest, PagesFollowTheAnnouncedTotal) {
  struct Case {
    size_t total;
    std::vector<uint32_t> pages;
  };
  // A total of 0 still costs one request; 50 fits in a single page; 120 takes pages at 0, 50 and
  // 100, the last bringing 20.
  for (const Case& c : {Case{0, {0}}, Case{50, {0}}, Case{120, {0, 50, 100}}}) {
    SCOPED_TRACE(c.total);
    const size_t groupsBefore = room_.Requests(1107, 3).size();
    const size_t friendsBefore = room_.Requests(1107, 5).size();
    // Friends and groups share one total, so both chains must page alike.
    service_.SetFixture(Numbered(c.total, c.total));
    VideoFriendsSelectModel model;
    Observer observer;
    model.AddObserver(&observer);
    model.RequestFriendList(LiveRoom::kUserId, Ticket(LiveRoom::kTicketA), kAppId);
    ASSERT_TRUE(room_.PumpUntil([&] { return observer.trees.size() == 2; }));
    room_.PumpAll();

    EXPECT_EQ(PageIndexes(room_, 3, groupsBefore), c.pages);
    EXPECT_EQ(PageIndexes(room_, 5, friendsBefore), c.pages);
    EXPECT_TRUE(model.IsLoadedForTesting());
    const FriendGroupMap& map = model.GetFriendGroupMapForTesting();
    ASSERT_EQ(map.size(), 2u);  // "我的好友" and "我的群", empty ones included
    EXPECT_EQ(map.at(0).vctItems.size(), c.total);
    EXPECT_EQ(map.at(0xFFFFFFFFu).vctItems.size(), c.total);
    if (c.total == 120) {
      // The 120th friend comes from the third page, so pages are appended in order.
      EXPECT_EQ(Utf8(map.at(0).vctItems[119].strName2), "f119");
    }
  }
}

TEST_F(ModelTest, AnEmptyPageBelowTheTotalEndsTheChainWithoutLoading) {
  FriendFixture fixture = Numbered(100, 100);
  // The server announces 120 but holds only 100, so the page at idx 100 comes back empty.
  fixture.friendTotal = 120;
  fixture.groupTotal = 120;
  service_.SetFixture(fixture);
  LogCapture log;
  Load();
  EXPECT_EQ(PageIndexes(room_, 3), (std::vector<uint32_t>{0, 50, 100}));
  EXPECT_EQ(PageIndexes(room_, 5), (std::vector<uint32_t>{0, 50, 100}));
  EXPECT_EQ(model_.GetFriendGroupMapForTesting().at(0).vctItems.size(), 100u);
  EXPECT_EQ(model_.GetFriendGroupMapForTesting().at(0xFFFFFFFFu).vctItems.size(), 100u);
  // A chain that ends short leaves the tree unloaded.
  EXPECT_FALSE(model_.IsLoadedForTesting());
  const Lines texts = log.Texts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "[VideoFriendsSelectModel]friend list ended short, received:100, total:120"), 1);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "[VideoFriendsSelectModel]group list ended short, received:100, total:120"), 1);

  // Not loaded: the next request loads again, from a cleared tree.
  service_.SetFixture(Numbered(3, 0));
  Load();
  // Folders requested a second time proves the next request reloads from scratch.
  EXPECT_EQ(room_.Requests(1107, 4).size(), 2u);
  EXPECT_EQ(model_.GetFriendGroupMapForTesting().at(0).vctItems.size(), 3u);
  EXPECT_TRUE(model_.IsLoadedForTesting());
}

TEST_F(ModelTest, AServerThatAlwaysAnnouncesMoreIsAskedAtMostTwoHundredPages) {
  // Every page brings 50 new friends and a total that is never reached.
  room_.server().Handle(livedatachnl::kProxyChannel, 1107, 5, [](const livedatachnl::Request&) {
    mibble_recommend_proto::GetMibbleFriendListRsp rsp;
    rsp.set_result(0);
    rsp.set_total_num(0xFFFFFFFFu);
    // The same uins 0 to 49 arrive on every page and all are kept, so the item count is 50 times
    // the page count: duplicates are not merged.
    for (int i = 0; i < 50; ++i) rsp.add_friend_list()->set_friend_uin(static_cast<uint32_t>(i));
    return livedatachnl::Answer::Reply(rsp.SerializeAsString());
  });
  Load();
  EXPECT_EQ(room_.Requests(1107, 5).size(), VideoFriendsSelectModel::kMaxPagesPerChain);
  EXPECT_EQ(model_.GetFriendGroupMapForTesting().at(0).vctItems.size(), 50u * VideoFriendsSelectModel::kMaxPagesPerChain);
  EXPECT_FALSE(model_.IsLoadedForTesting());
}

// A failure ends its own chain quietly; the other chain still ends and tells.
TEST_F(ModelTest, AFailedRequestEndsOnlyItsChain) {
  using F = FriendService::Failure;
  struct Case {
    const char* name;
    uint8_t sub;
    F failure;
    const char* log;        // an ordinary log line the failure writes
    const char* assertion;  // or the assertion it raises
  };
  // Sub-command 3 is the messenger-group chain; 4 and 5 are the folder and friend steps of the
  // friend chain.
  const Case cases[] = {
      {"refused folders", 4, F::Refuse(), "[VideoFriendsSelectModel]拉取好友分组请求失败", nullptr},
      {"folders time out", 4, F::Silence(), "[VideoFriendsSelectModel]拉取好友分组超时", nullptr},
      {"folders result", 4, F::Result(7), "[VideoFriendsSelectModel]拉取分组信息失败,Result:7", nullptr},
      {"folders garbage", 4, F::Garbage(), nullptr, "解析PB包失败"},
      {"refused friends", 5, F::Refuse(), "[VideoFriendsSelectModel]拉取好友分组请求失败, idx:0", nullptr},
      {"friends time out", 5, F::Silence(), "[VideoFriendsSelectModel]拉取好友列表超时", nullptr},
      {"friends result", 5, F::Result(9), "[VideoFriendsSelectModel]拉取好友列表失败，result:9", nullptr},
      {"refused groups", 3, F::Refuse(), "[VideoFriendsSelectModel]拉取Mibble群请求失败", nullptr},
      {"groups time out", 3, F::Silence(), "[VideoFriendsSelectModel]拉取Mibble群列表超时", nullptr},
      {"groups result", 3, F::Result(5), "[VideoFriendsSelectModel]拉取Mibble群列表失败,Result:5", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t friendsBefore = room_.Requests(1107, 5).size();
    // Reset each case so only the named sub-command fails.
    service_.SetFixture(Mixed());
    service_.FailNext(c.sub, c.failure);
    LogCapture log;
    VideoFriendsSelectModel model;
    Observer observer;
    model.AddObserver(&observer);
    model.RequestFriendList(LiveRoom::kUserId, Ticket(LiveRoom::kTicketA), kAppId);
    ASSERT_TRUE(room_.PumpUntil([&] { return observer.trees.size() == 1; }));
    // A full time-out later the failed chain has still told nobody.
    room_.Advance(kRequestTimeoutMs);
    EXPECT_EQ(observer.trees.size(), 1u) << "only the other chain tells";

    const Lines texts = log.Texts();
    if (c.log != nullptr) {
      EXPECT_EQ(std::count(texts.begin(), texts.end(), c.log), 1) << c.log;
    }
    if (c.assertion != nullptr) {
      const Lines asserts = log.Assertions();
      ASSERT_EQ(asserts.size(), 1u);
      EXPECT_EQ(asserts[0].find(c.assertion), 0u) << asserts[0];
    }
    const Lines& tree = observer.trees[0];
    if (c.sub == 3) {
      EXPECT_TRUE(model.IsLoadedForTesting());
      // A failed group chain still lets the friend chain finish and load; the tree lacks its last
      // three lines, the 4294967295 header and its two groups.
      EXPECT_EQ(tree, Lines(kMixedTree.begin(), kMixedTree.end() - 3)) << "no messenger groups";
    } else {
      EXPECT_FALSE(model.IsLoadedForTesting());
      // Friends are asked only after the folders succeed, so a folder failure sends no friend
      // request and a friend failure sends exactly one.
      EXPECT_EQ(room_.Requests(1107, 5).size() - friendsBefore, c.sub == 5 ? 1u : 0u);
      EXPECT_EQ(tree.back(), "  0 42 [] Guild");
      // The friend chain never completed: asking again loads both chains anew.
      model.RequestFriendList(LiveRoom::kUserId, Ticket(LiveRoom::kTicketA), kAppId);
      ASSERT_TRUE(room_.PumpUntil([&] { return observer.trees.size() == 3; }));
      EXPECT_EQ(observer.trees.back(), kMixedTree);
      EXPECT_TRUE(model.IsLoadedForTesting());
    }
  }
}

TEST_F(ModelTest, ALoadedTreeIsAnsweredAtOnceWithoutRequests) {
  service_.SetFixture(Mixed());
  Load();
  const size_t sent = room_.server().Requests().size();
  Observer late;
  model_.AddObserver(&late);
  model_.RequestFriendList(99, Ticket("another"), 1);  // arguments are not even kept
  EXPECT_EQ(late.trees, std::vector<Lines>{kMixedTree}) << "answered inside the call";
  // observer_ is told again as well: two from the load plus this one makes three.
  EXPECT_EQ(observer_.trees.size(), 3u);
  room_.Advance(kRequestTimeoutMs);
  // Even after a full time-out, no request went out.
  EXPECT_EQ(room_.server().Requests().size(), sent);
}

TEST_F(ModelTest, ARequestDuringALoadStartsBothChainsAgainOnAClearedTree) {
  service_.SetFixture(Mixed());
  Request();
  Request();
  // A second request while the first is in flight sends the group request again from idx 0.
  EXPECT_EQ(PageIndexes(room_, 3), (std::vector<uint32_t>{0, 0}));
  EXPECT_EQ(room_.Requests(1107, 4).size(), 2u);
  // Two loads, two callbacks each.
  ASSERT_TRUE(room_.PumpUntil([&] { return observer_.trees.size() >= 4; }));
  room_.PumpAll();
  // Replies are not matched to requests: both loads' replies land in the
  // one tree.
  const FriendGroupMap& map = model_.GetFriendGroupMapForTesting();
  // 4 is Raid and Guild twice over.
  EXPECT_EQ(map.at(0xFFFFFFFFu).vctItems.size(), 4u);
  EXPECT_TRUE(model_.IsLoadedForTesting());
}

TEST_F(ModelTest, RepliesThatCannotBeReadTellNobody) {
  struct Case {
    const char* name;
    std::string body;
    const char* assertion;
  };
  const Case cases[] = {
      {"empty body", std::string(), "数据长度为0."},
      {"no result", std::string("\x10\x01", 2), "解析PB包失败"},  // uin only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body = c.body;
    room_.server().Handle(livedatachnl::kProxyChannel, 1107, 3,
                          [body](const livedatachnl::Request&) { return livedatachnl::Answer::Reply(body); });
    // With the folder step refused, the friend chain ends too, so neither chain tells.
    service_.FailNext(4, FriendService::Failure::Refuse());
    LogCapture log;
    const size_t before = observer_.trees.size();
    const size_t sent = room_.server().Requests().size();
    Request();
    // Two requests, groups and folders; the friend step is never sent.
    ASSERT_TRUE(room_.ServerSaw(sent + 2));
    room_.PumpAll();
    EXPECT_EQ(observer_.trees.size(), before);
    const Lines asserts = log.Assertions();
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].find(c.assertion), 0u) << asserts[0];
  }
}

TEST_F(ModelTest, MissingDataAndForeignCommandsAreIgnored) {
  LogCapture log;
  model_.OnRecvReply(nullptr, nullptr);
  model_.OnTimeOut(nullptr);
  IUzoData* foreign = Util::Data::CreateUzoData();
  // Command 1106 is not the one the model handles, so both calls leave no log text.
  foreign->PutWord(DataChnl::kKeyCmd, 1106);
  foreign->PutByte(DataChnl::kKeySubCmd, 3);
  model_.OnRecvReply(foreign, nullptr);
  model_.OnTimeOut(foreign);
  foreign->Release();
  // Null data raises one assertion for each of the two calls.
  EXPECT_EQ(log.Assertions(), (Lines{"数据为空。", "数据为空。"}));
  EXPECT_TRUE(log.Texts().empty());
  EXPECT_TRUE(observer_.trees.empty());
}

}  // namespace
