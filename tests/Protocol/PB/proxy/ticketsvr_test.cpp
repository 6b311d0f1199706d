// Wire form of the ticket-service messages: required account name and
// result, numbers outside the named sets passed unchanged, address lists
// read packed or unpacked and written unpacked.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "ticketsvr.pb.h"
#include "wire_bytes.h"

namespace {

using vornic_test::Hex;
using vornic_test::Reserialised;
using vornic_test::Unhex;

TEST(TicketSvrWire, EmptyAccountNameCountsAsSet) {
  ticketsvr_protos::AuthTokenReq req;
  EXPECT_FALSE(req.IsInitialized());
  EXPECT_EQ(req.InitializationErrorString(), "account_name");
  EXPECT_FALSE(req.ParseFromString(req.SerializePartialAsString()));

  req.set_account_name("");
  EXPECT_TRUE(req.IsInitialized());
  EXPECT_EQ(Hex(req.SerializeAsString()), "0a 00");
}

TEST(TicketSvrWire, ProxyListRequestWithNothingSetIsEmpty) {
  ticketsvr_protos::ServiceProxyListReq req;
  EXPECT_TRUE(req.IsInitialized());
  EXPECT_EQ(req.SerializeAsString(), "");
  EXPECT_TRUE(req.ParseFromString(""));
}

TEST(TicketSvrWire, RepliesWithoutResultFailToParse) {
  ticketsvr_protos::AuthTokenRsp auth;
  EXPECT_FALSE(auth.ParseFromString(Unhex("12 02 6e 6f")));  // errmsg "no" only
  EXPECT_EQ(auth.InitializationErrorString(), "result");
  ticketsvr_protos::ServiceProxyListRsp list;
  EXPECT_FALSE(list.ParseFromString(Unhex("18 01")));
  EXPECT_EQ(list.InitializationErrorString(), "result");
}

// authen_type, st_source and result are plain numbers: values that no
// enumeration of the file lists are kept and written back as they came.
TEST(TicketSvrWire, NumbersOutsideTheNamedSetsPassUnchanged) {
  ticketsvr_protos::AuthTokenReq req;
  req.set_account_name("a");
  req.set_authen_type(9);
  req.set_st_source(0);
  req.set_openappid(0x1'0000'0000ull);
  const std::string wire = "0a 01 61 10 09 18 80 80 80 80 10 78 00";
  EXPECT_EQ(Hex(req.SerializeAsString()), wire);

  ticketsvr_protos::AuthTokenReq back;
  ASSERT_TRUE(back.ParseFromString(Unhex(wire)));
  EXPECT_EQ(back.authen_type(), 9u);
  EXPECT_TRUE(back.has_st_source());
  EXPECT_EQ(back.openappid(), 0x1'0000'0000ull);
  EXPECT_EQ(back.unknown_fields().field_count(), 0);

  ticketsvr_protos::AuthTokenRsp rsp;
  ASSERT_TRUE(rsp.ParseFromString(Unhex("08 e8 07")));
  EXPECT_EQ(rsp.result(), 1000u);
  EXPECT_EQ(Hex(rsp.SerializeAsString()), "08 e8 07");
}

struct ListCase {
  std::string type;
  std::string input;
  std::string written;
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << c.type << " <- " << c.input; }

class TicketSvrAddressLists : public ::testing::TestWithParam<ListCase> {};

TEST_P(TicketSvrAddressLists, ReadPackedOrUnpackedWrittenUnpacked) {
  auto msg = vornic_test::NewMessage(GetParam().type);
  ASSERT_NE(msg, nullptr);
  ASSERT_TRUE(msg->ParseFromString(Unhex(GetParam().input)));
  EXPECT_EQ(msg->GetReflection()->GetUnknownFields(*msg).field_count(), 0);
  EXPECT_EQ(Reserialised(msg.get(), GetParam().input), GetParam().written);
}

// iplist 1, 2 and portlist 3: lists of different lengths stay as they are.
INSTANTIATE_TEST_SUITE_P(
    Replies, TicketSvrAddressLists,
    ::testing::Values(
        ListCase{"ticketsvr_protos.AuthTokenRsp", "08 00 28 01 28 02 30 03", "08 00 28 01 28 02 30 03"},
        ListCase{"ticketsvr_protos.AuthTokenRsp", "08 00 2a 02 01 02 32 01 03", "08 00 28 01 28 02 30 03"},
        ListCase{"ticketsvr_protos.ServiceProxyListRsp", "08 00 18 01 18 02 20 03",
                 "08 00 18 01 18 02 20 03"},
        ListCase{"ticketsvr_protos.ServiceProxyListRsp", "08 00 1a 02 01 02 22 01 03",
                 "08 00 18 01 18 02 20 03"}));

}  // namespace
