// The friend selection control: the selection services as the service
// center runs them, and the friend tree from the session's load to the owner.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "AppBase/ShareFriendTypes.h"
#include "AppBase/SvrCenter.h"
#include "BaseInfo/BaseInfo.h"
#include "Control/VideoFriendsSelectDPControl/VideoFriendsSelectDPControl.h"
#include "fakelive/FriendService.h"
#include "mibble_recommend.pb.h"
#include "support/live_room.h"
#include "support/log_capture.h"
#include "uzo/Convert.h"

namespace {

using fakelive::FriendFixture;
using fakelive::FriendService;
using Lines = std::vector<std::string>;
using vornic_test::InProcessLiveRoomTest;
using vornic_test::LiveRoom;
using vornic_test::LogCapture;

// Converts wide text to a UTF-8 std::string so expectations can be written as plain literals.
std::string Utf8(const CUzoStringW& text) { return Util::Convert::Utf8FromWS(text).str(); }

// Sets only the four fields that Render prints; every other FriendItem field keeps its default.
FriendItem Item(int kind, uint64_t id, const char16_t* name, const char16_t* name2) {
  FriendItem item;
  item.nKind = kind;
  item.u64Id = id;
  item.strName = name;
  item.strName2 = name2;
  return item;
}

// Gives one line per item in the form "kind id name/name2", keeping the vector's order, so
// comparisons also check order. For example, Item(1, 0x100000002, u"first", u"Alice") becomes "1
// 4294967298 first/Alice".
Lines Render(const std::vector<FriendItem>& items) {
  Lines out;
  for (const FriendItem& i : items) {
    out.push_back(std::to_string(i.nKind) + " " + std::to_string(i.u64Id) + " " + Utf8(i.strName) + "/" +
                  Utf8(i.strName2));
  }
  return out;
}

// Records every tree handed to the owner, one snapshot per call, so trees.size() counts the
// deliveries.
class Owner : public IVideoFriendsSelectDPControlEvent {
 public:
  void OnFriendList(const FriendGroupMap& groups) override {
    Lines tree;
    // Groups come out in the map's key order: a line with the key and group name, then each member
    // id indented by two spaces, as kTree shows.
    for (const auto& [key, group] : groups) {
      tree.push_back(std::to_string(key) + " " + Utf8(group.strGroupName));
      for (const FriendItem& item : group.vctItems) tree.push_back("  " + std::to_string(item.u64Id));
    }
    trees.push_back(tree);
  }
  std::vector<Lines> trees;
};

// Runs a request of type T with the given items through the service center;
// the items the request holds afterwards.
template <class T>
Lines Serve(const std::vector<FriendItem>& items, BOOL* answered = nullptr) {
  // The request starts out holding the given items, so a Get or Share that overwrites them shows
  // up as the stale items disappearing.
  T req;
  req.vctItems = items;
  const BOOL ok = GetSvrCenter()->ReqLocalSvr(&req, FALSE);
  // The answer is optional; passing nullptr leaves only the items to check.
  if (answered != nullptr) *answered = ok;
  // The services write their answer back into the same vector, so the request's items are read
  // after the call.
  return Render(req.vctItems);
}

// The steps run in order against one control, and each step's expected selection depends on the
// steps before it.
TEST(SelectionServices, GetAndShareReturnTheSelectionThatSetReplaces) {
  using GetSel = IFriendSelectDPCtrl_Srv_GetSelectItemInfo;
  using SetSel = IFriendSelectDPCtrl_Srv_SetSelectItemInfo;
  using Share = IFriendSelectCtrl_SrvShare2Group;
  // The second id is above 32 bits, 0x100000002 = 4294967298, so the rendered line proves the full
  // 64-bit id survives.
  const std::vector<FriendItem> two = {Item(0, 5001, u"", u"Raid"), Item(1, 0x100000002ULL, u"first", u"Alice")};
  const Lines twoLines = {"0 5001 /Raid", "1 4294967298 first/Alice"};
  // Get and Share requests carry this in; when it is missing from their output, the request's
  // items were replaced rather than extended.
  const std::vector<FriendItem> stale = {Item(1, 7, u"", u"stale")};

  enum Kind { kGet, kSet, kShare };
  struct Step {
    const char* name;
    Kind kind;
    std::vector<FriendItem> in;
    Lines out;         // the request's items afterwards
    Lines selection;   // the control's selection afterwards
    std::string log;
  };
  const Step steps[] = {
      {"get before any set", kGet, stale, {}, {}, "[DP]VideoFriendsSelectControl, 返回Get结果的listSize: 0"},
      {"set two", kSet, two, twoLines, twoLines, "[DP]VideoFriendsSelectControl, listSize: 2"},
      {"get replaces what the request held", kGet, stale, twoLines, twoLines,
       "[DP]VideoFriendsSelectControl, 返回Get结果的listSize: 2"},
      {"share answers like get", kShare, stale, twoLines, twoLines, "[DP]VideoFriendsSelectControl.SIZE() : 2"},
      {"set replaces, not appends", kSet, stale, {"1 7 /stale"}, {"1 7 /stale"},
       "[DP]VideoFriendsSelectControl, listSize: 1"},
      {"set empty empties", kSet, {}, {}, {}, "[DP]VideoFriendsSelectControl, listSize: 0"},
      {"share of an empty selection", kShare, two, {}, {}, "[DP]VideoFriendsSelectControl.SIZE() : 0"},
  };

  Owner owner;
  // While the control exists its services answer through the service center; the next test shows
  // they stop answering once it is destroyed.
  VideoFriendsSelectDPControl control(&owner);
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    // A fresh capture per step, so each step must log exactly its one line.
    LogCapture log;
    BOOL answered = FALSE;
    const Lines out = s.kind == kGet   ? Serve<GetSel>(s.in, &answered)
                      : s.kind == kSet ? Serve<SetSel>(s.in, &answered)
                                       : Serve<Share>(s.in, &answered);
    EXPECT_TRUE(answered);
    EXPECT_EQ(out, s.out);
    // The request's output is checked against the control's own stored selection, not only against
    // the table.
    EXPECT_EQ(Render(control.GetSelectionForTesting()), s.selection);
    EXPECT_EQ(log.Texts(), Lines{s.log});
  }
}

TEST(SelectionServices, FriendListDataIsAcceptedAndLeftAloneAndAllGoWithTheControl) {
  auto control = std::make_unique<VideoFriendsSelectDPControl>(nullptr);
  // A selection is stored first, so the list request below is seen to log nothing even when there
  // is something to report.
  Serve<IFriendSelectDPCtrl_Srv_SetSelectItemInfo>({Item(1, 3, u"", u"c")});
  {
    LogCapture log;
    IFriendSelectCtrl_SrvGetFriendListData req;
    EXPECT_TRUE(GetSvrCenter()->ReqLocalSvr(&req, FALSE));
    EXPECT_TRUE(log.Texts().empty());
    // Answering the list-data request leaves the model null, so it does not start a load.
    EXPECT_EQ(control->GetModelForTesting(), nullptr) << "it starts no load";
  }
  control.reset();
  // Starting at TRUE means each EXPECT_FALSE shows that Serve really overwrote the value.
  BOOL answered = TRUE;
  Serve<IFriendSelectDPCtrl_Srv_GetSelectItemInfo>({}, &answered);
  EXPECT_FALSE(answered);
  Serve<IFriendSelectDPCtrl_Srv_SetSelectItemInfo>({}, &answered);
  EXPECT_FALSE(answered);
  Serve<IFriendSelectCtrl_SrvShare2Group>({}, &answered);
  EXPECT_FALSE(answered);
  IFriendSelectCtrl_SrvGetFriendListData req;
  EXPECT_FALSE(GetSvrCenter()->ReqLocalSvr(&req, FALSE));
}

class ControlLoadTest : public InProcessLiveRoomTest {
 protected:
  // Each test gets folder 3 "Team" holding Alice, Bob in folder 0 and group 5001, all served by
  // the fake friend service installed on the room's server.
  void SetUp() override {
    InProcessLiveRoomTest::SetUp();
    FriendFixture fixture;
    fixture.folders = {{3, "Team"}};
    fixture.friends = {{10001, "Alice", 3}, {10002, "Bob", 0}};
    fixture.groups = {{5001, 1, "Raid"}};
    service_.SetFixture(fixture);
    service_.Install(&room_.server());
  }
  FriendService service_;
};

// Bob sits under folder 0, Alice under folder 3, and group 5001 under key 4294967295, in ascending
// key order.
const Lines kTree = {"0 我的好友", "  10002", "3 Team", "  10001", "4294967295 我的群", "  5001"};

TEST_F(ControlLoadTest, TheSessionsLoadReachesTheOwnerAndLaterAnswersComeFromTheModel) {
  Owner owner;
  VideoFriendsSelectDPControl control(&owner);
  control.RequestFriendList();
  // The owner is given the tree twice during the session's load. PumpAll then drains what is left,
  // and the last tree must be the full one.
  ASSERT_TRUE(room_.PumpUntil([&] { return owner.trees.size() == 2; }));
  room_.PumpAll();
  EXPECT_EQ(owner.trees.back(), kTree);

  // The session's user, first ticket and sign-on code went with the load.
  const auto folders = room_.Requests(1107, 4);
  // Exactly one folder-list request went out during the load.
  ASSERT_EQ(folders.size(), 1u);
  mibble_recommend_proto::GetMibbleFenzuListReq req;
  ASSERT_TRUE(req.ParseFromString(folders[0].body));
  EXPECT_EQ(req.uin(), LiveRoom::kUserId);
  EXPECT_EQ(req.login_sig(), LiveRoom::kTicketA);
  EXPECT_EQ(req.login_appid(), static_cast<uint32_t>(SSOTicketInfo::kCodeSucceeded));
  EXPECT_EQ(req.login_type(), 3u);

  // The model pointer and the request count are kept so the second request can be shown to reuse
  // the model and send nothing.
  VideoFriendsSelectModel* model = control.GetModelForTesting();
  const size_t sent = room_.server().Requests().size();
  control.RequestFriendList();
  // The third tree arrives with no pumping, so an already loaded model answers synchronously.
  EXPECT_EQ(owner.trees.size(), 3u) << "answered at once from the loaded model";
  EXPECT_EQ(owner.trees.back(), kTree);
  EXPECT_EQ(control.GetModelForTesting(), model);
  room_.PumpAll();
  EXPECT_EQ(room_.server().Requests().size(), sent);
}

TEST_F(ControlLoadTest, WithoutAnOwnerTheTreeIsDropped) {
  VideoFriendsSelectDPControl control(nullptr);
  control.RequestFriendList();
  // With no owner the load still finishes; the model holds three groups: folder 0, folder 3 and
  // the group list.
  ASSERT_TRUE(room_.PumpUntil([&] { return control.GetModelForTesting()->IsLoadedForTesting(); }));
  EXPECT_EQ(control.GetModelForTesting()->GetFriendGroupMapForTesting().size(), 3u);
}

}  // namespace
