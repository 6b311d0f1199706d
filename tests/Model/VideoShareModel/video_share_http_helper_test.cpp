// The HTTP batch share against the fake share service on 127.0.0.1: the
// request URL, the reply reading, the one-at-a-time queue and its failures.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "BaseInfo/BaseInfo.h"
#include "Model/VideoShareModel/VideoShareHttpHelper.h"
#include "support/live_room.h"
#include "support/log_capture.h"
#include "support/share_web.h"
#include "uzo/UzoComPtr.h"
#include "uzo/UzoData.h"

namespace {

using fakelive::HttpShareService;
using vornic_test::LiveRoom;

// Converts through win32::ToUtf8 with the string's own length, so every comparison in this file is
// between UTF-8 byte strings, the non-ASCII message, hero name and log lines included.
std::string U8(const CUzoStringW& text) { return win32::ToUtf8(text.GetString(), text.GetLength()); }

// The result object flattened: "code", "msg", "type", "mibble.code", ...
std::map<std::string, std::string> Flatten(IUzoData* data, const std::string& prefix = "") {
  std::map<std::string, std::string> out;
  // A null object flattens to an empty map instead of failing, so a result that was never written
  // compares equal to {}.
  if (data == nullptr) return out;
  uint32_t number = 0;
  CUzoStringW text;
  // The code is stored as an unsigned double word and turned back into a signed value here, so a
  // stored -4 prints as "-4" and not as 4294967292.
  if (data->GetDWord(u"code", &number) == UZO_OK) out[prefix + "code"] = std::to_string(static_cast<int32_t>(number));
  // Only these three string members are read; anything else the reader stores stays outside every
  // comparison in this file.
  for (const char16_t* key : {u"msg", u"type", u"skey"}) {
    if (data->GetString(key, &text) == UZO_OK) out[prefix + U8(key)] = U8(text);
  }
  // Each target found is flattened again with its name and a dot as prefix, so the messenger code
  // shows up as "mibble.code".
  for (const char16_t* key : {u"mibble", u"vessby", u"tarnlet"}) {
    IUzoData* nested = nullptr;
    if (data->GetData(key, &nested) != UZO_OK) continue;
    // The nested object handed out by GetData is placed under CUzoComPtr for the rest of this
    // iteration.
    CUzoComPtr<IUzoData> hold(nested);
    const auto inner = Flatten(nested, U8(key) + ".");
    out.insert(inner.begin(), inner.end());
    // The target's own key records that it was present, even when none of its members could be
    // read.
    out[U8(key)] = "{}";
  }
  return out;
}

TEST(ShareReplyReading, ReadsWhatIsThereAndNothingElse) {
  using Map = std::map<std::string, std::string>;
  // One reply text, the code ReadShareReply must return for it, and the flattened result it must
  // leave behind.
  struct Case {
    const char* name;
    std::string text;
    int32_t code;
    Map result;
  };
  // Traced from the table: text around the object is skipped, so "callback( {"code":3} );" reads
  // code 3; comments inside the object are accepted; a missing code returns -1 but msg is still
  // stored; a code or msg of the wrong type, or a code beyond 32 bits, returns 0 and stores 0 or
  // ""; a boolean msg is stored as the text "false"; a target that is not an object is still
  // stored with code 0 and empty text; only the mibble target gets an skey; five thousand nested
  // brackets return -1 and store nothing.
  const Case cases[] = {
      {"plain", R"({"code":0,"msg":"ok"})", 0, {{"code", "0"}, {"msg", "ok"}}},
      {"no code", R"({"msg":"x"})", -1, {{"msg", "x"}}},
      {"wrapped in other text", R"(callback( {"code":3} );)", 3, {{"code", "3"}}},
      {"comments", "{/* note */\"code\":4}", 4, {{"code", "4"}}},
      {"only '}' before '{'", "} {", -1, {}},
      {"no '{'", "code 0 }", -1, {}},
      {"no '}'", "{\"code\":0", -1, {}},
      {"empty", "", -1, {}},
      {"not JSON", "{code: zero}", -1, {}},
      {"code as text", R"({"code":"5","msg":7})", 0, {{"code", "0"}, {"msg", ""}}},
      {"code beyond 32 bits", R"({"code":1e20})", 0, {{"code", "0"}}},
      {"msg as boolean", R"({"code":-4,"msg":false})", -4, {{"code", "-4"}, {"msg", "false"}}},
      {"non-ASCII msg", R"({"code":1,"msg":"\u82f1\u96c4"})", 1, {{"code", "1"}, {"msg", "英雄"}}},
      {"messenger object",
       R"({"code":0,"mibble":{"code":2,"msg":"m","skey":"K+/="}})",
       0,
       {{"code", "0"}, {"mibble", "{}"}, {"mibble.code", "2"}, {"mibble.msg", "m"}, {"mibble.skey", "K+/="}}},
      {"messenger object missing members",
       R"({"code":0,"mibble":{}})",
       0,
       {{"code", "0"}, {"mibble", "{}"}, {"mibble.code", "0"}, {"mibble.msg", ""}, {"mibble.skey", ""}}},
      {"target that is not an object",
       R"({"code":0,"mibble":5,"tarnlet":[1]})",
       0,
       {{"code", "0"},
        {"mibble", "{}"}, {"mibble.code", "0"}, {"mibble.msg", ""}, {"mibble.skey", ""},
        {"tarnlet", "{}"}, {"tarnlet.code", "0"}, {"tarnlet.msg", ""}}},
      {"wrong member types",
       R"({"code":0,"vessby":{"code":"3","msg":{"a":1}}})",
       0,
       {{"code", "0"}, {"vessby", "{}"}, {"vessby.code", "0"}, {"vessby.msg", ""}}},
      {"every target",
       R"({"code":0,"msg":"ok","vessby":{"code":3,"msg":"x"},"tarnlet":{"code":1,"msg":"y"}})",
       0,
       {{"code", "0"}, {"msg", "ok"}, {"vessby", "{}"}, {"vessby.code", "3"}, {"vessby.msg", "x"},
        {"tarnlet", "{}"}, {"tarnlet.code", "1"}, {"tarnlet.msg", "y"}}},
      {"nested too deep", "{\"a\":" + std::string(5000, '[') + std::string(5000, ']') + "}", -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh result for each case, so members written by one case cannot show up in the next.
    CUzoComPtr<IUzoData> result(Util::Data::CreateUzoData());
    EXPECT_EQ(vornic::share::ReadShareReply(c.text, result.Get()), c.code);
    EXPECT_EQ(Flatten(result.Get()), c.result);
  }
}

// Each target present in a reply is logged with its own name, its code and
// its message, in the order messenger, personal space, microblog; the
// messenger key is never logged.
TEST(ShareReplyReading, LogsEachTargetByNameAndNeverTheKey) {
  vornic_test::LogCapture logs;
  // The result argument is nullptr: the reply is still read and logged, with nowhere to store it.
  vornic::share::ReadShareReply(
      R"({"code":0,"tarnlet":{"code":1,"msg":"y"},"mibble":{"code":2,"msg":"m","skey":"SECRET"},)"
      R"("vessby":{"code":3,"msg":"x"}})",
      nullptr);
  // The reply text lists tarnlet first and mibble second, so the expected lines follow the
  // reader's own target order, not the order in the text.
  const std::vector<std::string> expected = {
      "json parser code : 0",          "json parser mibble code : 2",  "json parser mibble msg : m",
      "json parser vessby code : 3",   "json parser vessby msg : x",   "json parser tarnlet code : 1",
      "json parser tarnlet msg : y"};
  EXPECT_EQ(logs.Texts(), expected);
  // Each line is searched on its own, so the key is caught wherever it sits inside a line, not
  // only as a whole line.
  for (const std::string& line : logs.Texts()) EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
}

TEST(ShareUrlEncoding, KeepsUnreservedAndEncodesEveryOtherByte) {
  const struct {
    const char16_t* text;
    const char16_t* encoded;
  } cases[] = {
      {u"abcXYZ019", u"abcXYZ019"},
      {u"-._~", u"-._~"},
      {u"a+b&c=d%e", u"a%2Bb%26c%3Dd%25e"},
      {u"英 x/?#", u"%E8%8B%B1%20x%2F%3F%23"},
      {u"", u""},
  };
  // Traced: letters, digits and "-._~" pass unchanged; every other byte becomes '%' with two
  // upper-case hex digits, so '+' gives %2B and a space %20, never '+'; a non-ASCII character is
  // encoded byte by byte from its UTF-8 form, so 英 gives %E8%8B%B1; empty text stays empty.
  for (const auto& c : cases) EXPECT_EQ(vornic::share::EncodeUrlValue(c.text), CUzoStringW(c.encoded));
}

// Records every callback with a snapshot of the result and of the helper's
// queue at that moment.
class RecordingCallback : public ICallback {
 public:
  // Snapshot of one callback: busy and queued are read from the helper while the callback runs,
  // which shows whether the next request had already started before this result was handed on.
  struct Call {
    int32_t code;
    std::map<std::string, std::string> result;
    int busy;
    size_t queued;
  };
  explicit RecordingCallback(VideoShareHttpHelper* helper) : helper_(helper) {}
  // No interface is offered: the out pointer is cleared and E_NOINTERFACE returned for any IID.
  HRESULT QueryInterface(const IID&, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // Fixed counts, so whatever AddRef and Release calls a holder makes never free this object,
  // which the fixture owns as a member.
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  int32_t OnCallback(int32_t code, IUzoData* result) override {
    // The result is flattened at once, so the record keeps its own copy of what the object held at
    // this moment.
    calls.push_back({code, Flatten(result), helper_->IsBusy(), helper_->QueueLengthForTesting()});
    return 0;
  }
  std::vector<Call> calls;

 private:
  // Used only inside OnCallback, to read IsBusy and the queue length.
  VideoShareHttpHelper* helper_;
};

class HttpHelperTest : public vornic_test::InProcessLiveRoomTest {
 protected:
  void SetUp() override {
    InProcessLiveRoomTest::SetUp();
    // Default client key for the tests that do not set their own; the URL test replaces it in
    // every case.
    GetBaseInfo()->SetClientKey(u"ck", 1);
    // Set before any share starts, so no result can arrive without being recorded.
    helper_.SetCallback(&callback_);
  }
  // Pumps the room until at least n callbacks in total are recorded and returns PumpUntil's
  // answer; n counts every call since SetUp, which is why the looping tests keep a running total.
  bool WaitForCalls(size_t n) { return room_.PumpUntil([&] { return callback_.calls.size() >= n; }); }

  // The fake share web the helper talks to; WriteSettings changes the base URL and referer the
  // helper sends to.
  vornic_test::ShareWeb web_;
  VideoShareHttpHelper helper_;
  RecordingCallback callback_{&helper_};
};

TEST_F(HttpHelperTest, UrlCarriesEveryValueEncodedAndTheLogLeavesTheKeyOut) {
  const struct {
    const char* name;
    const char16_t* key;
    const char16_t* hero;
    std::string query;
  } cases[] = {
      {"plain values",
       u"abc123", u"hero",
       "clientuin=4294967298&clientkey=abc123&keyindex=7&type=mibble&game_id=77&room_id=123&hero=hero"},
      {"key with reserved characters and a non-ASCII hero",
       u"a+b&c=d%e", u"英雄 x",
       "clientuin=4294967298&clientkey=a%2Bb%26c%3Dd%25e&keyindex=7&type=mibble&game_id=77&room_id=123"
       "&hero=%E8%8B%B1%E9%9B%84%20x"},
      {"no hero name",
       u"abc123", u"",
       "clientuin=4294967298&clientkey=abc123&keyindex=7&type=mibble&game_id=77&room_id=123&hero="},
  };
  // Callbacks pile up over the cases, so each wait is for the running total.
  size_t done = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vornic_test::LogCapture logs;
    // The key index 7 set here appears as keyindex=7 in every expected query.
    GetBaseInfo()->SetClientKey(c.key, 7);
    GetBaseInfo()->SetUserInfo(LiveRoom::kUserId, LiveRoom::kGameId, LiveRoom::kUserValue, c.hero);
    // 1 means the request started at once, since nothing else was in flight.
    EXPECT_EQ(helper_.ShareLiveRequest(u"mibble", 123), 1);
    ASSERT_TRUE(WaitForCalls(++done));

    const auto received = web_.service().Requests().back();
    // The whole target is compared, so parameter order, the encoding and the empty "hero=" are all
    // fixed.
    EXPECT_EQ(received.target, std::string("/brisp_live_batchshare?") + c.query);
    // The service decodes the query again, so getting the raw key and hero back shows the encoding
    // survives the round trip.
    EXPECT_EQ(received.query.at("clientkey"), U8(c.key));
    EXPECT_EQ(received.query.at("hero"), U8(c.hero));

    // The key as it appears in the URL, e.g. "a%2Bb%26c%3Dd%25e" in the second case.
    const std::string encodedKey = U8(vornic::share::EncodeUrlValue(c.key));
    std::string logged = web_.service().BaseUrl() + "/brisp_live_batchshare?" + c.query;
    // The expected log line is the URL with the encoded key cut out right after the ten characters
    // of "clientkey=", so "clientkey=abc123&keyindex" becomes "clientkey=&keyindex".
    logged.erase(logged.find("clientkey=") + 10, encodedKey.size());
    const auto texts = logs.Texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "分享URL ： " + logged), texts.end());
    // Neither debug lines nor log texts may hold "clientkey=" followed by the encoded key.
    for (const auto& line : logs.DebugLines()) EXPECT_EQ(line.find("clientkey=" + encodedKey), std::string::npos);
    for (const auto& line : texts) EXPECT_EQ(line.find("clientkey=" + encodedKey), std::string::npos) << line;
  }
}

TEST_F(HttpHelperTest, RefererComesFromTheSettingsAndIsLeftOutWhenEmpty) {
  // The first share carries the configured referer; once the referer is set to empty text the
  // header is left out entirely, not sent empty.
  web_.WriteSettings(web_.service().BaseUrl(), "https://pages.example/live");
  helper_.ShareLiveRequest(u"vessby", 1);
  ASSERT_TRUE(WaitForCalls(1));
  web_.WriteSettings(web_.service().BaseUrl(), "");
  helper_.ShareLiveRequest(u"vessby", 1);
  ASSERT_TRUE(WaitForCalls(2));
  const auto received = web_.service().Requests();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_TRUE(received[0].hasReferer);
  EXPECT_EQ(received[0].referer, "https://pages.example/live");
  EXPECT_FALSE(received[1].hasReferer);
}

TEST_F(HttpHelperTest, SecondShareWaitsAndStartsBeforeTheFirstResultIsHandedOn) {
  vornic_test::LogCapture logs;
  // 1 for the share that starts at once, 0 for the one queued behind it.
  EXPECT_EQ(helper_.ShareLiveRequest(u"mibble", 1), 1);
  EXPECT_EQ(helper_.ShareLiveRequest(u"vessby", 1), 0);
  // A length of 2 while one request runs shows the running request is counted in the queue until
  // its result is handled.
  EXPECT_EQ(helper_.QueueLengthForTesting(), 2u);
  const auto texts = logs.Texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "有请求正在拉取，进入等待队列"), texts.end());

  ASSERT_TRUE(WaitForCalls(2));
  // At the first result the second request was already running.
  EXPECT_EQ(callback_.calls[0].result.at("type"), "mibble");
  // Busy 1 and one queued entry at the first callback mean the finished entry was already removed
  // and the second request started before this result was handed on; at the second callback both
  // are back to zero.
  EXPECT_EQ(callback_.calls[0].busy, 1);
  EXPECT_EQ(callback_.calls[0].queued, 1u);
  EXPECT_EQ(callback_.calls[1].result.at("type"), "vessby");
  EXPECT_EQ(callback_.calls[1].busy, 0);
  EXPECT_EQ(callback_.calls[1].queued, 0u);
  // Each share got its own fresh key; the messenger reply carries it.
  ASSERT_EQ(web_.service().IssuedKeys().size(), 1u);
  // The flattened mibble.skey equals the one key the service issued.
  EXPECT_EQ(callback_.calls[0].result.at("mibble.skey"), web_.service().IssuedKeys()[0]);
}

// The download that is never answered ends at its time limit on the queue's
// (virtual) clock, moved on only once the service holds the request; the
// transfer's own limit stays the full one, so the second request, answered,
// is handed on however long a loaded machine takes to carry it.
TEST_F(HttpHelperTest, AFailedDownloadStillMovesTheQueueOn) {
  // Four ways for the first download to fail, one per case.
  HttpShareService::Reply notFound;
  notFound.status = 404;
  HttpShareService::Reply oversized;
  oversized.useRawBody = true;
  // The cap in spaces plus the 10 characters before them and the closing brace, so the body
  // exceeds kMaxBodyBytes by 11 bytes.
  oversized.rawBody = "{\"code\":0," + std::string(CUzoHttpDownload::kMaxBodyBytes, ' ') + "}";
  HttpShareService::Reply silent;
  silent.noReply = true;
  HttpShareService::Reply emptyBody;
  // useRawBody with rawBody left empty sends an empty body.
  emptyBody.useRawBody = true;
  const struct {
    const char* name;
    HttpShareService::Reply reply;
  } cases[] = {{"404", notFound}, {"body over the cap", oversized}, {"no reply", silent}, {"empty body", emptyBody}};

  size_t done = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vornic_test::LogCapture logs;
    web_.service().QueueReply(c.reply);
    // Request count before this case, so the wait below can tell when this case's request has
    // reached the service.
    const size_t received = web_.service().Requests().size();
    // The failing tarnlet share starts; the vessby share waits behind it.
    EXPECT_EQ(helper_.ShareLiveRequest(u"tarnlet", 1), 1);
    EXPECT_EQ(helper_.ShareLiveRequest(u"vessby", 1), 0);
    if (c.reply.noReply) {
      ASSERT_TRUE(room_.PumpUntil([&] { return web_.service().Requests().size() > received; }));
      room_.Advance(CUzoHttpDownload::kTimeLimitMs);
    }
    // Each case must add exactly one call to the running total, the second share's.
    ASSERT_TRUE(WaitForCalls(++done));
    // Only the second request's result is handed on.
    EXPECT_EQ(callback_.calls.back().result.at("type"), "vessby");
    EXPECT_EQ(helper_.QueueLengthForTesting(), 0u);
    EXPECT_EQ(helper_.IsBusy(), 0);
    const auto texts = logs.Texts();
    // Every failure kind, the 404 and the unanswered one included, logs that the response was
    // empty.
    EXPECT_NE(std::find(texts.begin(), texts.end(), "http请求的返回信息为空"), texts.end());
  }
}

TEST_F(HttpHelperTest, NothingOfAnEarlierReplySurvivesIntoALaterOne) {
  HttpShareService::Reply bare;
  bare.useRawBody = true;
  // A reply with a message but no code.
  bare.rawBody = R"({"msg":"second"})";
  helper_.ShareLiveRequest(u"mibble", 1);
  ASSERT_TRUE(WaitForCalls(1));
  web_.service().QueueReply(bare);
  helper_.ShareLiveRequest(u"vessby", 1);
  ASSERT_TRUE(WaitForCalls(2));
  // The first share got the service's default reply, code 0.
  EXPECT_EQ(callback_.calls[0].code, 0);
  EXPECT_EQ(callback_.calls[1].code, -1);
  // The second result holds only its own msg and the type the helper adds, with no member of the
  // first reply; its code is -1 because the reply has none.
  EXPECT_EQ(callback_.calls[1].result,
            (std::map<std::string, std::string>{{"msg", "second"}, {"type", "vessby"}}));
}

TEST_F(HttpHelperTest, AReplyThatIsNotJsonIsStillHandedOnWithItsTypeOnly) {
  vornic_test::LogCapture logs;
  HttpShareService::Reply garbage;
  garbage.useRawBody = true;
  // Braces are present, so an object span is found, but what lies between them is not JSON.
  garbage.rawBody = "<html>{ not json }</html>";
  web_.service().QueueReply(garbage);
  helper_.ShareLiveRequest(u"tarnlet", 1);
  ASSERT_TRUE(WaitForCalls(1));
  // The result still carries the type, which is added whether or not the reply could be read.
  EXPECT_EQ(callback_.calls[0].code, -1);
  EXPECT_EQ(callback_.calls[0].result, (std::map<std::string, std::string>{{"type", "tarnlet"}}));
  const auto texts = logs.Texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "json parse fail"), texts.end());
}

TEST_F(HttpHelperTest, ADownloadThatCannotStartStaysFirstAndIsRetriedBeforeLaterOnes) {
  // A base URL with the ftp scheme keeps the download from starting: the share returns 0 and stays
  // queued while the helper is not busy.
  web_.WriteSettings("ftp://127.0.0.1", "");
  EXPECT_EQ(helper_.ShareLiveRequest(u"vessby", 1), 0);
  EXPECT_EQ(helper_.QueueLengthForTesting(), 1u);
  EXPECT_EQ(helper_.IsBusy(), 0);
  // Settings are back to the working URL before the next share, which retries the queued entry
  // ahead of the new one; the queue then holds both.
  web_.WriteSettings(web_.service().BaseUrl(), "");
  EXPECT_EQ(helper_.ShareLiveRequest(u"tarnlet", 1), 0);  // the retried first one fails again
  EXPECT_EQ(helper_.QueueLengthForTesting(), 2u);
  // Even after pumping everything, no result was handed on and no request reached the service.
  room_.PumpAll();
  EXPECT_TRUE(callback_.calls.empty());
  EXPECT_TRUE(web_.service().Requests().empty());
}

}  // namespace
