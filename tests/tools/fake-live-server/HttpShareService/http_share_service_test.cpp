// The fake login web service's batch share, asked with a plain HTTP client.
#include <httplib.h>
#include <json/json.h>

#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "fakelive/HttpShareService.h"
#include "support/patience.h"

namespace {

using fakelive::HttpShareService;

// Parses text with jsoncpp, recording a failure that shows the text when it is not valid JSON.
Json::Value Parse(const std::string& text) {
  Json::Value root;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &root, &errors)) << text;
  return root;
}

class HttpShareServiceTest : public ::testing::Test {
 protected:
  // Each test gets a started service and a client on loopback pointed at its port. A failed Start
  // ends SetUp before the client is made.
  void SetUp() override {
    ASSERT_TRUE(service_.Start());
    client_ = std::make_unique<httplib::Client>("127.0.0.1", service_.port());
    // A bound only a hang reaches: every answer the service gives comes.
    client_->set_read_timeout(vornic_test::kPatience);
  }
  // One share request for type, with every other field fixed. clientkey goes out percent-encoded
  // as a%2Bb, which the service must decode to a+b.
  httplib::Result Share(const std::string& type) {
    return client_->Get("/brisp_live_batchshare?clientuin=1&clientkey=a%2Bb&keyindex=0&type=" + type +
                        "&game_id=2&room_id=3&hero=");
  }

  HttpShareService service_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(HttpShareServiceTest, AnswersEachTargetAndHandsOutAFreshKeyPerMessengerShare) {
  const struct {
    const char* type;
    bool hasTarget;
  } cases[] = {{"mibble", true}, {"vessby", true}, {"tarnlet", true}, {"other", false}, {"mibble", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    auto res = Share(c.type);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    const Json::Value root = Parse(res->body);
    EXPECT_EQ(root["code"].asInt(), 0);
    EXPECT_EQ(root.isMember(c.type), c.hasTarget);
    if (std::string(c.type) == "mibble") {
      EXPECT_EQ(root["mibble"]["skey"].asString(), service_.IssuedKeys().back());
    }
  }
  const auto keys = service_.IssuedKeys();
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_NE(keys[0], keys[1]);
  const auto received = service_.Requests();
  ASSERT_EQ(received.size(), 5u);
  EXPECT_EQ(received[0].query.at("clientkey"), "a+b");
  EXPECT_FALSE(received[0].hasReferer);
}

TEST_F(HttpShareServiceTest, QueuedRepliesComeFirstInOrderThenTheStandingOne) {
  HttpShareService::Reply notFound;
  notFound.status = 404;
  HttpShareService::Reply raw;
  raw.useRawBody = true;
  raw.rawBody = "not json";
  HttpShareService::Reply slow;
  slow.delayMs = 50;
  HttpShareService::Reply failing;
  failing.code = 9;
  failing.msg = "refused";
  // Queued replies are used one per request, in queue order, whatever type is asked. Once the
  // queue is empty, the reply given to SetReply answers every later request. The slow entry only
  // delays an otherwise normal reply, so vessby still gets code 0.
  service_.QueueReply(notFound);
  service_.QueueReply(raw);
  service_.QueueReply(slow);
  service_.SetReply(failing);

  auto first = Share("mibble");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 404);
  auto second = Share("mibble");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->body, "not json");
  auto third = Share("vessby");
  ASSERT_TRUE(third);
  EXPECT_EQ(Parse(third->body)["vessby"]["code"].asInt(), 0);
  for (int i = 0; i < 2; ++i) {
    auto standing = Share("mibble");
    ASSERT_TRUE(standing);
    const Json::Value root = Parse(standing->body);
    EXPECT_EQ(root["code"].asInt(), 9);
    EXPECT_EQ(root["msg"].asString(), "refused");
    EXPECT_FALSE(root.isMember("mibble")) << "a failed share carries no key";
  }
  // The 404 and raw replies issue no key, and neither do the failing ones. The slow reply answered
  // vessby, which gets no key either.
  EXPECT_TRUE(service_.IssuedKeys().empty());
}

TEST_F(HttpShareServiceTest, ARequestWithoutReplyIsHeldUntilStop) {
  HttpShareService::Reply silent;
  silent.noReply = true;
  service_.QueueReply(silent);
  // The queued noReply holds the request open. A 200 ms read timeout lets the client give up
  // instead of waiting out kPatience.
  client_->set_read_timeout(0, 200 * 1000);
  auto res = Share("mibble");
  EXPECT_FALSE(res) << "no answer before the client gave up";
  // The client may give up before the service's thread has read the request.
  EXPECT_TRUE(vornic_test::WaitUntil([&] { return !service_.Requests().empty(); }));
  EXPECT_EQ(service_.Requests().size(), 1u);
  service_.Stop();  // releases the held request and returns
}

// A stop that comes before the listening loop runs must not be lost: the
// service's thread would stay in accept() and Stop would never return.
TEST(HttpShareServiceStop, AStopRightAfterStartReturns) {
  // Many rounds of Start then an immediate Stop make it likely that in some round the stop arrives
  // before the listening loop runs. A lost stop would hang the test at Stop.
  for (int round = 0; round < 200; ++round) {
    HttpShareService service;
    ASSERT_TRUE(service.Start());
    service.Stop();
  }
}

}  // namespace
