// One table over all 49 event and service-request types: name, factory,
// IPC flag, defaults, the bytes of a sample and its round trip; then, for
// every type that travels, every truncated body and every stream too small
// for the sample.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "AppBase/ObjtFactory.h"
#include "types_test_util.h"

namespace {

using types_test::Describe;
using types_test::StreamHex;

// The base a row's type must derive from, checked against BaseOf in Check.
enum Kind { kEvent, kService };

// One row per type. check and truncated are instantiated for the row's type and fill function by
// Row.
struct TypeCase {
  const char* name;
  Kind kind;
  // Nonzero when the type travels. Rows with 0 carry no hex, and both reading and writing must
  // fail for them.
  int ipc;
  const char* defaults;  // Describe() of a freshly created object
  const char* hex;       // ToStream of the filled sample, for a type that travels
  // Needed when the bytes do not carry every filled field, so the object read back differs from
  // the sample.
  const char* readBack;  // Describe() of an object read from hex; null: as the sample
  void (*check)(const TypeCase&);
  void (*truncated)(const TypeCase&);
};

// Sample values. Every field differs from its default and from the others,
// so a field written out of order or not at all changes the bytes.
struct FillNone {
  // The default for rows whose type has no fields to fill.
  template <class T>
  void operator()(T&) const {}
};
struct FillValue {
  template <class T>
  void operator()(T& o) const {
    // 0x0A0B0C0D written big-endian gives the hex "0a 0b 0c 0d".
    o.nValue = 0x0A0B0C0D;
  }
};
struct FillTwo {
  template <class T>
  void operator()(T& o) const {
    o.nValue1 = 0x01020304;
    // Sets the top bit, so the row checks that all 32 bits travel unchanged: "a1 b2 c3 d4".
    o.nValue2 = 0xA1B2C3D4;
  }
};
struct FillEnterRoom {
  void operator()(IEnterRoomControl_OnEnterRoomResult& o) const {
    o.bSuccess = 1;
    // 12345 is 0x3039, seen in the hex as "00 00 30 39".
    o.dwRoomID = 12345;
  }
};
struct FillLeaveRoom {
  void operator()(IEnterRoomControl_OnLeaveRoomResult& o) const {
    o.bSuccess = 1;
    o.nValue = 7;
  }
};
struct FillOpenFailed {
  template <class T>
  void operator()(T& o) const {
    o.nResult = 0;
    o.strMsg = u"开启媒体引擎失败!";
  }
};
struct FillStopped {
  template <class T>
  void operator()(T& o) const {
    o.nResult = 1;
    // "ok" travels as a 16-bit byte count, 00 02, followed by the bytes 6f 6b.
    o.strMsg = u"ok";
  }
};
struct FillWebShare {
  void operator()(IVideoShareDPCtrl_OnWebShareRlt& o) const {
    o.nValue1 = 1;
    o.nValue2 = 2;
    o.strValue = u"ab";
  }
};
struct FillTitle {
  void operator()(IVideoShareIHControl_OnGetTitle& o) const { o.strValue = u"标题"; }
};
struct FillShareInfo {
  void operator()(IVideoShareIHControl_OnGetShareInfo& o) const {
    o.nValue1 = 1;
    o.nValue2 = 2;
    o.nValue3 = 3;
    o.strValue = u"ab";
    o.nValue4 = 4;
  }
};
struct FillOneItem {
  template <class T>
  void operator()(T& o) const {
    FriendItem item;
    item.nKind = 1;
    // 10001 is 0x2711, and its 8 bytes appear low byte first: "11 27 00 00 00 00 00 00".
    item.u64Id = 10001;
    // The sample's hex has no bytes for this name, only for strName2 ("00 02 61 62"), so the
    // read-back row expects it to be empty.
    item.strName = u"x";
    item.strName2 = u"ab";
    o.vctItems.push_back(item);
  }
};
struct FillTree {
  void operator()(IFriendSelectControl_OnGetFriendListMsg& o) const {
    FriendGroup seven;
    seven.dwGroupID = 7;
    seven.strText = u"t";
    seven.strGroupName = u"七";
    FriendItem member;
    member.nKind = 0;
    // Each byte differs, so the hex shows the order directly: "88 77 66 55 44 33 22 11". The
    // read-back prints the value as 1234605616436508552.
    member.u64Id = 0x1122334455667788ull;
    member.strName = u"n";
    member.strName2 = u"g";
    seven.vctItems.push_back(member);
    // Group 7 is inserted first, yet the map writes group 3 first, in key order.
    o.mapGroups[7] = seven;
    FriendGroup three;
    three.dwGroupID = 3;
    // Group 3 has only its id, so it travels with an empty name and zero items: "00 00 00 03 00 00
    // 00 00 00 00".
    o.mapGroups[3] = three;
  }
};

// Picks the factory a type belongs to: TMSGBASE for events, and TSVRBASE for every other type.
template <class T>
using BaseOf = std::conditional_t<std::is_base_of_v<TMSGBASE, T>, TMSGBASE, TSVRBASE>;
// The factory of the other kind, which must not know the name.
template <class T>
using OtherBaseOf = std::conditional_t<std::is_base_of_v<TMSGBASE, T>, TSVRBASE, TMSGBASE>;

template <class T>
std::unique_ptr<T> Create(const TypeCase& c) {
  const std::u16string name = win32::FromUtf8(c.name);
  BaseOf<T>* made = CObjtFactory<BaseOf<T>>::Instance()->CreateObjt(name.c_str());
  T* typed = dynamic_cast<T*>(made);
  // If the factory returns an object of another type, it is deleted here and a null pointer is
  // returned. A null from the factory also gives null.
  if (typed == nullptr) delete made;
  return std::unique_ptr<T>(typed);
}

template <class T, class Fill>
void Check(const TypeCase& c) {
  const std::u16string name = win32::FromUtf8(c.name);
  EXPECT_EQ(c.kind == kEvent, (std::is_same_v<BaseOf<T>, TMSGBASE>));
  EXPECT_EQ(std::u16string(T::GetMsgType()), name);
  // The name must be unknown to the factory of the other kind.
  EXPECT_EQ(CObjtFactory<OtherBaseOf<T>>::Instance()->CreateObjt(name.c_str()), nullptr)
      << "registered in the factory of the other kind";

  std::unique_ptr<T> sample = Create<T>(c);
  ASSERT_NE(sample, nullptr) << "not registered, or registered with another type";
  EXPECT_EQ(sample->strMsgType.str(), name);
  EXPECT_EQ(sample->bIPC, c.ipc);
  EXPECT_EQ(Describe(*sample), c.defaults);

  // The fill moves fields away from their defaults before the object is written.
  Fill()(*sample);
  CMemStream out;
  // Written before the branch, so the result is checked for travelling and local-only types alike.
  const BOOL wrote = sample->ToStream(&out);

  // A second fresh object receives the read, so default values cannot be mistaken for read ones.
  std::unique_ptr<T> back = Create<T>(c);
  ASSERT_NE(back, nullptr);
  if (c.ipc) {
    EXPECT_TRUE(wrote);
    EXPECT_EQ(StreamHex(out), c.hex);
    std::string bytes = vornic_test::Unhex(c.hex);
    CMemStream in(bytes.data(), static_cast<int>(bytes.size()));
    EXPECT_TRUE(back->ToStruct(&in));
    // Zero remaining bytes shows that the read consumed exactly the sample's bytes.
    EXPECT_EQ(in.GetRemaining(), 0);
    EXPECT_EQ(Describe(*back), c.readBack ? std::string(c.readBack) : Describe(*sample));
  } else {
    // Local only: nothing is written, and nothing is read from any bytes.
    EXPECT_FALSE(wrote);
    EXPECT_EQ(out.GetLength(), 0);
    // 64 bytes is more than any row's sample uses, so the failed read cannot come from short
    // input.
    std::string bytes(64, '\x01');
    CMemStream in(bytes.data(), static_cast<int>(bytes.size()));
    EXPECT_FALSE(back->ToStruct(&in));
    // Position 0 shows that the failed read consumed nothing.
    EXPECT_EQ(in.GetPosition(), 0);
    EXPECT_EQ(Describe(*back), c.defaults);
  }
  // The registered destroy function frees the object.
  CObjtFactory<BaseOf<T>>::Instance()->DestroyObjt(name.c_str(), sample.release());
}

// Every proper prefix of the sample's bytes fails to read and leaves a fresh
// object as it was; every stream too small for the sample fails to write.
template <class T, class Fill>
void Truncated(const TypeCase& c) {
  // Local-only rows have no bytes to cut.
  if (!c.ipc) return;
  const std::string bytes = vornic_test::Unhex(c.hex);
  std::unique_ptr<T> sample = Create<T>(c);
  ASSERT_NE(sample, nullptr);
  Fill()(*sample);
  // n covers every proper prefix, from empty up to one byte short. A row with empty hex runs no
  // iterations.
  for (size_t n = 0; n < bytes.size(); ++n) {
    SCOPED_TRACE(std::to_string(n) + " of " + std::to_string(bytes.size()) + " bytes");
    std::unique_ptr<T> obj = Create<T>(c);
    ASSERT_NE(obj, nullptr);
    std::string cut = bytes.substr(0, n);
    CMemStream in(cut.data(), static_cast<int>(n));
    EXPECT_FALSE(obj->ToStruct(&in));
    // A failed read must leave the object at its defaults, with no partially read fields.
    EXPECT_EQ(Describe(*obj), c.defaults) << "a failed read changed the object";

    // An n-byte stream over a buffer that is too small for the sample by at least one byte.
    std::string room(n, '\0');
    CMemStream small(room.data(), static_cast<int>(n));
    EXPECT_FALSE(sample->ToStream(&small)) << "a body that did not fit was reported as written";
  }
}

// Binds Check and Truncated to the type and fill. The default empty hex and null readBack suit
// local-only or field-less rows.
template <class T, class Fill = FillNone>
TypeCase Row(const char* name, Kind kind, int ipc, const char* defaults, const char* hex = "",
             const char* readBack = nullptr) {
  return TypeCase{name, kind, ipc, defaults, hex, readBack, &Check<T, Fill>, &Truncated<T, Fill>};
}

const std::vector<TypeCase>& Table() {
  // Built once and shared by the parameter generator and the count test. Text fields travel as a
  // 16-bit byte count followed by the bytes, so OnGetTitle's two characters take "00 06" and six
  // bytes.
  static const std::vector<TypeCase> table = {
      Row<IGameRecord_OnGameRecordInit>("IGameRecord_OnGameRecordInit", kEvent, 0, ""),
      Row<IGameRecord_SupportGameLive, FillValue>("IGameRecord_SupportGameLive", kService, 1, "0", "0a 0b 0c 0d"),
      Row<IGameRecord_OnStartCamera>("IGameRecord_OnStartCamera", kEvent, 1, ""),
      Row<IGameRecord_GetEnableCamera, FillValue>("IGameRecord_GetEnableCamera", kService, 1, "0", "0a 0b 0c 0d"),
      Row<IGameRecord_OnCameraEngineStart, FillTwo>("IGameRecord_OnCameraEngineStart", kEvent, 1, "0,0",
                                                    "01 02 03 04 a1 b2 c3 d4"),
      Row<IGameRecord_StartCameraHotKey, FillValue>("IGameRecord_StartCameraHotKey", kEvent, 1, "0", "0a 0b 0c 0d"),
      Row<IGameRecord_SendCameraPosition, FillTwo>("IGameRecord_SendCameraPosition", kEvent, 0, "0,0"),
      Row<IGameInject_OnGameStart, FillValue>("IGameInject_OnGameStart", kEvent, 0, "0"),
      Row<IGameMonitor_OnGameEnd>("IGameMonitor_OnGameEnd", kEvent, 0, ""),
      Row<IGameMonitor_LoadingFinish>("IGameMonitor_LoadingFinish", kEvent, 0, ""),
      Row<IGameMonitor_LoadingFinish_InGame>("IGameMonitor_LoadingFinish_InGame", kEvent, 0, ""),
      Row<IChatMsgDPControl_OnUserCountUpdate, FillValue>("IChatMsgDPControl_OnUserCountUpdate", kEvent, 1, "0",
                                                          "0a 0b 0c 0d"),
      Row<IChatMsgDPControl_OnGiftCountUpdate, FillValue>("IChatMsgDPControl_OnGiftCountUpdate", kEvent, 1, "0",
                                                          "0a 0b 0c 0d"),
      Row<IEnterRoomControl_OnEnterRoomResult, FillEnterRoom>("IEnterRoomControl_OnEnterRoomResult", kEvent, 1,
                                                              "0,0", "00 00 00 01 00 00 30 39"),
      Row<IEnterRoomControl_OnLeaveRoomResult, FillLeaveRoom>("IEnterRoomControl_OnLeaveRoomResult", kEvent, 1,
                                                              "0,0", "00 00 00 01 00 00 00 07"),
      Row<IEnterRoomControl_EnterRoomReq>("IEnterRoomControl_EnterRoomReq", kService, 1, ""),
      Row<IEnterRoomControl_LeaveRoomReq, FillTwo>("IEnterRoomControl_LeaveRoomReq", kService, 1, "0,0",
                                                   "01 02 03 04 a1 b2 c3 d4"),
      Row<IAnchorLiveControl_OnOpenLiveResult, FillOpenFailed>(
          "IAnchorLiveControl_OnOpenLiveResult", kEvent, 1, "0,''",
          "00 00 00 00 00 19 e5 bc 80 e5 90 af e5 aa 92 e4 bd 93 e5 bc 95 e6 93 8e e5 a4 b1 e8 b4 a5 21"),
      Row<IAnchorLiveControl_OnStopLiveResult, FillStopped>("IAnchorLiveControl_OnStopLiveResult", kEvent, 1, "0,''",
                                                            "00 00 00 01 00 02 6f 6b"),
      Row<IAnchorLiveControl_RecFirstImg, FillValue>("IAnchorLiveControl_RecFirstImg", kEvent, 1, "0", "0a 0b 0c 0d"),
      Row<IRecordCtrl_StartRecord, FillValue>("IRecordCtrl_StartRecord", kService, 0, "0"),
      Row<IRecordCtrl_OnRecordStart, FillValue>("IRecordCtrl_OnRecordStart", kEvent, 1, "0", "0a 0b 0c 0d"),
      Row<IEngineSvr_OverLoadError>("IEngineSvr_OverLoadError", kEvent, 1, ""),
      Row<IMainFrameControl_OnLiveStatusChange, FillValue>("IMainFrameControl_OnLiveStatusChange", kEvent, 1, "0",
                                                           "0a 0b 0c 0d"),
      Row<IMainFrameControl_OnLiveBtnClick, FillValue>("IMainFrameControl_OnLiveBtnClick", kEvent, 1, "0",
                                                       "0a 0b 0c 0d"),
      Row<IMainFrameControl_OnResolutionChange, FillTwo>("IMainFrameControl_OnResolutionChange", kEvent, 1, "0,0",
                                                         "01 02 03 04 a1 b2 c3 d4"),
      Row<IMainFrameControl_EnableMic, FillValue>("IMainFrameControl_EnableMic", kEvent, 1, "1", "0a 0b 0c 0d"),
      Row<IMainFrameControl_ShowMicTips>("IMainFrameControl_ShowMicTips", kEvent, 1, ""),
      Row<IVideoShareDPCtrl_OnWebShareRlt, FillWebShare>("IVideoShareDPCtrl_OnWebShareRlt", kEvent, 1, "0,0,''",
                                                         "00 00 00 01 00 00 00 02 00 02 61 62"),
      Row<IVideoShareDPCtrl_OnFenwixShareRlt, FillValue>("IVideoShareDPCtrl_OnFenwixShareRlt", kEvent, 1, "0",
                                                         "0a 0b 0c 0d"),
      Row<IVideoShareDPCtrl_ShareSvr, FillTwo>("IVideoShareDPCtrl_ShareSvr", kService, 1, "0,0",
                                               "01 02 03 04 a1 b2 c3 d4"),

      Row<IVideoShareIHControl_CheckMicroReq, FillValue>("IVideoShareIHControl_CheckMicroReq", kService, 1, "1",
                                                         "0a 0b 0c 0d"),
      Row<IVideoShareIHControl_OnChangeShare2MibbleFriendsBtn, FillValue>(
          "IVideoShareIHControl_OnChangeShare2MibbleFriendsBtn", kService, 0, "0"),
      Row<IVideoShareIHControl_OnChangeShare2FenwixFriendsBtn, FillValue>(
          "IVideoShareIHControl_OnChangeShare2FenwixFriendsBtn", kService, 0, "0"),
      Row<IVideoShareIHControl_OnCloseShareView, FillValue>("IVideoShareIHControl_OnCloseShareView", kService, 0,
                                                            "0"),
      Row<IVideoShareIHControl_OnGetTitle, FillTitle>("IVideoShareIHControl_OnGetTitle", kService, 1, "''",
                                                      "00 06 e6 a0 87 e9 a2 98"),
      Row<IVideoShareIHControl_OnGetDefinition, FillValue>("IVideoShareIHControl_OnGetDefinition", kService, 1, "1",
                                                           "0a 0b 0c 0d"),
      Row<IVideoShareIHControl_SvrOpenShareViewInHall, FillValue>("IVideoShareIHControl_SvrOpenShareViewInHall",
                                                                  kService, 0, "0"),
      Row<IVideoShareIHControl_OnGetShareInfo, FillShareInfo>(
          "IVideoShareIHControl_OnGetShareInfo", kService, 1, "0,1,0,'',1",
          "00 00 00 01 00 00 00 02 00 00 00 03 00 02 61 62 00 00 00 04"),
      Row<IVideoShareIHControl_OnGetHasShared, FillValue>("IVideoShareIHControl_OnGetHasShared", kService, 1, "0",
                                                          "0a 0b 0c 0d"),
      Row<IFriendSelectCtrl_SrvOpenFriendSelectWnd, FillTwo>("IFriendSelectCtrl_SrvOpenFriendSelectWnd", kService,
                                                             0, "0,0"),
      Row<IFriendSelectCtrl_SrvShare2Group, FillOneItem>(
          "IFriendSelectCtrl_SrvShare2Group", kService, 1, "[]",
          "00 00 00 01 00 00 00 01 11 27 00 00 00 00 00 00 00 02 61 62", "[{1,10001,'','ab'}]"),
      Row<IFriendSelectCtrl_SrvCloseFriendSelectWnd, FillValue>("IFriendSelectCtrl_SrvCloseFriendSelectWnd",
                                                                kService, 0, "0"),
      Row<IFriendSelectCtrl_SrvGetFriendsSelectNum, FillValue>("IFriendSelectCtrl_SrvGetFriendsSelectNum", kService,
                                                               0, "0"),
      Row<IFriendSelectControl_OnGetFriendListMsg, FillTree>(
          "IFriendSelectControl_OnGetFriendListMsg", kEvent, 1, "{}",
          "00 00 00 02"
          " 00 00 00 03 00 00 00 00 00 00"
          " 00 00 00 07 00 03 e4 b8 83 00 00 00 01 00 00 00 00 88 77 66 55 44 33 22 11 00 01 67",
          "{3:3,'',''[];7:7,'','七'[{0,1234605616436508552,'','g'}];}"),
      Row<IFriendSelectCtrl_SrvGetFriendListData>("IFriendSelectCtrl_SrvGetFriendListData", kService, 1, ""),
      Row<IFriendSelectCtrl_SrvGetFriendSelectViewIsShow, FillValue>("IFriendSelectCtrl_SrvGetFriendSelectViewIsShow",
                                                                     kService, 0, "0"),
      Row<IFriendSelectDPCtrl_Srv_GetSelectItemInfo, FillOneItem>(
          "IFriendSelectDPCtrl_Srv_GetSelectItemInfo", kService, 1, "[]",
          "00 00 00 01 00 00 00 01 11 27 00 00 00 00 00 00 00 02 61 62", "[{1,10001,'','ab'}]"),
      Row<IFriendSelectDPCtrl_Srv_SetSelectItemInfo, FillOneItem>(
          "IFriendSelectDPCtrl_Srv_SetSelectItemInfo", kService, 1, "[]",
          "00 00 00 01 00 00 00 01 11 27 00 00 00 00 00 00 00 02 61 62", "[{1,10001,'','ab'}]"),
  };
  return table;
}

// gtest calls this to print a row by its name instead of dumping its bytes.
void PrintTo(const TypeCase& c, std::ostream* os) { *os << c.name; }

class EveryType : public ::testing::TestWithParam<TypeCase> {};

// Each row calls its own instantiation, so this one parameterised test covers types of many
// shapes.
TEST_P(EveryType, NameFactoryFlagDefaultsBytesAndRoundTrip) { GetParam().check(GetParam()); }

TEST_P(EveryType, TruncatedBodyOrTooSmallStreamFails) { GetParam().truncated(GetParam()); }

// Names each instance after its type. The type names hold only letters and underscores, so they
// are valid test names.
INSTANTIATE_TEST_SUITE_P(Types, EveryType, ::testing::ValuesIn(Table()),
                         [](const ::testing::TestParamInfo<TypeCase>& info) { return std::string(info.param.name); });

TEST(TypeTable, CoversFortyNineDistinctNames) {
  std::set<std::string> names;
  for (const TypeCase& c : Table()) names.insert(c.name);
  // Equal set and table sizes mean that no name appears twice in the table.
  EXPECT_EQ(names.size(), 49u);
  EXPECT_EQ(Table().size(), 49u);
}

}  // namespace
