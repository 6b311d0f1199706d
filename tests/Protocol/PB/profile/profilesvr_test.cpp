// The profile-service schema as libvornic.so registers it: every type is in
// the generated pool under its full name, every message survives a round trip
// with all of its fields set, the wire bytes are exactly the protocol's, and a
// checked parse names each missing required field by its path.
#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/message.h>
#include <google/protobuf/stubs/common.h>
#include <google/protobuf/util/message_differencer.h>

#include <climits>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "profilesvr.pb.h"
#include "support/proto_reflect.h"
#include "support/required_fields.h"

namespace {

namespace pb = profilesvr_protos;
using google::protobuf::DescriptorPool;
using google::protobuf::Message;
using google::protobuf::util::MessageDifferencer;
using vornic_test::Hex;
using vornic_test::NewMessage;
using vornic_test::Unhex;

// Every message type of the file in declaration order, each nested type right
// after its parent.
const std::vector<std::string> kMessages = {
    "profilesvr_protos.RoomKey",
    "profilesvr_protos.Profile_attrInfo",
    "profilesvr_protos.ProfileSvrProto",
    "profilesvr_protos.SetRoomIntroInfoReq",
    "profilesvr_protos.SetRoomIntroInfoRsp",
    "profilesvr_protos.OpenFansHouseReq",
    "profilesvr_protos.OpenFansHouseRsp",
    "profilesvr_protos.CloseFansHouseReq",
    "profilesvr_protos.CloseFansHouseRsp",
    "profilesvr_protos.RoomOrderInfo",
    "profilesvr_protos.ChangeFansHouseOrderReq",
    "profilesvr_protos.ChangeFansHouseOrderRsp",
    "profilesvr_protos.ChangeFansHouseNameReq",
    "profilesvr_protos.ChangeFansHouseNameRsp",
    "profilesvr_protos.GetFansHouseOwnerInfoReq",
    "profilesvr_protos.FansHouseOwnerInfo",
    "profilesvr_protos.GetFansHouseOwnerInfoRsp",
    "profilesvr_protos.BtFetchFansHouseInfoReq",
    "profilesvr_protos.BtFetchFansHouseInfoRsp",
    "profilesvr_protos.SetRoomInfoReq",
    "profilesvr_protos.SetRoomInfoRsp",
    "profilesvr_protos.GetRoomInfoReq",
    "profilesvr_protos.GetRoomInfoRsp",
    "profilesvr_protos.UpdateRoomIntroInfo",
    "profilesvr_protos.RoomArchInfo",
    "profilesvr_protos.RoomArchMgrBroadCast",
    "profilesvr_protos.RoomInfoMgrBroadCast",
    "profilesvr_protos.RoomInfoMgrBroadCast.AttrInfo",
    "profilesvr_protos.RoomMgrBroadCast",
    "profilesvr_protos.ForbidWordUserInfo",
    "profilesvr_protos.GetForbidWordListReq",
    "profilesvr_protos.GetForbidWordListRsp",
    "profilesvr_protos.RoomCntInfo",
    "profilesvr_protos.GetRoomUserCntReq",
    "profilesvr_protos.GetRoomUserCntRsp",
    "profilesvr_protos.AddSmallHouseManagerReq",
    "profilesvr_protos.AddSmallHouseManagerRsp",
    "profilesvr_protos.CancleSmallHouseManagerReq",
    "profilesvr_protos.CancleSmallHouseManagerRsp",
    "profilesvr_protos.QuelmManagerInfoOperationReq",
    "profilesvr_protos.QuelmManagerInfoOperationRsp",
    "profilesvr_protos.ManagerInfoOperationReq",
    "profilesvr_protos.ManagerInfoOperationRsp",
    "profilesvr_protos.ManagerInfoListOperationReq",
    "profilesvr_protos.ManagerInfoListOperationRsp",
    "profilesvr_protos.GetServiceProxyReq",
    "profilesvr_protos.CmdAndSubCmd",
    "profilesvr_protos.BusinessID2CmdAndSubcmd",
    "profilesvr_protos.ServiceProxyInfo",
    "profilesvr_protos.GetServiceProxyRsp",
    "profilesvr_protos.GetConnectSvrReq",
    "profilesvr_protos.GetConnectSvrRsp",
    "profilesvr_protos.FriendUserInfo",
    "profilesvr_protos.GetFriendUserProfileBatchReq",
    "profilesvr_protos.GetFriendUserProfileBatchRsp",
    "profilesvr_protos.SetFriendUserProfileReq",
    "profilesvr_protos.SetFriendUserProfileRsp",
    "profilesvr_protos.SForbidWordInfo",
    "profilesvr_protos.ModifyUserInfoReq",
    "profilesvr_protos.ModifyUserInfoReq.AttrInfo",
    "profilesvr_protos.ModifyUserInfoRsp",
    "profilesvr_protos.UserInfoChangeBroadCast",
    "profilesvr_protos.UserInfoChangeBroadCast.AttrInfo",
    "profilesvr_protos.GetLiveManagerWhiteListReq",
    "profilesvr_protos.GetLiveManagerWhiteListRsp",
    "profilesvr_protos.GetRoomMainMgrListReq",
    "profilesvr_protos.GetRoomMainMgrListRsp",
    "profilesvr_protos.GetRoomMainMgrListRsp.UinInfo",
    "profilesvr_protos.GameUserProfile",
    "profilesvr_protos.GetUserGameNickBatchReq",
    "profilesvr_protos.GetUserGameNickBatchRsp",
    "profilesvr_protos.UserGameNickInfo",
    "profilesvr_protos.SetUserGameNickReq",
    "profilesvr_protos.SetUserGameNickRsp",
    "profilesvr_protos.GetClientTvNickReq",
    "profilesvr_protos.GetClientTvNickRsp",
    "profilesvr_protos.PersonInfo",
    "profilesvr_protos.GetGamePersonProfileBatchReq",
    "profilesvr_protos.GetGamePersonProfileBatchRsp",
    "profilesvr_protos.MibbleLogoInfo",
    "profilesvr_protos.GetTvUserLogoBatchReq",
    "profilesvr_protos.LogoInfo",
    "profilesvr_protos.GetTvUserLogoBatchRsp",
    "profilesvr_protos.TVUserKey",
    "profilesvr_protos.GetTvFriendStateBatchReq",
    "profilesvr_protos.TVUserInfo",
    "profilesvr_protos.GetTvFriendStateBatchRsp",
    "profilesvr_protos.GetFriendInfoShareReq",
    "profilesvr_protos.GetFriendInfoShareRsp",
};

struct EnumCase {
  const char* name;
  bool (*is_valid)(int);
  std::set<int> numbers;  // exactly the declared numbers
};

std::set<int> Range(int lo, int hi, std::set<int> more = {}) {
  for (int n = lo; n <= hi; ++n) more.insert(n);
  return more;
}

// The enumerations in declaration order.
const std::vector<EnumCase>& Enums() {
  static const std::vector<EnumCase> cases = {
      {"profilesvr_cmd_types", pb::profilesvr_cmd_types_IsValid, {769, 770, 784, 792}},
      {"profilesvr_friend_tv_subcmd_types", pb::profilesvr_friend_tv_subcmd_types_IsValid, {1, 2}},
      {"profilesvr_subcmd_types", pb::profilesvr_subcmd_types_IsValid, Range(51, 57, Range(64, 71, {80, 81}))},
      {"manager_subcmd_types", pb::manager_subcmd_types_IsValid, Range(1, 5)},
      {"profilesvr_tv_subcmd_types", pb::profilesvr_tv_subcmd_types_IsValid, Range(1, 5)},
      {"RSP_CODE", pb::RSP_CODE_IsValid, Range(0, 13, {255})},
      {"ATTR_TID", pb::ATTR_TID_IsValid, {13}},
      {"ContactType", pb::ContactType_IsValid, Range(1, 8)},
      {"UserType", pb::UserType_IsValid, Range(6, 13, {-1, 0, 1, 2})},
      {"room_tid_list", pb::room_tid_list_IsValid, {13, 166}},
      {"bussiness_context", pb::bussiness_context_IsValid, {8}},
      {"get_room_info_business_context_id", pb::get_room_info_business_context_id_IsValid, Range(1, 4)},
      {"BROADCAST_OPERATE_TYPE", pb::BROADCAST_OPERATE_TYPE_IsValid, {1}},
      {"ManagerOperType", pb::ManagerOperType_IsValid, Range(1, 15)},
      {"SetUserInfoOpType", pb::SetUserInfoOpType_IsValid, {1}},
      {"UserInfoChangePropertyTypes", pb::UserInfoChangePropertyTypes_IsValid, {1}},
      {"LogoType", pb::LogoType_IsValid, {1, 2}},
      {"InfoShareAPPID", pb::InfoShareAPPID_IsValid, {1}},
  };
  return cases;
}

const google::protobuf::FileDescriptor* ProfileFile() {
  return DescriptorPool::generated_pool()->FindFileByName("profilesvr.proto");
}

// ---------------------------------------------------------------------------
// Registration

TEST(ProfileSvrRegistration, FileIsInGeneratedPoolWithItsImportAndOptions) {
  const auto* file = ProfileFile();
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->package(), "profilesvr_protos");
  ASSERT_EQ(file->dependency_count(), 1);
  EXPECT_EQ(file->dependency(0)->name(), "access_comm.proto");
  EXPECT_EQ(file->options().java_package(), "com.harbane.brisp.protocol.pb");
  EXPECT_EQ(file->options().java_outer_classname(), "ProfileSvrProtocol");
  EXPECT_EQ(file->syntax(), google::protobuf::FileDescriptor::SYNTAX_PROTO2);
  EXPECT_EQ(file->message_type_count(), 85);
}

TEST(ProfileSvrRegistration, EveryMessageIsRegisteredInFileOrder) {
  const auto* file = ProfileFile();
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(kMessages.size(), 89u);
  EXPECT_EQ(vornic_test::MessageNames(file), kMessages);
  for (const auto& name : kMessages) {
    SCOPED_TRACE(name);
    const auto* d = DescriptorPool::generated_pool()->FindMessageTypeByName(name);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->file(), file);
    EXPECT_NE(NewMessage(name), nullptr) << "no generated class for " << name;
  }
}

TEST(ProfileSvrRegistration, FactoryPrototypeIsTheGeneratedDefaultInstance) {
  const auto* d = pb::GetFriendInfoShareRsp::descriptor();
  EXPECT_EQ(google::protobuf::MessageFactory::generated_factory()->GetPrototype(d),
            &pb::GetFriendInfoShareRsp::default_instance());
  EXPECT_EQ(pb::RoomInfoMgrBroadCast::AttrInfo::descriptor()->full_name(),
            "profilesvr_protos.RoomInfoMgrBroadCast.AttrInfo");
}

TEST(ProfileSvrRegistration, EveryEnumerationIsRegisteredInFileOrder) {
  const auto* file = ProfileFile();
  ASSERT_NE(file, nullptr);
  std::vector<std::string> expected;
  for (const auto& e : Enums()) expected.push_back(std::string("profilesvr_protos.") + e.name);
  ASSERT_EQ(expected.size(), 18u);
  EXPECT_EQ(vornic_test::EnumNames(file), expected);
}

TEST(ProfileSvrEnumerations, ValidityTestAcceptsExactlyTheDeclaredNumbers) {
  for (const auto& e : Enums()) {
    SCOPED_TRACE(e.name);
    const auto* d = DescriptorPool::generated_pool()->FindEnumTypeByName(
        std::string("profilesvr_protos.") + e.name);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->value_count(), static_cast<int>(e.numbers.size()));
    for (int n : {INT_MIN, -2, INT_MAX}) EXPECT_FALSE(e.is_valid(n)) << n;
    for (int n = -1; n <= 1024; ++n) {
      const bool declared = e.numbers.count(n) != 0;
      EXPECT_EQ(e.is_valid(n), declared) << n;
      EXPECT_EQ(d->FindValueByNumber(n) != nullptr, declared) << n;
    }
  }
}

TEST(ProfileSvrEnumerations, UserTypeKeepsItsDescendingDeclarationOrder) {
  const auto* d = pb::UserType_descriptor();
  ASSERT_EQ(d->value_count(), 12);
  EXPECT_EQ(d->value(0)->name(), "USER_TYPE_VICE_PRESIDENT");
  EXPECT_EQ(d->value(0)->number(), 13);
  EXPECT_EQ(d->value(11)->name(), "USER_TYPE_BLACK_USER");
  EXPECT_EQ(d->FindValueByNumber(-1), d->value(11));
}

TEST(ProfileSvrMessages, MergingIntoItselfIsFatalButCopyingOntoItselfIsNot) {
  pb::RoomKey key;
  key.set_room_type(1);
  key.set_room_id(2);
  try {
    key.MergeFrom(key);
    ADD_FAILURE() << "self-merge was accepted";
  } catch (const google::protobuf::FatalException& e) {
    EXPECT_NE(std::string(e.what()).find("CHECK failed: (&from) != ("), std::string::npos) << e.what();
  }
  key.CopyFrom(key);
  key.CopyFrom(static_cast<const Message&>(key));
  EXPECT_EQ(Hex(key.SerializeAsString()), "08 01 10 02");
}

// ---------------------------------------------------------------------------
// Round trip

TEST(ProfileSvrMessages, EveryMessageRoundTripsWithEveryFieldSet) {
  for (const auto& name : kMessages) {
    SCOPED_TRACE(name);
    auto original = NewMessage(name);
    ASSERT_NE(original, nullptr);
    vornic_test::FillAllFields(original.get(), 7, 8);
    ASSERT_TRUE(original->IsInitialized()) << original->InitializationErrorString();

    const std::string wire = original->SerializeAsString();
    auto parsed = NewMessage(name);
    ASSERT_TRUE(parsed->ParseFromString(wire)) << parsed->InitializationErrorString();
    EXPECT_TRUE(parsed->GetReflection()->GetUnknownFields(*parsed).empty());
    EXPECT_TRUE(MessageDifferencer::Equals(*original, *parsed));
    EXPECT_EQ(parsed->SerializeAsString(), wire);
  }
}

// ---------------------------------------------------------------------------
// Wire bytes of messages built through the generated classes

struct EncodeCase {
  const char* what;
  std::function<void(Message*)> build;
  const char* type;
  const char* hex;
  bool initialized;
};

template <typename T>
std::function<void(Message*)> As(std::function<void(T*)> f) {
  return [f](Message* m) { f(static_cast<T*>(m)); };
}

void Key(pb::RoomKey* k, uint32_t type, uint32_t id) {
  k->set_room_type(type);
  k->set_room_id(id);
}

const std::vector<EncodeCase>& EncodeCases() {
  static const std::vector<EncodeCase> cases = {
      {"room key written in field order whatever the set order",
       As<pb::RoomKey>([](auto* m) { m->set_room_id(2); m->set_room_type(1); }),
       "profilesvr_protos.RoomKey", "08 01 10 02", true},
      {"room key multi-byte varints", As<pb::RoomKey>([](auto* m) { Key(m, 300, 150); }),
       "profilesvr_protos.RoomKey", "08 ac 02 10 96 01", true},
      {"room key zeros are written", As<pb::RoomKey>([](auto* m) { Key(m, 0, 0); }),
       "profilesvr_protos.RoomKey", "08 00 10 00", true},
      {"empty room key", As<pb::RoomKey>([](auto*) {}), "profilesvr_protos.RoomKey", "", false},
      {"attribute with text",
       As<pb::Profile_attrInfo>([](auto* m) { m->set_tid(13); m->set_str_value("abc"); }),
       "profilesvr_protos.Profile_attrInfo", "08 0d 1a 03 61 62 63", true},
      {"attribute with number",
       As<pb::Profile_attrInfo>([](auto* m) { m->set_tid(166); m->set_value(1); }),
       "profilesvr_protos.Profile_attrInfo", "08 a6 01 10 01", true},
      {"attribute id with all 64 bits",
       As<pb::Profile_attrInfo>([](auto* m) { m->set_tid(~0ull); }),
       "profilesvr_protos.Profile_attrInfo", "08 ff ff ff ff ff ff ff ff ff 01", true},
      {"attribute with empty but set text",
       As<pb::Profile_attrInfo>([](auto* m) { m->set_tid(13); m->set_str_value(""); }),
       "profilesvr_protos.Profile_attrInfo", "08 0d 1a 00", true},
      {"empty envelope", As<pb::ProfileSvrProto>([](auto*) {}), "profilesvr_protos.ProfileSvrProto", "", true},
      {"envelope result 0 is written", As<pb::ProfileSvrProto>([](auto* m) { m->set_result(0); }),
       "profilesvr_protos.ProfileSvrProto", "10 00", true},
      {"envelope result 255 zigzag", As<pb::ProfileSvrProto>([](auto* m) { m->set_result(255); }),
       "profilesvr_protos.ProfileSvrProto", "10 fe 03", true},
      {"envelope result -256 zigzag", As<pb::ProfileSvrProto>([](auto* m) { m->set_result(-256); }),
       "profilesvr_protos.ProfileSvrProto", "10 ff 03", true},
      {"envelope result max zigzag", As<pb::ProfileSvrProto>([](auto* m) { m->set_result(INT_MAX); }),
       "profilesvr_protos.ProfileSvrProto", "10 fe ff ff ff 0f", true},
      {"envelope result min zigzag", As<pb::ProfileSvrProto>([](auto* m) { m->set_result(INT_MIN); }),
       "profilesvr_protos.ProfileSvrProto", "10 ff ff ff ff 0f", true},
      {"envelope carrying an update",
       As<pb::ProfileSvrProto>([](auto* m) {
         m->set_subcmd(5);
         m->set_result(-1);
         Key(m->mutable_updateroomintroinfo()->mutable_room_key(), 1, 2);
         m->mutable_updateroomintroinfo()->set_room_intro("hi");
       }),
       "profilesvr_protos.ProfileSvrProto", "08 05 10 01 32 0a 0a 04 08 01 10 02 12 02 68 69", true},
      {"envelope with an empty request",
       As<pb::ProfileSvrProto>([](auto* m) { m->mutable_setroomintroinforeq(); }),
       "profilesvr_protos.ProfileSvrProto", "22 00", false},
      {"room intro request in field order",
       As<pb::SetRoomIntroInfoReq>([](auto* m) {
         m->set_room_mode(3);
         m->set_room_intro("i");
         Key(m->mutable_self(), 1, 4);
         Key(m->mutable_father(), 1, 3);
         Key(m->mutable_root(), 1, 2);
         m->set_uin(9);
       }),
       "profilesvr_protos.SetRoomIntroInfoReq",
       "08 09 12 04 08 01 10 02 1a 04 08 01 10 03 22 04 08 01 10 04 2a 01 69 30 03", true},
      {"room order record",
       As<pb::RoomOrderInfo>([](auto* m) { Key(m->mutable_room_key(), 1, 2); m->set_room_order(3); m->set_room_name("abc"); }),
       "profilesvr_protos.RoomOrderInfo", "0a 04 08 01 10 02 10 03 1a 03 61 62 63", true},
      {"open reply with result 0 only", As<pb::OpenFansHouseRsp>([](auto* m) { m->set_result(0); }),
       "profilesvr_protos.OpenFansHouseRsp", "08 00", true},
      {"order request with two records",
       As<pb::ChangeFansHouseOrderReq>([](auto* m) {
         Key(m->mutable_root_room(), 1, 1);
         Key(m->mutable_father_room(), 1, 2);
         auto* a = m->add_room_order_info();
         Key(a->mutable_room_key(), 1, 3); a->set_room_order(1); a->set_room_name("a");
         auto* b = m->add_room_order_info();
         Key(b->mutable_room_key(), 1, 4); b->set_room_order(2); b->set_room_name("b");
       }),
       "profilesvr_protos.ChangeFansHouseOrderReq",
       "0a 04 08 01 10 01 12 04 08 01 10 02 1a 0b 0a 04 08 01 10 03 10 01 1a 01 61 "
       "1a 0b 0a 04 08 01 10 04 10 02 1a 01 62", true},
      {"close request keeps 64-bit owner",
       As<pb::CloseFansHouseReq>([](auto* m) { m->set_sub_room_owner(4294967296ull); }),
       "profilesvr_protos.CloseFansHouseReq", "20 80 80 80 80 10", false},
      {"name reply keeps sub_room at number 4",
       As<pb::ChangeFansHouseNameRsp>([](auto* m) { m->set_result(0); Key(m->mutable_sub_room(), 2, 7); }),
       "profilesvr_protos.ChangeFansHouseNameRsp", "08 00 22 04 08 02 10 07", true},
      {"owner info request",
       As<pb::GetFansHouseOwnerInfoReq>([](auto* m) { Key(m->mutable_root_room(), 1, 100); Key(m->mutable_father_room(), 1, 200); }),
       "profilesvr_protos.GetFansHouseOwnerInfoReq", "0a 04 08 01 10 64 12 05 08 01 10 c8 01", true},
      {"owner info reply with one full record",
       As<pb::GetFansHouseOwnerInfoRsp>([](auto* m) {
         m->set_result(0);
         auto* r = m->add_owner_info_list();
         Key(r->mutable_sub_room(), 1, 5);
         r->set_room_name("x"); r->set_room_order(1); r->set_room_mode(0); r->set_uin(10001);
         r->set_user_nick("n"); r->set_gender(1); r->set_user_log_timestamp(0); r->set_user_log_url("");
         m->set_err_msg("ok");
       }),
       "profilesvr_protos.GetFansHouseOwnerInfoRsp",
       "08 00 22 19 0a 04 08 01 10 05 12 01 78 18 01 20 00 28 91 4e 32 01 6e 38 01 40 00 4a 00 2a 02 6f 6b", true},
      {"batch fetch request",
       As<pb::BtFetchFansHouseInfoReq>([](auto* m) {
         Key(m->mutable_root_room(), 1, 1); Key(m->mutable_father_room(), 1, 2);
         Key(m->add_fans_house_roomid_list(), 1, 10); Key(m->add_fans_house_roomid_list(), 1, 11);
       }),
       "profilesvr_protos.BtFetchFansHouseInfoReq",
       "0a 04 08 01 10 01 12 04 08 01 10 02 1a 04 08 01 10 0a 1a 04 08 01 10 0b", true},
      {"batch fetch reply needs its rooms", As<pb::BtFetchFansHouseInfoRsp>([](auto* m) { m->set_result(0); }),
       "profilesvr_protos.BtFetchFansHouseInfoRsp", "08 00", false},
      {"set room info with one attribute",
       As<pb::SetRoomInfoReq>([](auto* m) {
         Key(m->mutable_room(), 1, 2);
         auto* a = m->add_room_attr_list(); a->set_tid(13); a->set_str_value("ab");
       }),
       "profilesvr_protos.SetRoomInfoReq", "0a 04 08 01 10 02 12 06 08 0d 1a 02 61 62", true},
      {"get room info with 64-bit context",
       As<pb::GetRoomInfoReq>([](auto* m) { Key(m->mutable_room(), 1, 2); m->set_bussiness_context(4294967296ull); }),
       "profilesvr_protos.GetRoomInfoReq", "0a 04 08 01 10 02 10 80 80 80 80 10", true},
      {"room info reply: attribute list before err_msg",
       As<pb::GetRoomInfoRsp>([](auto* m) {
         m->set_err_msg("x");
         m->set_result(0); Key(m->mutable_room(), 1, 2); m->set_bussiness_context(1);
         auto* a = m->add_room_attr_list(); a->set_tid(166); a->set_value(1);
       }),
       "profilesvr_protos.GetRoomInfoRsp", "08 00 12 04 08 01 10 02 18 01 22 05 08 a6 01 10 01 2a 01 78", true},
      {"room info broadcast skips number 6",
       As<pb::RoomInfoMgrBroadCast>([](auto* m) {
         m->set_uin(1); m->set_user_type(2); m->set_user_priv(3);
         Key(m->mutable_root_room_key(), 1, 2); Key(m->mutable_father_room_key(), 1, 2); Key(m->mutable_self_room_key(), 1, 2);
       }),
       "profilesvr_protos.RoomInfoMgrBroadCast",
       "08 01 10 02 18 03 22 04 08 01 10 02 2a 04 08 01 10 02 3a 04 08 01 10 02", true},
      {"manager broadcast two-byte tags",
       As<pb::RoomMgrBroadCast>([](auto* m) { m->set_operated_client_type(5); m->set_notify_msg("hi"); }),
       "profilesvr_protos.RoomMgrBroadCast", "80 01 05 8a 01 02 68 69", false},
      {"arch broadcast 64-bit uin",
       As<pb::RoomArchMgrBroadCast>([](auto* m) { m->set_uin(4294967296ull); }),
       "profilesvr_protos.RoomArchMgrBroadCast", "08 80 80 80 80 10", false},
      {"nested attribute of the room broadcast",
       As<pb::RoomInfoMgrBroadCast::AttrInfo>([](auto* m) { m->set_tid(166); }),
       "profilesvr_protos.RoomInfoMgrBroadCast.AttrInfo", "08 a6 01", true},
      {"room user counts request, one tag per id",
       As<pb::GetRoomUserCntReq>([](auto* m) { m->add_roomid_list(1); m->add_roomid_list(300); }),
       "profilesvr_protos.GetRoomUserCntReq", "08 01 08 ac 02", true},
      {"room user counts reply",
       As<pb::GetRoomUserCntRsp>([](auto* m) {
         m->set_result(0);
         auto* a = m->add_room_cnt_infos(); a->set_roomid(1); a->set_count(5);
         auto* b = m->add_room_cnt_infos(); b->set_roomid(2); b->set_count(7);
         m->set_next_timespan(30);
       }),
       "profilesvr_protos.GetRoomUserCntRsp", "08 00 1a 04 08 01 10 05 1a 04 08 02 10 07 20 1e", true},
      {"forbid-word list reply with an empty record",
       As<pb::GetForbidWordListRsp>([](auto* m) {
         m->set_result(0);
         auto* u = m->add_user_list(); u->set_userid(10001); u->set_nick("ab");
         m->add_user_list();
         m->set_batch_cnt(2); m->set_next_idx(2); m->set_finish(1);
       }),
       "profilesvr_protos.GetForbidWordListRsp",
       "08 00 22 07 08 91 4e 12 02 61 62 22 00 28 02 30 02 38 01", true},
      {"forbid-word info writes a zero",
       As<pb::SForbidWordInfo>([](auto* m) {
         m->set_forbid_word(1); m->set_forbid_time(600); m->set_last_send_word_time(0); m->set_nick("ab");
       }),
       "profilesvr_protos.SForbidWordInfo", "08 01 10 d8 04 18 00 22 02 61 62", true},
      {"add small-house manager",
       As<pb::AddSmallHouseManagerReq>([](auto* m) {
         m->set_root_roomid(1); m->set_parent_roomid(2); m->set_self_roomid(3); m->set_room_type(4);
         m->set_client_type(5); m->set_manager_uin(6); m->set_operated_uin(7);
       }),
       "profilesvr_protos.AddSmallHouseManagerReq", "08 01 10 02 18 03 20 04 28 05 30 06 38 07", true},
      {"manager operation with names",
       As<pb::ManagerInfoOperationReq>([](auto* m) {
         m->set_root_roomid(1); m->set_parent_roomid(2); m->set_self_roomid(3); m->set_room_type(4);
         m->set_client_type(5); m->set_opered_client_type(6); m->set_manager_uin(7); m->set_operated_uin(8);
         m->set_operate_type(9); m->set_guest_name("ab"); m->set_src_name("c");
       }),
       "profilesvr_protos.ManagerInfoOperationReq",
       "08 01 10 02 18 03 20 04 28 05 30 06 38 07 40 08 48 09 52 02 61 62 5a 01 63", true},
      {"largest manager uin",
       As<pb::AddSmallHouseManagerReq>([](auto* m) { m->set_manager_uin(~0ull); }),
       "profilesvr_protos.AddSmallHouseManagerReq", "30 ff ff ff ff ff ff ff ff ff 01", false},
      {"list operation without operated users",
       As<pb::ManagerInfoListOperationReq>([](auto* m) {
         m->set_root_roomid(1); m->set_parent_roomid(2); m->set_self_roomid(3); m->set_room_type(4);
         m->set_client_type(5); m->set_manager_uin(6); m->set_operate_type(8);
       }),
       "profilesvr_protos.ManagerInfoListOperationReq", "08 01 10 02 18 03 20 04 28 05 30 06 40 08", true},
      {"manager reply with empty but set text",
       As<pb::AddSmallHouseManagerRsp>([](auto* m) { m->set_result(1); m->set_errmessage(""); }),
       "profilesvr_protos.AddSmallHouseManagerRsp", "08 01 12 00", true},
      {"quelm reply with failed uins",
       As<pb::QuelmManagerInfoOperationRsp>([](auto* m) { m->set_result(0); m->add_fail_uin_list(5); m->set_errmessage("x"); }),
       "profilesvr_protos.QuelmManagerInfoOperationRsp", "08 00 10 05 1a 01 78", true},
      {"command pair", As<pb::CmdAndSubCmd>([](auto* m) { m->set_cmd(769); m->set_subcmd(65); }),
       "profilesvr_protos.CmdAndSubCmd", "08 81 06 10 41", true},
      {"service proxy request with client type 0",
       As<pb::GetServiceProxyReq>([](auto* m) { m->set_uin(1); m->set_client_type(0); }),
       "profilesvr_protos.GetServiceProxyReq", "08 01 10 00", true},
      {"service proxy reply",
       As<pb::GetServiceProxyRsp>([](auto* m) {
         m->set_result(0);
         m->add_service_proxy_list()->mutable_business_info()->set_business_id(1);
       }),
       "profilesvr_protos.GetServiceProxyRsp", "08 00 12 04 0a 02 08 01", true},
      {"business with one command pair",
       As<pb::BusinessID2CmdAndSubcmd>([](auto* m) {
         m->set_business_id(1);
         auto* p = m->add_cmd_subcmd_list(); p->set_cmd(769); p->set_subcmd(65);
       }),
       "profilesvr_protos.BusinessID2CmdAndSubcmd", "08 01 12 05 08 81 06 10 41", true},
      {"connect server reply with imported result",
       As<pb::GetConnectSvrRsp>([](auto* m) {
         m->set_result(0);
         m->add_ip_list()->set_inf_type(proto_access::InfCmd);
       }),
       "profilesvr_protos.GetConnectSvrRsp", "08 00 1a 02 08 00", true},
      {"service proxy without business",
       As<pb::ServiceProxyInfo>([](auto* m) { m->add_inf_res()->set_inf_type(proto_access::InfVoice); }),
       "profilesvr_protos.ServiceProxyInfo", "12 02 08 01", false},
      {"friend profile, every field",
       As<pb::FriendUserInfo>([](auto* m) {
         m->set_user_id(1); m->set_nick(""); m->set_gender(1); m->set_logo_time_stamp(2);
         m->set_user_logo_time_stamp(3); m->set_signature(""); m->set_birth_year(1990);
         m->set_birth_month(12); m->set_birth_day(31); m->set_country(1); m->set_province(2);
         m->set_city(3); m->set_city_zone(4);
       }),
       "profilesvr_protos.FriendUserInfo",
       "08 01 12 00 18 01 20 02 28 03 32 00 38 c6 0f 40 0c 48 1f 50 01 58 02 60 03 68 04", true},
      {"person profile with 2^63 user id",
       As<pb::PersonInfo>([](auto* m) { m->set_user_id(1ull << 63); }),
       "profilesvr_protos.PersonInfo", "08 80 80 80 80 80 80 80 80 80 01", true},
      {"game person batch request",
       As<pb::GetGamePersonProfileBatchReq>([](auto* m) { m->add_user_ids(5); m->set_area_id(1); m->set_game_id(2); }),
       "profilesvr_protos.GetGamePersonProfileBatchReq", "08 05 10 01 18 02", true},
      {"set profile with empty record",
       As<pb::SetFriendUserProfileReq>([](auto* m) { m->mutable_user_info(); }),
       "profilesvr_protos.SetFriendUserProfileReq", "0a 00", true},
      {"empty set-profile request", As<pb::SetFriendUserProfileReq>([](auto*) {}),
       "profilesvr_protos.SetFriendUserProfileReq", "", false},
      {"modify user info with one attribute",
       As<pb::ModifyUserInfoReq>([](auto* m) {
         Key(m->mutable_root_room_key(), 1, 2); Key(m->mutable_self_room_key(), 1, 3);
         m->set_op_uin(10); m->set_op_client_type(1); m->set_dst_uin(20); m->set_dst_client_type(1);
         auto* a = m->add_op_attr_info(); a->set_tid(1); a->set_value(1);
       }),
       "profilesvr_protos.ModifyUserInfoReq",
       "0a 04 08 01 10 02 12 04 08 01 10 03 18 0a 20 01 28 14 30 01 3a 04 08 01 10 01", true},
      {"user info change broadcast",
       As<pb::UserInfoChangeBroadCast>([](auto* m) {
         Key(m->mutable_root_room_key(), 1, 2); Key(m->mutable_father_room_key(), 1, 3);
         Key(m->mutable_self_room_key(), 1, 4); m->set_uin(5);
       }),
       "profilesvr_protos.UserInfoChangeBroadCast",
       "0a 04 08 01 10 02 12 04 08 01 10 03 1a 04 08 01 10 04 20 05", true},
      {"white list reply, one tag per uin",
       As<pb::GetLiveManagerWhiteListRsp>([](auto* m) { m->set_result(0); m->add_uin_list(5); m->add_uin_list(300); }),
       "profilesvr_protos.GetLiveManagerWhiteListRsp", "08 00 18 05 18 ac 02", true},
      {"main manager record without user type",
       As<pb::GetRoomMainMgrListRsp>([](auto* m) { m->set_result(0); m->add_uin_info_list()->set_uin(7); }),
       "profilesvr_protos.GetRoomMainMgrListRsp", "08 00 1a 02 08 07", false},
      {"game user profile: result before user id",
       As<pb::GameUserProfile>([](auto* m) { m->set_area_id(3); m->set_nick("ab"); m->set_user_id(7); m->set_result(0); }),
       "profilesvr_protos.GameUserProfile", "08 00 10 07 1a 02 61 62 20 03", true},
      {"game nick batch request",
       As<pb::GetUserGameNickBatchReq>([](auto* m) { m->add_uin_list(1); m->add_uin_list(300); m->set_game_id(2); }),
       "profilesvr_protos.GetUserGameNickBatchReq", "08 01 08 ac 02 10 02", true},
      {"set game nick with empty nick",
       As<pb::SetUserGameNickReq>([](auto* m) { m->set_uin(1); m->set_nick(""); }),
       "profilesvr_protos.SetUserGameNickReq", "08 01 12 00", true},
      {"tv user logo reply",
       As<pb::GetTvUserLogoBatchRsp>([](auto* m) { m->set_result(0); m->add_logo_info()->set_user_id(5); }),
       "profilesvr_protos.GetTvUserLogoBatchRsp", "08 00 1a 02 08 05", true},
      {"logo type outside its enumeration",
       As<pb::LogoInfo>([](auto* m) { m->set_user_id(5); m->set_logo_type(7); }),
       "profilesvr_protos.LogoInfo", "08 05 20 07", true},
      {"tv friend state request with one key",
       As<pb::GetTvFriendStateBatchReq>([](auto* m) { auto* k = m->add_userkey(); k->set_uin(1); k->set_uuid("u"); }),
       "profilesvr_protos.GetTvFriendStateBatchReq", "0a 05 08 01 12 01 75", true},
      {"tv user with empty session id",
       As<pb::TVUserInfo>([](auto* m) { m->set_uuid("a"); m->set_sessionid(""); m->set_user_name("c"); }),
       "profilesvr_protos.TVUserInfo", "0a 01 61 12 00 1a 01 63", true},
      {"friend share: repeated fields first",
       As<pb::GetFriendInfoShareReq>([](auto* m) {
         m->set_appid(1); m->set_roomid(2); m->set_game_id(3); m->set_user_hero_name("h"); m->set_login_st("st");
         m->add_groupid(4); m->add_groupid(5); m->add_uin(9);
       }),
       "profilesvr_protos.GetFriendInfoShareReq",
       "08 09 10 04 10 05 18 01 20 02 28 03 32 01 68 3a 02 73 74", true},
  };
  return cases;
}

TEST(ProfileSvrWire, GeneratedClassesWriteTheProtocolBytes) {
  for (const auto& c : EncodeCases()) {
    SCOPED_TRACE(c.what);
    auto m = NewMessage(c.type);
    ASSERT_NE(m, nullptr);
    c.build(m.get());
    EXPECT_EQ(Hex(m->SerializePartialAsString()), c.hex);
    EXPECT_EQ(m->IsInitialized(), c.initialized) << m->InitializationErrorString();
  }
}

// ---------------------------------------------------------------------------
// Parsing: packed lists, unknown fields, wrong wire types

struct ParseCase {
  const char* what;
  const char* type;
  const char* in;
  const char* out;    // the parsed message written again
  int unknown;        // unknown fields kept at the top level
  bool initialized;   // whether the checked parse succeeds
};

const std::vector<ParseCase> kParseCases = {
    {"unknown field 3 kept and written back", "profilesvr_protos.RoomKey", "08 01 10 02 18 05", "08 01 10 02 18 05", 1, true},
    {"length-delimited field 1 is unknown", "profilesvr_protos.RoomKey", "0a 01 01", "0a 01 01", 1, false},
    {"later value replaces earlier", "profilesvr_protos.RoomKey", "08 01 08 07 10 02", "08 07 10 02", 0, true},
    {"zigzag -2", "profilesvr_protos.ProfileSvrProto", "10 03", "10 03", 0, true},
    {"sint32 field as length-delimited is unknown", "profilesvr_protos.ProfileSvrProto", "12 00", "12 00", 1, true},
    {"field 6 of the room broadcast goes after all known fields", "profilesvr_protos.RoomInfoMgrBroadCast",
     "08 01 10 02 18 03 22 04 08 01 10 02 2a 04 08 01 10 02 30 09 3a 04 08 01 10 02 50 05",
     "08 01 10 02 18 03 22 04 08 01 10 02 2a 04 08 01 10 02 3a 04 08 01 10 02 50 05 30 09", 1, true},
    {"packed room ids written unpacked", "profilesvr_protos.GetRoomUserCntReq", "0a 03 01 ac 02", "08 01 08 ac 02", 0, true},
    {"packed and unpacked uins mixed in arrival order", "profilesvr_protos.ManagerInfoListOperationReq",
     "38 05 3a 03 01 ac 02 38 06", "38 05 38 01 38 ac 02 38 06", 0, false},
    {"packed white list", "profilesvr_protos.GetLiveManagerWhiteListRsp", "08 00 1a 03 05 ac 02", "08 00 18 05 18 ac 02", 0, true},
    {"packed friend ids", "profilesvr_protos.GetFriendUserProfileBatchReq", "0a 03 01 ac 02", "08 01 08 ac 02", 0, true},
    {"packed game nick ids", "profilesvr_protos.GetUserGameNickBatchReq", "0a 03 01 ac 02", "08 01 08 ac 02", 0, true},
    {"packed logo ids", "profilesvr_protos.GetTvUserLogoBatchReq", "0a 03 01 ac 02", "08 01 08 ac 02", 0, true},
    {"packed group ids", "profilesvr_protos.GetFriendInfoShareReq", "12 02 04 05", "10 04 10 05", 0, false},
    {"friend record fields", "profilesvr_protos.FriendUserInfo", "08 01 18 02 68 0d", "08 01 18 02 68 0d", 0, true},
    {"person record reads friend bytes alike", "profilesvr_protos.PersonInfo", "08 01 18 02 68 0d", "08 01 18 02 68 0d", 0, true},
    {"friend user id as length-delimited", "profilesvr_protos.FriendUserInfo", "0a 00", "0a 00", 1, true},
    {"logo record read as the shorter logo type", "profilesvr_protos.MibbleLogoInfo", "08 05 20 02", "08 05 20 02", 1, true},
    {"wrong-typed room id written back after known fields", "profilesvr_protos.AddSmallHouseManagerReq",
     "0a 00 10 02 18 03 20 04 28 05 30 06 38 07", "10 02 18 03 20 04 28 05 30 06 38 07 0a 00", 1, false},
    {"interface type outside its enumeration stays in the element", "profilesvr_protos.GetConnectSvrRsp",
     "08 00 1a 02 08 07", "08 00 1a 02 08 07", 0, false},
    {"attribute list written as a varint is unknown", "profilesvr_protos.ModifyUserInfoReq", "38 01", "38 01", 1, false},
};

TEST(ProfileSvrWire, ParsingKeepsUnknownFieldsAndAcceptsPackedLists) {
  for (const auto& c : kParseCases) {
    SCOPED_TRACE(c.what);
    auto m = NewMessage(c.type);
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(m->ParsePartialFromString(Unhex(c.in)));
    EXPECT_EQ(Hex(m->SerializePartialAsString()), c.out);
    EXPECT_EQ(m->GetReflection()->GetUnknownFields(*m).field_count(), c.unknown);
    auto checked = NewMessage(c.type);
    EXPECT_EQ(checked->ParseFromString(Unhex(c.in)), c.initialized);
  }
}

TEST(ProfileSvrWire, ParsedValuesReadBackThroughTheGeneratedClasses) {
  pb::ProfileSvrProto env;
  ASSERT_TRUE(env.ParseFromString(Unhex("10 03")));
  EXPECT_EQ(env.result(), -2);

  pb::RoomKey key;
  ASSERT_TRUE(key.ParsePartialFromString(Unhex("0a 01 01")));
  EXPECT_FALSE(key.has_room_type());

  pb::PersonInfo person;
  ASSERT_TRUE(person.ParseFromString(Unhex("08 01 18 02 68 0d")));
  EXPECT_EQ(person.user_id(), 1u);
  EXPECT_EQ(person.gender(), 2u);
  EXPECT_EQ(person.city_zone(), 13u);
  EXPECT_FALSE(person.has_nick());

  pb::GetConnectSvrRsp rsp;
  ASSERT_TRUE(rsp.ParsePartialFromString(Unhex("08 00 1a 02 08 07")));
  ASSERT_EQ(rsp.ip_list_size(), 1);
  EXPECT_FALSE(rsp.ip_list(0).has_inf_type());

  pb::GetRoomInfoReq req;
  ASSERT_TRUE(req.ParseFromString(Unhex("0a 04 08 01 10 02 10 80 80 80 80 10")));
  EXPECT_EQ(req.bussiness_context(), 4294967296ull);
}

// ---------------------------------------------------------------------------
// Required fields

const std::vector<vornic_test::WireRequiredCase> kRequiredCases = {
    {"profilesvr_protos.RoomKey", "08 01", "room_id"},
    {"profilesvr_protos.RoomKey", "", "room_type, room_id"},
    {"profilesvr_protos.Profile_attrInfo", "10 01", "tid"},
    {"profilesvr_protos.ProfileSvrProto", "22 00",
     "setRoomIntroInfoReq.uin, setRoomIntroInfoReq.root, setRoomIntroInfoReq.father, "
     "setRoomIntroInfoReq.self, setRoomIntroInfoReq.room_intro"},
    {"profilesvr_protos.ProfileSvrProto",
     "22 14 08 01 12 02 08 01 1a 04 08 01 10 02 22 04 08 01 10 02 2a 00", "setRoomIntroInfoReq.root.room_id"},
    {"profilesvr_protos.OpenFansHouseRsp", "", "result"},
    {"profilesvr_protos.OpenFansHouseReq", "0a 04 08 01 10 01 12 04 08 01 10 02 1a 00 20 01 2a 00 32 00", "room_order"},
    {"profilesvr_protos.ChangeFansHouseOrderRsp", "08 00 22 06 0a 04 08 01 10 02", "room_order_info[0].room_order, room_order_info[0].room_name"},
    {"profilesvr_protos.BtFetchFansHouseInfoRsp", "08 00", "root_room, father_room"},
    {"profilesvr_protos.GetFansHouseOwnerInfoRsp", "08 00 22 17 0a 04 08 01 10 05 12 01 78 18 01 20 00 28 91 4e 32 01 6e 38 01 40 00",
     "owner_info_list[0].user_log_url"},
    {"profilesvr_protos.SetRoomInfoReq", "0a 04 08 01 10 02 12 02 08 0d 12 02 10 01", "room_attr_list[1].tid"},
    {"profilesvr_protos.RoomArchMgrBroadCast",
     "08 01 10 02 18 03 20 04 2a 04 08 01 10 02 32 04 08 01 10 02 3a 02 10 01", "room_list[0].room_key"},
    {"profilesvr_protos.RoomInfoMgrBroadCast",
     "08 01 10 02 18 03 22 04 08 01 10 02 2a 04 08 01 10 02 3a 04 08 01 10 02 42 00", "attr_list[0].tid"},
    {"profilesvr_protos.GetRoomUserCntRsp", "08 00 1a 03 08 e9 07", "room_cnt_infos[0].count"},
    {"profilesvr_protos.AddSmallHouseManagerReq", "08 01 10 02 18 03 20 04 28 05 30 06", "operated_uin"},
    {"profilesvr_protos.GetServiceProxyRsp", "08 00 12 04 0a 02 12 00", "service_proxy_list[0].business_info.business_id, "
     "service_proxy_list[0].business_info.cmd_subcmd_list[0].cmd, service_proxy_list[0].business_info.cmd_subcmd_list[0].subcmd"},
    {"profilesvr_protos.ServiceProxyInfo", "12 02 08 00", "business_info"},
    {"profilesvr_protos.GetConnectSvrRsp", "08 00 1a 02 08 07", "ip_list[0].inf_type"},
    {"profilesvr_protos.SetFriendUserProfileReq", "", "user_info"},
    {"profilesvr_protos.ModifyUserInfoReq", "0a 00",
     "self_room_key, op_uin, op_client_type, dst_uin, dst_client_type, root_room_key.room_type, root_room_key.room_id"},
    {"profilesvr_protos.UserInfoChangeBroadCast", "0a 04 08 01 10 02 1a 04 08 01 10 04 20 05", "father_room_key"},
    {"profilesvr_protos.GetRoomMainMgrListRsp", "08 00 1a 02 08 07", "uin_info_list[0].user_type"},
    {"profilesvr_protos.GetUserGameNickBatchRsp", "08 00 22 00", "profile[0].result"},
    {"profilesvr_protos.SetUserGameNickReq", "0a 00", "uin, nick"},
    {"profilesvr_protos.GetClientTvNickReq", "10 02", "user_id"},
    {"profilesvr_protos.GetTvUserLogoBatchRsp", "08 00 1a 00", "logo_info[0].user_id"},
    {"profilesvr_protos.GetTvFriendStateBatchReq", "0a 02 08 01", "userkey[0].uuid"},
    {"profilesvr_protos.TVUserInfo", "0a 01 61 1a 01 63", "sessionid"},
    {"profilesvr_protos.GetFriendInfoShareReq", "20 02 28 03 32 01 68 3a 00", "appid"},
};

TEST(ProfileSvrRequired, CheckedParseFailsAndNamesEveryMissingFieldByPath) {
  vornic_test::ExpectWireMissingFields(kRequiredCases);
}

}  // namespace
