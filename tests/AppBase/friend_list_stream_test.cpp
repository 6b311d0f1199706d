// The friend lists and the friend tree between processes: hostile counts and
// texts, appending and replacing on read, refused writes and the debug-log
// lines of the list operations.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Util/DebugLog.h"
#include "support/temp_dir.h"
#include "types_test_util.h"

namespace {

using types_test::Describe;
using types_test::StreamHex;
using vornic_test::Unhex;

// Reads hex into a fresh object of type T; returns the result and the
// object's fields afterwards.
template <class T>
std::pair<BOOL, std::string> ReadFresh(const std::string& hex) {
  // Unhex turns the spaced hex into raw bytes, and CMemStream reads over that buffer, so `bytes`
  // must outlive `in` until ToStruct returns.
  std::string bytes = Unhex(hex);
  CMemStream in(bytes.data(), static_cast<int>(bytes.size()));
  // A fresh object, so Describe shows only what the read itself left behind, even when the read
  // fails partway.
  T obj;
  const BOOL ok = obj.ToStruct(&in);
  return {ok, Describe(obj)};
}

// One input stream with the expected ToStruct result and the expected Describe text afterwards.
struct ListCase {
  const char* what;
  std::string hex;
  bool ok;
  const char* items;  // Describe() of the list read into a fresh object
};

// Every case runs against each of the three list types, so all three must refuse and accept
// exactly the same streams.
TEST(FriendItemList, CountsAndTextsTheStreamCannotHoldAreRefused) {
  // 28 hex digits, that is 14 bytes; `item0.substr(2)` drops one byte to make the short case.
  const std::string item0(14 * 2, '0');  // one all-zero item: kind 0, id 0, empty text
  const std::vector<ListCase> cases = {
      {"largest count", "ff ff ff ff" + std::string(40, '0'), false, "[]"},
      {"count beyond the bytes", "7f ff ff ff 00 00", false, "[]"},
      {"two items, one byte short", "00 00 00 02" + item0 + item0.substr(2), false, "[]"},
      {"two smallest items", "00 00 00 02" + item0 + item0, true, "[{0,0,'',''}{0,0,'',''}]"},
      {"text count beyond the bytes",
       "00 00 00 01 00 00 00 01 01 00 00 00 00 00 00 00 ff ff 61 62 63 64 65 66 67 68 69 6a 6b 6c 6d 6e", false,
       "[]"},
      {"no count at all", "", false, "[]"},
  };
  // Pairs of type name and reader; each entry is an instantiation of ReadFresh, stored as a
  // std::function so the loop can treat them alike.
  const std::vector<std::pair<const char*, std::function<std::pair<BOOL, std::string>(const std::string&)>>>
      types = {
          {"IFriendSelectCtrl_SrvShare2Group", &ReadFresh<IFriendSelectCtrl_SrvShare2Group>},
          {"IFriendSelectDPCtrl_Srv_GetSelectItemInfo", &ReadFresh<IFriendSelectDPCtrl_Srv_GetSelectItemInfo>},
          {"IFriendSelectDPCtrl_Srv_SetSelectItemInfo", &ReadFresh<IFriendSelectDPCtrl_Srv_SetSelectItemInfo>},
      };
  for (const auto& type : types) {
    for (const ListCase& c : cases) {
      // On failure the trace names both the type and the case.
      SCOPED_TRACE(std::string(type.first) + ": " + c.what);
      const auto result = type.second(c.hex);
      // BOOL is compared as a truth value, since success may be any nonzero value.
      EXPECT_EQ(result.first != FALSE, c.ok);
      EXPECT_EQ(result.second, c.items);
    }
  }
}

// A refused tree read must leave the fresh map empty, described as "{}".
TEST(FriendTree, CountsAndTextsTheStreamCannotHoldAreRefused) {
  const std::vector<ListCase> cases = {
      {"largest group count", "ff ff ff ff" + std::string(40, '0'), false, "{}"},
      {"largest member count", "00 00 00 01 00 00 00 05 00 00 ff ff ff ff" + std::string(40, '0'), false, "{}"},
      {"group name count beyond the bytes", "00 00 00 01 00 00 00 05 ff ff 61 62 00 00 00 00", false, "{}"},
      {"second group missing", "00 00 00 02 00 00 00 05 00 00 00 00 00 00", false, "{}"},
      {"smallest group", "00 00 00 01 00 00 00 05 00 00 00 00 00 00", true, "{5:5,'',''[];}"},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.what);
    const auto result = ReadFresh<IFriendSelectControl_OnGetFriendListMsg>(c.hex);
    EXPECT_EQ(result.first != FALSE, c.ok);
    EXPECT_EQ(result.second, c.items);
  }
}

// Only kind, id and strName2 are set; Describe prints the untouched field as '' before the name.
FriendItem Item(int32_t kind, uint64_t id, const char16_t* name2) {
  FriendItem i;
  i.nKind = kind;
  i.u64Id = id;
  i.strName2 = name2;
  return i;
}

// `held` already has one item, so the test can tell appending from replacing.
TEST(FriendItemList, ReadingAppendsAndAFailedReadKeepsTheList) {
  IFriendSelectDPCtrl_Srv_SetSelectItemInfo held;
  held.vctItems.push_back(Item(0, 9, u"held"));

  IFriendSelectDPCtrl_Srv_SetSelectItemInfo sent;
  sent.vctItems = {Item(1, 1, u"a"), Item(1, 2, u"b")};
  CMemStream wire;
  ASSERT_TRUE(sent.ToStream(&wire));

  // The same written bytes, one byte short, so the last item cannot be read whole.
  CMemStream cut(wire.GetBuffer(), wire.GetLength() - 1);
  EXPECT_FALSE(held.ToStruct(&cut));
  // The failed read must not have added the items it had read before the cut.
  EXPECT_EQ(Describe(held), "[{0,9,'','held'}]");

  CMemStream whole(wire.GetBuffer(), wire.GetLength());
  EXPECT_TRUE(held.ToStruct(&whole));
  // The good read appends after the held item instead of clearing the list.
  EXPECT_EQ(Describe(held), "[{0,9,'','held'}{1,1,'','a'}{1,2,'','b'}]");
}

TEST(FriendTree, ReadingReplacesGroupsOfTheSameIdAndKeepsTheOthers) {
  IFriendSelectControl_OnGetFriendListMsg held;
  held.mapGroups[1].dwGroupID = 1;
  held.mapGroups[1].strGroupName = u"kept";
  held.mapGroups[5].dwGroupID = 5;
  held.mapGroups[5].strGroupName = u"old";

  // Group 5 twice: the later one stays.
  std::string bytes = Unhex(
      "00 00 00 02"
      " 00 00 00 05 00 01 61 00 00 00 00"
      " 00 00 00 05 00 01 62 00 00 00 01 00 00 00 01 07 00 00 00 00 00 00 00 00 01 63");
  CMemStream in(bytes.data(), static_cast<int>(bytes.size()));
  EXPECT_TRUE(held.ToStruct(&in));
  // Group 1 is not in the stream and stays; group 5 is replaced by the second of its two entries.
  EXPECT_EQ(Describe(held), "{1:1,'','kept'[];5:5,'','b'[{1,7,'','c'}];}");
}

// An empty list and an empty tree both write only their four-byte count of zero.
TEST(FriendLists, EmptyListAndEmptyTreeAreACountOfZero) {
  IFriendSelectCtrl_SrvShare2Group list;
  IFriendSelectControl_OnGetFriendListMsg tree;
  CMemStream a, b;
  EXPECT_TRUE(list.ToStream(&a));
  EXPECT_TRUE(tree.ToStream(&b));
  EXPECT_EQ(StreamHex(a), "00 00 00 00");
  EXPECT_EQ(StreamHex(b), "00 00 00 00");
}

TEST(FriendLists, TextTooLongForItsCountFailsTheWrite) {
  // One text reused in all three writes; each ToStream must return FALSE instead of writing a
  // count that does not match the text.
  const CUzoStringW tooLong(std::u16string(0x10000, u'a'));
  IFriendSelectCtrl_SrvShare2Group list;
  list.vctItems.push_back(Item(1, 1, u""));
  list.vctItems[0].strName2 = tooLong;
  CMemStream a;
  EXPECT_FALSE(list.ToStream(&a));

  IFriendSelectControl_OnGetFriendListMsg tree;
  tree.mapGroups[2].dwGroupID = 2;
  tree.mapGroups[2].strGroupName = tooLong;
  CMemStream b;
  EXPECT_FALSE(tree.ToStream(&b));

  IVideoShareIHControl_OnGetTitle title;
  title.strValue = tooLong;
  CMemStream c;
  EXPECT_FALSE(title.ToStream(&c));
}

// The debug-log lines of the list operations, with the debug log switched on.
class FriendListLogTest : public ::testing::Test {
 protected:
  // Writes an ini that switches the log on, then installs the log as g_pDebugLog and sends debug
  // output into `lines`.
  void SetUp() override {
    const std::string ini = dir.path() + "/ViridOdev.ini";
    std::ofstream(ini) << "[EnableLog]\nEnable=1\n";
    log = std::make_unique<CDebugLog>(win32::FromUtf8(ini.c_str()).c_str());
    // ASSERT in SetUp ends the test before a disabled log could make every line check fail.
    ASSERT_TRUE(log->IsEnabledForTesting());
    g_pDebugLog = log.get();
    Win32SetDebugOutputHook(&Capture, &lines);
  }
  // The hook and the global are cleared here, before the fixture's members are destroyed, so
  // nothing writes through a freed log or into a freed vector.
  void TearDown() override {
    Win32SetDebugOutputHook(nullptr, nullptr);
    g_pDebugLog = nullptr;
  }
  // `ctx` is the `lines` member passed to the hook in SetUp.
  static void Capture(const char* text, void* ctx) { static_cast<std::vector<std::string>*>(ctx)->push_back(text); }

  // The lines written so far, without their prefixes, then forgotten.
  std::vector<std::string> Take() {
    std::vector<std::string> texts;
    for (const std::string& line : lines) {
      // The prefix ends at the first double space; a line without one is kept whole.
      const size_t at = line.find("  ");
      texts.push_back(at == std::string::npos ? line : line.substr(at + 2));
    }
    // Cleared so the next Take sees only the lines written after this call.
    lines.clear();
    return texts;
  }

  // Members are destroyed in reverse order, so the log is gone before the temporary folder holding
  // its ini is removed.
  vornic_test::TempDir dir;
  std::unique_ptr<CDebugLog> log;
  std::vector<std::string> lines;
};

TEST_F(FriendListLogTest, ListOperationsWriteTheirCounts) {
  using Lines = std::vector<std::string>;
  // One item in 20 bytes, read by all three list types.
  const std::string oneItem = Unhex("00 00 00 01 00 00 00 01 11 27 00 00 00 00 00 00 00 02 61 62");
  auto read = [&](TSVRBASE& req) {
    // Each read gets its own copy of the bytes.
    std::string bytes = oneItem;
    CMemStream in(bytes.data(), static_cast<int>(bytes.size()));
    EXPECT_TRUE(req.ToStruct(&in));
  };

  IFriendSelectCtrl_SrvShare2Group share;
  read(share);
  // The expected texts are the exact lines the operations log, spelling included.
  EXPECT_EQ(Take(), Lines{"MerlTEST : IFriendSelectCtrl_SrvShare2Group::ToStruct dwVctSize : 1"});
  CMemStream shareOut;
  share.ToStream(&shareOut);
  // This type logs nothing on write.
  EXPECT_EQ(Take(), Lines{});

  IFriendSelectDPCtrl_Srv_GetSelectItemInfo get;
  read(get);
  EXPECT_EQ(Take(), Lines{"[ToStruct]FriendList: vectSize: 1"});
  CMemStream getOut;
  get.ToStream(&getOut);
  // DataSize:20 matches the 20 bytes of `oneItem`, written back out unchanged.
  EXPECT_EQ(Take(), Lines{"[ToStream] FriendList: DataSize:20, vectSize: 1"});

  IFriendSelectDPCtrl_Srv_SetSelectItemInfo set;
  read(set);
  EXPECT_EQ(Take(), Lines{"FriendList: MemSize:20, vectSize:1"});
  CMemStream setOut;
  set.ToStream(&setOut);
  EXPECT_EQ(Take(), Lines{});

  IFriendSelectControl_OnGetFriendListMsg tree;
  std::string none = Unhex("00 00 00 00");
  // 4 is the length of `none`, a tree with no groups.
  CMemStream in(none.data(), 4);
  EXPECT_TRUE(tree.ToStruct(&in));
  EXPECT_EQ(Take(), Lines{"[ToStruct]FriendList: mapSize:0"});
}

}  // namespace
