// The chat model: decoding of the room's broadcast envelope (on bytes alone),
// the reports it gives for broadcasts that arrive through the room channel,
// and the user-count polling under the virtual clock.
#include "Model/ChatMsgModel/ChatMsgModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Model/ChatMsgModel/RoomBroadcastDecoder.h"
#include "Util/UtilDataChnl.h"
#include "livedatachnl/Frame.h"
#include "profilesvr_pclive.pb.h"
#include "support/chat_broadcasts.h"
#include "support/live_room.h"
#include "support/log_capture.h"
#include "uzo/UzoComPtr.h"
#include "win32/win32.h"
#include "win32/win32_window.h"

namespace {

using livedatachnl::Answer;
using livedatachnl::kProxyChannel;
using livedatachnl::kRequestTimeoutMs;
using livedatachnl::kRoomChannel;
using livedatachnl::Request;
using vornic_test::BroadcastElement;
using vornic_test::BroadcastEnvelope;
using vornic_test::ChatElement;
using vornic_test::ChatNotice;
using vornic_test::FreeGiftElement;
using vornic_test::LogCapture;
using vornic_test::PaidGiftElement;

// Converts a UTF-16 text to UTF-8 so reports compare as std::string.
std::string Utf8(const char16_t* text) { return win32::ToUtf8(text); }

// The bytes a record must hold, laid out by hand: integers little-endian,
// texts UTF-16LE terminated, every other byte zero.
std::vector<uint8_t> RecordBytes(uint64_t userId, uint32_t account, uint32_t room, uint32_t gender,
                                 uint32_t client, const std::u16string& nick, const std::u16string& text) {
  // 1064 bytes: an 8-byte user id, four 32-bit words at 8 to 23, a nick of 260 UTF-16 units at 24
  // (24 + 520 = 544) and a text of 260 units at 544 (544 + 520 = 1064).
  std::vector<uint8_t> out(1064, 0);
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(userId >> (8 * i));
  const uint32_t words[] = {account, room, gender, client};
  for (int w = 0; w < 4; ++w) {
    for (int i = 0; i < 4; ++i) out[8 + 4 * w + i] = static_cast<uint8_t>(words[w] >> (8 * i));
  }
  // Writes each UTF-16 unit low byte first; the zeros already there terminate the text, so a text
  // of at most 259 units keeps its terminator.
  auto put = [&](size_t at, const std::u16string& s) {
    for (size_t i = 0; i < s.size(); ++i) {
      out[at + 2 * i] = static_cast<uint8_t>(s[i] & 0xFF);
      out[at + 2 * i + 1] = static_cast<uint8_t>(s[i] >> 8);
    }
  };
  put(24, nick);
  put(544, text);
  return out;
}

std::vector<uint8_t> BytesOf(const ChatMsgRecord& r) {
  // Compares the record as raw bytes, so every byte the decoder does not write, padding included,
  // must be zero.
  const auto* p = reinterpret_cast<const uint8_t*>(&r);
  return std::vector<uint8_t>(p, p + sizeof r);
}

// ---- decoding on bytes alone ----------------------------------------------

class DecodedLog : public vornic::chat::IRoomBroadcastVisitor {
 public:
  // Each visitor call appends one line to seen in call order; chat records are also kept whole.
  void OnPublicWord(const ChatMsgRecord& record) override {
    seen.push_back("chat");
    records.push_back(record);
  }
  void OnFreeGift(uint32_t popularity) override { seen.push_back("free:" + std::to_string(popularity)); }
  void OnChargeGift(const CUzoStringW& user, const CUzoStringW& gift, uint32_t count) override {
    seen.push_back("paid:" + Utf8(user) + "|" + Utf8(gift) + "|" + std::to_string(count));
  }
  std::vector<std::string> seen;
  std::vector<ChatMsgRecord> records;
};

bool Decode(const std::string& bytes, DecodedLog* log) {
  return vornic::chat::DecodeRoomBroadcast(bytes.data(), bytes.size(), log);
}

TEST(RoomBroadcastDecoder, EveryBodyTypeInOrderWithUnknownOnesSkipped) {
  LogCapture logs;
  ChatNotice chat;
  // 2^32 + 2: the sender id needs more than 32 bits and must reach the 64-bit field whole.
  chat.userId = "4294967298";
  chat.accountType = 3;
  chat.roomId = 812;
  chat.gender = 1;
  chat.clientType = 40;
  chat.nick = "Ana\xE2\x82\xAC";  // euro sign
  chat.text = "hi \xF0\x9F\x98\x80";  // an emoji: a surrogate pair

  // Types 999 and 202 give no report, so the decoder must skip them and go on with the next
  // element.
  const std::string envelope = BroadcastEnvelope({
      FreeGiftElement(70),
      BroadcastElement(999, "whatever"),
      ChatElement(chat),
      PaidGiftElement("Cy", "Rocket \xE2\x9C\x88", 3),
      BroadcastElement(202, "video state"),
  });
  DecodedLog log;
  ASSERT_TRUE(Decode(envelope, &log));

  // The reports follow the elements' order: free gift, chat, paid gift.
  EXPECT_EQ(log.seen, (std::vector<std::string>{"free:70", "chat", "paid:Cy|Rocket \xE2\x9C\x88|3"}));
  ASSERT_EQ(log.records.size(), 1u);
  // The nick and text arrive as UTF-8 and are stored as UTF-16, the emoji as a surrogate pair.
  EXPECT_EQ(BytesOf(log.records[0]),
            RecordBytes(4294967298ULL, 3, 812, 1, 40, u"Ana\u20AC", u"hi \U0001F600"));
  EXPECT_TRUE(logs.Records().empty());
}

// Notices are used with whatever fields they carry: a sender that leaves out
// a required field, or bytes cut short, still reach the visitor, the fields
// read so far filled in and the rest at their defaults, with no assertion.
TEST(RoomBroadcastDecoder, IncompleteOrCutNoticesAreUsedWithTheFieldsRead) {
  LogCapture logs;
  chatservice_protos::PublicChatBroadcastMsg nickOnly;  // user_id, roomid, ... left out
  nickOnly.set_nick("y");
  worddefine_protos::MsgInfo bodyOnly;  // its required head left out
  bodyOnly.mutable_newmsgbody()->mutable_text()->set_str("hello");
  chatservice_protos::PublicChatBroadcastMsg textWithoutSender;
  textWithoutSender.set_msg(bodyOnly.SerializePartialAsString());
  ChatNotice whole;
  whole.userId = "77";
  whole.roomId = 5;
  whole.nick = "Zed";
  const std::string cutChat = vornic_test::ChatNoticeBytes(whole);
  brisp::newgift::GiveFreeGiftInfo popularityOnly;  // gift_num left out
  popularityOnly.set_popularity(40);
  brisp::newgift::GivePayGiftInfo nameOnly;
  nameOnly.set_user_name("Di");
  broadcastmsg_protos::BroadcastMsg typeOnly;  // body left out
  typeOnly.set_broadcast_type(201);

  const std::string envelope = BroadcastEnvelope({
      BroadcastElement(200, nickOnly.SerializePartialAsString()),
      BroadcastElement(200, textWithoutSender.SerializePartialAsString()),
      // Cut inside the nick: the sender id and the room before it were read.
      BroadcastElement(200, cutChat.substr(0, cutChat.find("Zed") + 1)),
      BroadcastElement(201, popularityOnly.SerializePartialAsString()),
      BroadcastElement(203, nameOnly.SerializePartialAsString()),
      typeOnly.SerializePartialAsString(),
      "\xFF\xFF\xFF",  // not an element at all: no type is read, so it is skipped
  });
  DecodedLog log;
  ASSERT_TRUE(Decode(envelope, &log));

  // Six reports from seven elements. There are three chats, the free gift with its popularity, and
  // the paid gift with an empty gift name and zero count. The element with a type but no body is
  // read as a free gift at zero. The unreadable last one gives nothing.
  EXPECT_EQ(log.seen, (std::vector<std::string>{"chat", "chat", "chat", "free:40", "paid:Di||0", "free:0"}));
  ASSERT_EQ(log.records.size(), 3u);
  EXPECT_EQ(BytesOf(log.records[0]), RecordBytes(0, 0, 0, 0, 0, u"y", u""));
  EXPECT_EQ(BytesOf(log.records[1]), RecordBytes(0, 0, 0, 0, 0, u"", u"hello"));
  // The cut notice still yields the sender id and room read before the nick, with an empty text.
  EXPECT_EQ(log.records[2].userId, 77u);
  EXPECT_EQ(log.records[2].roomId, 5u);
  EXPECT_EQ(log.records[2].text[0], 0);
  EXPECT_TRUE(logs.Records().empty()) << logs.Records()[0].text;
}

TEST(RoomBroadcastDecoder, EnvelopeThatDoesNotParseDeliversNothing) {
  LogCapture logs;
  DecodedLog log;
  EXPECT_FALSE(Decode(std::string("\x0A\x05\x01", 3), &log));  // a body cut short
  EXPECT_TRUE(log.seen.empty());
  ASSERT_EQ(logs.Records().size(), 1u);
  // The parse failure is logged once, and nothing is delivered.
  EXPECT_NE(logs.Records()[0].text.find("解析PB包失败"), std::string::npos);
}

TEST(RoomBroadcastDecoder, EnvelopeWithoutBodiesDeliversNothing) {
  DecodedLog log;
  EXPECT_TRUE(Decode(BroadcastEnvelope({}), &log));
  EXPECT_TRUE(log.seen.empty());
}

TEST(RoomBroadcastDecoder, ChatWithoutMessageHasEmptyText) {
  ChatNotice chat;
  chat.nick = "Bo";
  chat.withMsg = false;
  DecodedLog log;
  ASSERT_TRUE(Decode(BroadcastEnvelope({ChatElement(chat)}), &log));
  ASSERT_EQ(log.records.size(), 1u);
  EXPECT_EQ(std::u16string(log.records[0].nick), u"Bo");
  EXPECT_EQ(log.records[0].text[0], 0);
}

TEST(RoomBroadcastDecoder, TextsAreCutTo259UnitsWithoutSplittingAPair) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600, two units
  const std::u16string emoji16 = u"\U0001F600";
  struct Case {
    const char* name;
    std::string text;
    std::u16string expected;
  };
  // 259 units fit before the terminator at index 259. A pair whose second unit would fall at index
  // 259 is left out whole (258 c's remain). One ending at index 258 is kept (257 d's plus two
  // units make 259).
  const Case cases[] = {
      {"300 letters", std::string(300, 'a'), std::u16string(259, u'a')},
      {"exactly 259", std::string(259, 'b'), std::u16string(259, u'b')},
      {"pair across the cut", std::string(258, 'c') + emoji + "zz", std::u16string(258, u'c')},
      {"pair ending at the cut", std::string(257, 'd') + emoji + "zz", std::u16string(257, u'd') + emoji16},
      {"pair as the last units", std::string(257, 'e') + emoji, std::u16string(257, u'e') + emoji16},
  };
  for (const Case& c : cases) {
    ChatNotice chat;
    chat.nick = c.text;
    chat.text = c.text;
    DecodedLog log;
    ASSERT_TRUE(Decode(BroadcastEnvelope({ChatElement(chat)}), &log)) << c.name;
    ASSERT_EQ(log.records.size(), 1u) << c.name;
    const ChatMsgRecord& r = log.records[0];
    EXPECT_EQ(std::u16string(r.nick), c.expected) << c.name;
    EXPECT_EQ(std::u16string(r.text), c.expected) << c.name;
    // Index 259 holds the terminator in every case.
    EXPECT_EQ(r.nick[259], 0) << c.name;
    EXPECT_EQ(r.text[259], 0) << c.name;
  }
}

TEST(RoomBroadcastDecoder, SenderIdIsPlainDecimalOrZero) {
  // Only plain digits up to 18446744073709551615 are read; an overflow, an empty text, any sign,
  // space, letter or embedded NUL gives 0.
  const std::pair<std::string, uint64_t> cases[] = {
      {"12345", 12345},
      {"0", 0},
      {"18446744073709551615", 18446744073709551615ULL},
      {"18446744073709551616", 0},  // one beyond 64 bits
      {"99999999999999999999", 0},
      {"", 0},
      {"12a", 0},
      {" 12", 0},
      {"+5", 0},
      {"-1", 0},
      {std::string("12\0" "3", 4), 0},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(vornic::chat::ParseDecimalUserId(text), expected) << '"' << text << '"';
  }
}

// ---- the model on the room and proxy channels --------------------------------

class Observer : public IChatMsgModelEvent {
 public:
  // Records each report as one line, keeps chat records whole, and calls onChat so a test can act
  // between two chats of one turn.
  void ChatMsgModelEvent_OnPublicWord(const ChatMsgRecord* record) override {
    seen.push_back("chat:" + Utf8(record->nick) + "|" + Utf8(record->text));
    records.push_back(*record);
    if (onChat) onChat(records.size());
  }
  void ChatMsgModelEvent_OnUserCountUpdate(int count) override { seen.push_back("count:" + std::to_string(count)); }
  void ChatMsgModelEvent_OnGiftCountUpdate(uint32_t total) override {
    seen.push_back("gift:" + std::to_string(total));
  }
  void ChatMsgModelEvent_OnChargeGift(const char16_t* user, const char16_t* gift, uint32_t count) override {
    seen.push_back("paid:" + Utf8(user) + "|" + Utf8(gift) + "|" + std::to_string(count));
  }
  std::vector<std::string> seen;
  std::vector<ChatMsgRecord> records;
  // Called after each chat with the number heard so far.
  std::function<void(size_t)> onChat;
};

// One user-count reply to serve: its result code, counts per room, the next polling interval if
// any, and an error text.
struct CountReply {
  uint32_t result = 0;
  std::vector<std::pair<uint32_t, uint32_t>> rooms;  // room, count
  std::optional<uint32_t> interval;
  std::string error;
};

std::string CountBody(const CountReply& r) {
  profilesvr_pclive_protos::GetRoomUserCntRsp rsp;
  rsp.set_result(r.result);
  // The error and interval are set only when given, so a reply can leave them out.
  if (!r.error.empty()) rsp.set_error_msg(r.error);
  for (const auto& [room, count] : r.rooms) {
    auto* info = rsp.add_room_cnt_infos();
    info->set_roomid(room);
    info->set_count(count);
  }
  if (r.interval) rsp.set_next_timespan(*r.interval);
  return rsp.SerializeAsString();
}

class ChatModelTest : public vornic_test::InProcessLiveRoomTest {
 protected:
  void SetUp() override {
    // The room comes up before the model and goes down after it, so the model is destroyed while
    // the channels it registered with still exist.
    InProcessLiveRoomTest::SetUp();
    model_ = std::make_unique<ChatMsgModel>();
    model_->AddObserver(&observer_);
  }
  void TearDown() override {
    model_.reset();
    InProcessLiveRoomTest::TearDown();
  }

  // Every 789/7 request is answered with reply (after delayMs when nonzero).
  void AnswerCounts(const CountReply& reply, uint32_t delayMs = 0) {
    const std::string body = CountBody(reply);
    // The body is built once and captured by value, so every later request gets the same reply.
    room_.server().Handle(kProxyChannel, 789, 7, [body, delayMs](const Request&) {
      return delayMs ? Answer::DelayedReply(delayMs, body) : Answer::Reply(body);
    });
  }
  size_t Polls() const { return room_.Requests(789, 7).size(); }
  void Broadcast(const std::string& envelope) {
    // After the size check the envelope goes out on the room channel and every queued message is
    // pumped, so the model's first turn runs inside this call.
    EXPECT_LE(envelope.size(), livedatachnl::kMaxFrameBody) << "a channel carries no larger body";
    room_.Broadcast(kRoomChannel, 785, 4, envelope);
    room_.PumpAll();
  }

  std::unique_ptr<ChatMsgModel> model_;
  Observer observer_;
};

TEST_F(ChatModelTest, OneEnvelopeReportsEveryBodyInOrderWithItsLogs) {
  LogCapture logs;
  model_->AddBrdcstSink();
  ChatNotice chat;
  chat.roomId = 812;
  chat.nick = "Ana";
  chat.text = "hello";
  Broadcast(BroadcastEnvelope({FreeGiftElement(50), BroadcastElement(999, "x"), ChatElement(chat),
                               PaidGiftElement("Cy", "Rocket", 2)}));

  // The unknown type 999 gives no report; the gift total comes from the free gift's popularity.
  EXPECT_EQ(observer_.seen,
            (std::vector<std::string>{"gift:50", "chat:Ana|hello", "paid:Cy|Rocket|2"}));
  EXPECT_EQ(logs.Texts(), (std::vector<std::string>{
                              "ChatMsgModel::OnBroadcast", "收到礼物广播,总数:50 50",
                              "HandleChargeGiftBrdcst UserName(Cy) GiftName(Rocket) GiftCount(2)"}));
  bool msgLine = false;
  // The chat text goes to the debug log as one line, "MSG" followed by the text.
  for (const std::string& line : logs.DebugLines()) msgLine |= line == "MSGhello";
  EXPECT_TRUE(msgLine) << "the chat text goes to the debug log";
}

// An envelope of `count` chat elements whose texts are prefix0, prefix1, ...,
// each as small as a chat element goes (no sender, no nick), so that a few
// turns' worth fit in one frame.
std::string ChatEnvelope(size_t count, const std::string& prefix = "") {
  // Chat elements with only a text, so each is a few bytes and many fit in one frame.
  std::vector<std::string> elements;
  for (size_t i = 0; i < count; ++i) {
    worddefine_protos::MsgInfo info;
    info.mutable_newmsgbody()->mutable_text()->set_str(prefix + std::to_string(i));
    chatservice_protos::PublicChatBroadcastMsg chat;
    chat.set_msg(info.SerializePartialAsString());
    elements.push_back(BroadcastElement(200, chat.SerializePartialAsString()));
  }
  return BroadcastEnvelope(elements);
}

std::vector<std::string> ChatLines(size_t count, const std::string& prefix = "") {
  std::vector<std::string> out;
  // The report line for a chat with no nick and the given text.
  for (size_t i = 0; i < count; ++i) out.push_back("chat:|" + prefix + std::to_string(i));
  return out;
}

template <class T>
std::vector<T> Joined(std::vector<T> a, const std::vector<T>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A long envelope reaches the observers whole and in order, a bounded turn
// at a time: the first in the broadcast's own call, the next ones from the
// timer service's shortest interval; a broadcast that arrives meanwhile
// waits behind it.
TEST_F(ChatModelTest, ALongEnvelopeReachesObserversInOrderOneBoundedTurnAtATime) {
  constexpr size_t kTurn = ChatMsgModel::kElementsPerTurn;
  model_->AddBrdcstSink();
  // 2 * kTurn + 5 chats: kTurn arrive inside the broadcast's call and kTurn after one timer
  // interval. The last 5 arrive with the second broadcast's 3 after the next interval.
  const size_t first = 2 * kTurn + 5;
  Broadcast(ChatEnvelope(first));
  EXPECT_EQ(observer_.seen, ChatLines(kTurn)) << "the first turn: as many as a turn takes";
  Broadcast(ChatEnvelope(3, "b"));
  EXPECT_EQ(observer_.seen.size(), kTurn) << "the second broadcast waits behind the first";
  // One millisecond short of the shortest timer interval, nothing more is delivered.
  room_.Advance(USER_TIMER_MINIMUM - 1);
  EXPECT_EQ(observer_.seen.size(), kTurn);
  room_.Advance(1);
  EXPECT_EQ(observer_.seen, ChatLines(2 * kTurn));
  room_.Advance(USER_TIMER_MINIMUM);
  EXPECT_EQ(observer_.seen, Joined(ChatLines(first), ChatLines(3, "b")));
  EXPECT_EQ(model_->GetWaitingBroadcastsForTesting(), 0u);
  room_.Advance(10 * USER_TIMER_MINIMUM);
  EXPECT_EQ(observer_.seen.size(), first + 3) << "every element once";
}

// Observers that take time (a millisecond of the queue's clock a chat): a
// turn begins no element once its time is used, whatever is left of its
// count.
TEST_F(ChatModelTest, ATurnEndsOnceItsTimeIsUsedHoweverCostlyTheObservers) {
  constexpr size_t kTurn = ChatMsgModel::kTurnBudgetMs;
  static_assert(ChatMsgModel::kTurnBudgetMs < ChatMsgModel::kElementsPerTurn, "the time ends the turn");
  // Each chat costs one millisecond of the clock, so a turn ends after kTurnBudgetMs chats, fewer
  // than its element count.
  observer_.onChat = [](size_t) { Win32AdvanceClockForTesting(1); };
  model_->AddBrdcstSink();
  Broadcast(ChatEnvelope(2 * kTurn + 1));
  EXPECT_EQ(observer_.seen.size(), kTurn);
  for (size_t turns = 2; turns <= 3; ++turns) {
    room_.Advance(USER_TIMER_MINIMUM);
    // Turns of kTurn, kTurn and 1 chat; the min caps the expected count at the 2 * kTurn + 1 sent.
    EXPECT_EQ(observer_.seen.size(), std::min(turns * kTurn, 2 * kTurn + 1));
  }
  EXPECT_EQ(observer_.seen, ChatLines(2 * kTurn + 1));
}

// An envelope that does not parse reaches nobody, however many of its
// elements read well before the fault.
TEST_F(ChatModelTest, ALongEnvelopeBrokenAtItsEndReachesNobody) {
  LogCapture logs;
  model_->AddBrdcstSink();
  // Two full turns of good elements precede the broken bytes, yet nothing is delivered, so the
  // fault is found before any element goes out.
  Broadcast(ChatEnvelope(2 * ChatMsgModel::kElementsPerTurn) + std::string("\x0A\x05\x01", 3));
  room_.Advance(10 * USER_TIMER_MINIMUM);
  EXPECT_TRUE(observer_.seen.empty());
  EXPECT_EQ(model_->GetWaitingBroadcastsForTesting(), 0u);
  ASSERT_EQ(logs.Assertions().size(), 1u);
  // The parse failure is an assertion whose text starts with the decoder's message.
  EXPECT_EQ(logs.Assertions()[0].rfind("解析PB包失败", 0), 0u) << logs.Assertions()[0];
}

// Leaving the room or destroying the model mid-way, also from inside an
// observer's call: no element after it, and the next broadcast after a
// leave starts afresh.
TEST_F(ChatModelTest, LeavingOrDestroyingMidWayStopsTheElementsThatWait) {
  constexpr size_t kTurn = ChatMsgModel::kElementsPerTurn;
  struct Case {
    const char* name;
    size_t heard;  // the chats heard when it happens
    std::function<void(std::unique_ptr<ChatMsgModel>&)> act;
  };
  // Three cases act after the first turn, between timer turns; the observer case acts inside the
  // tenth chat of the first turn.
  const Case cases[] = {
      {"unsubscribed", kTurn, [](std::unique_ptr<ChatMsgModel>& m) { m->RemoveBrdcstSink(); }},
      {"room reset", kTurn, [](std::unique_ptr<ChatMsgModel>& m) { m->ResetRoom(); }},
      {"room reset by an observer", 10, [](std::unique_ptr<ChatMsgModel>& m) { m->ResetRoom(); }},
      {"model destroyed", kTurn, [](std::unique_ptr<ChatMsgModel>& m) { m.reset(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replacing model_ destroys the previous case's model first.
    model_ = std::make_unique<ChatMsgModel>();
    model_->AddObserver(&observer_);
    // Clears the observer's state in place; the new model keeps the address it was given.
    observer_ = Observer();
    model_->AddBrdcstSink();
    if (c.heard < kTurn) {
      // Acts from inside the observer's call when the chosen chat arrives.
      observer_.onChat = [&](size_t n) {
        if (n == c.heard) c.act(model_);
      };
    }
    Broadcast(ChatEnvelope(2 * kTurn + 100));
    if (c.heard == kTurn) {
      ASSERT_EQ(observer_.seen.size(), kTurn);
      c.act(model_);
    }
    room_.Advance(10 * USER_TIMER_MINIMUM);
    EXPECT_EQ(observer_.seen, ChatLines(c.heard));
    // A destroyed model ends the case; the others must hear a new broadcast from its start.
    if (!model_) continue;
    EXPECT_EQ(model_->GetWaitingBroadcastsForTesting(), 0u);
    observer_.onChat = nullptr;
    model_->AddBrdcstSink();
    Broadcast(ChatEnvelope(2, "again"));
    EXPECT_EQ(observer_.seen, Joined(ChatLines(c.heard), ChatLines(2, "again")));
  }
}

// What waits is bounded by broadcasts and by bytes: beyond either, a
// broadcast is dropped (and logged); those taken are still delivered whole
// and in order.
TEST_F(ChatModelTest, WhatWaitsIsBoundedAndTheBroadcastsBeyondItAreDropped) {
  constexpr size_t kTurn = ChatMsgModel::kElementsPerTurn;
  struct Case {
    const char* name;
    size_t text;  // bytes of the text of each later broadcast's one chat
  };
  const Case cases[] = {{"by count", 1}, {"by bytes", 1000000}};
  const std::string first = ChatEnvelope(kTurn + 1);  // one element of it waits
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    model_ = std::make_unique<ChatMsgModel>();
    model_->AddObserver(&observer_);
    observer_ = Observer();
    model_->AddBrdcstSink();
    Broadcast(first);
    ChatNotice later;
    later.text = std::string(c.text, 'x');
    const std::string envelope = BroadcastEnvelope({ChatElement(later)});
    // The later broadcasts that fit are bounded in two ways. One slot is already taken by the
    // first envelope waiting, and the bytes left after it are divided by each envelope's size. The
    // one sent beyond the smaller bound must be dropped.
    const size_t taken = std::min(ChatMsgModel::kMaxWaitingBroadcasts - 1,
                                  (ChatMsgModel::kMaxWaitingBytes - first.size()) / envelope.size());
    ASSERT_GE(taken, 1u);
    for (size_t i = 0; i < taken + 1; ++i) Broadcast(envelope);
    EXPECT_EQ(model_->GetWaitingBroadcastsForTesting(), 1 + taken);
    EXPECT_EQ(model_->GetDroppedBroadcastsForTesting(), 1u);
    size_t dropLines = 0;
    for (const std::string& text : logs.Texts()) {
      dropLines += text.rfind("ChatMsgModel::OnBroadcast dropped: ", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(dropLines, 1u);
    // At most four timer turns to drain; the loop stops as soon as nothing waits.
    for (int turn = 0; turn < 4 && model_->GetWaitingBroadcastsForTesting() > 0; ++turn) {
      room_.Advance(USER_TIMER_MINIMUM);
    }
    EXPECT_EQ(model_->GetWaitingBroadcastsForTesting(), 0u);
    ASSERT_EQ(observer_.seen.size(), kTurn + 1 + taken);
    // The first envelope's chats come first, whole and in order, ahead of the later ones.
    EXPECT_EQ(std::vector<std::string>(observer_.seen.begin(), observer_.seen.begin() + kTurn + 1),
              ChatLines(kTurn + 1));
  }
}

TEST_F(ChatModelTest, BroadcastsOfOtherCommandsAreIgnoredWithoutALog) {
  LogCapture logs;
  CUzoComPtr<IUzoData> data(Util::Data::CreateUzoData());
  CUzoComPtr<IUzoBuffer> body(Util::Data::CreateUzoBuffer());
  const std::string envelope = BroadcastEnvelope({FreeGiftElement(5)});
  body->SetData(envelope.data(), static_cast<uint32_t>(envelope.size()));
  data->PutBuffer(DataChnl::kKeyBody, body.Get());
  // Each pair differs from 785/4 in its command or in its sub-command only. The last two agree
  // with 785 and 4 in their low 16 and 8 bits, so only a match on the full values rejects them.
  const std::pair<uint32_t, uint16_t> others[] = {{785, 3}, {786, 4}, {785 + 0x10000, 4}, {785, 4 + 0x100}};
  // Called straight on the model, without a subscription, so only the command check filters them.
  for (const auto& [cmd, sub] : others) model_->OnBroadcast(cmd, sub, data.Get());
  EXPECT_TRUE(observer_.seen.empty());
  EXPECT_TRUE(logs.Records().empty());
  model_->OnBroadcast(785, 4, data.Get());
  EXPECT_EQ(observer_.seen, std::vector<std::string>{"gift:5"});
}

TEST_F(ChatModelTest, BroadcastWithoutBytesIsAnAssertionAndNoReport) {
  LogCapture logs;
  CUzoComPtr<IUzoData> empty(Util::Data::CreateUzoData());
  CUzoComPtr<IUzoBuffer> none(Util::Data::CreateUzoBuffer());
  empty->PutBuffer(DataChnl::kKeyBody, none.Get());
  CUzoComPtr<IUzoData> missing(Util::Data::CreateUzoData());
  model_->OnBroadcast(785, 4, empty.Get());
  model_->OnBroadcast(785, 4, missing.Get());
  model_->OnBroadcast(785, 4, nullptr);
  EXPECT_TRUE(observer_.seen.empty());
  // An empty body gives the zero-length assertion; a missing body and null data each give the
  // read-failure assertion.
  EXPECT_EQ(logs.Assertions(),
            (std::vector<std::string>{"数据长度为0.", "获取收到的数据失败。", "获取收到的数据失败。"}));
}

TEST_F(ChatModelTest, GiftTotalIsTheLargestSoFarUntilTheRoomIsReset) {
  model_->AddBrdcstSink();
  for (uint32_t p : {50u, 30u, 70u}) Broadcast(BroadcastEnvelope({FreeGiftElement(p)}));
  model_->ResetRoom();
  Broadcast(BroadcastEnvelope({FreeGiftElement(10)}));
  // The reported total is the largest popularity so far: 30 after 50 still reports 50; after
  // ResetRoom, 10 stands.
  EXPECT_EQ(observer_.seen, (std::vector<std::string>{"gift:50", "gift:50", "gift:70", "gift:10"}));
}

TEST_F(ChatModelTest, UnsubscribedModelHearsNoMore) {
  model_->AddBrdcstSink();
  model_->RemoveBrdcstSink();
  Broadcast(BroadcastEnvelope({FreeGiftElement(50)}));
  EXPECT_TRUE(observer_.seen.empty());
}

TEST_F(ChatModelTest, PollsAtTheServersIntervalAndReportsItsRoom) {
  // The reply lists two rooms; only the count for room 9, the one set, is reported.
  AnswerCounts({0, {{7, 70}, {9, 90}}, 30000});
  model_->SetRoom(9, 40);
  room_.PumpAll();
  ASSERT_EQ(Polls(), 1u);
  profilesvr_pclive_protos::GetRoomUserCntReq req;
  ASSERT_TRUE(req.ParseFromString(room_.Requests(789, 7)[0].body));
  ASSERT_EQ(req.roomid_list_size(), 1);
  EXPECT_EQ(req.roomid_list(0), 9u);
  EXPECT_EQ(req.client_type(), 40u);
  EXPECT_EQ(observer_.seen, std::vector<std::string>{"count:90"});

  // The next poll comes exactly 30000 ms after the reply, the interval the reply gave.
  room_.Advance(29999);
  EXPECT_EQ(Polls(), 1u);
  room_.Advance(1);
  EXPECT_EQ(Polls(), 2u);
  EXPECT_EQ(observer_.seen, (std::vector<std::string>{"count:90", "count:90"}));
}

TEST_F(ChatModelTest, ReplyWithoutTheRoomReportsZeroAndPollsOn) {
  AnswerCounts({0, {{7, 70}}, 5000});
  model_->SetRoom(9, 40);
  room_.PumpAll();
  room_.Advance(5000);
  EXPECT_EQ(Polls(), 2u);
  // Room 9 is missing from the reply, so each poll reports 0 and polling goes on.
  EXPECT_EQ(observer_.seen, (std::vector<std::string>{"count:0", "count:0"}));
}

TEST_F(ChatModelTest, ShortOrMissingIntervalWaitsTheOneSecondFloor) {
  // A missing interval and 0, 1 and 999 ms all give a 1000 ms wait.
  const std::optional<uint32_t> intervals[] = {std::nullopt, 0u, 1u, 999u};
  for (const auto& interval : intervals) {
    AnswerCounts({0, {{9, 1}}, interval});
    const size_t before = Polls();
    model_->SetRoom(9, 40);
    room_.PumpAll();
    room_.Advance(999);
    // value_or only labels the missing interval in the message.
    EXPECT_EQ(Polls(), before + 1) << "interval " << interval.value_or(12345);
    room_.Advance(1);
    EXPECT_EQ(Polls(), before + 2) << "interval " << interval.value_or(12345);
    // Ends the room so the next case starts with a fresh SetRoom.
    model_->ResetRoom();
  }
}

TEST_F(ChatModelTest, RefusingReplyIsLoggedAndStopsThePolling) {
  LogCapture logs;
  AnswerCounts({2, {}, 1000, "busy"});
  model_->SetRoom(9, 40);
  room_.PumpAll();
  room_.Advance(60000);
  EXPECT_EQ(Polls(), 1u);
  EXPECT_TRUE(observer_.seen.empty());
  const std::vector<std::string> texts = logs.Texts();
  // The log holds the error text with the result code in brackets.
  EXPECT_NE(std::find(texts.begin(), texts.end(), "拉取房间人数失败：busy[2]"), texts.end());
}

TEST_F(ChatModelTest, TimeOutReportsMinusOneAndStopsUntilTheNextSetRoom) {
  model_->SetRoom(9, 40);  // no handler: silence
  room_.PumpAll();
  // With no handler the request goes unanswered; after the request time-out, -1 is reported once
  // and no further poll follows.
  room_.Advance(kRequestTimeoutMs);
  EXPECT_EQ(observer_.seen, std::vector<std::string>{"count:-1"});
  room_.Advance(10 * kRequestTimeoutMs);
  EXPECT_EQ(Polls(), 1u);

  AnswerCounts({0, {{9, 4}}, 1000});
  // A new SetRoom starts polling again after a time-out.
  model_->SetRoom(9, 40);
  room_.PumpAll();
  EXPECT_EQ(Polls(), 2u);
  EXPECT_EQ(observer_.seen, (std::vector<std::string>{"count:-1", "count:4"}));
}

TEST_F(ChatModelTest, RequestThatCannotBeSentEndsThePolling) {
  LogCapture logs;
  room_.server().Handle(kProxyChannel, 789, 7, [](const Request&) { return Answer::Refuse(); });
  model_->SetRoom(9, 40);
  room_.Advance(10 * kRequestTimeoutMs);
  EXPECT_TRUE(observer_.seen.empty());
  // A refused send logs the room id once, reports nothing and is not retried.
  EXPECT_EQ(logs.Texts(), std::vector<std::string>{"拉取房间人数请求失败，RoomID:9"});
}

TEST_F(ChatModelTest, LeavingStopsThePollingWhateverIsPending) {
  const std::vector<std::string> none;
  const std::vector<std::string> answered{"count:3"};
  struct {
    const char* pendingAtLeave;
    std::function<void()> serve;
    const std::vector<std::string>& reports;  // only an answer that came before the leave
  } cases[] = {
      {"the next poll's timer", [this] { AnswerCounts({0, {{9, 3}}, 1000}); }, answered},
      {"a reply on its way", [this] { AnswerCounts({0, {{9, 3}}, 1000}, 500); }, none},
      {"a time-out to come",
       [this] { room_.server().Handle(kProxyChannel, 789, 7, [](const Request&) { return Answer::Silence(); }); },
       none},
  };
  // Only the first case's answer comes during PumpAll, before ResetRoom; the delayed reply and the
  // time-out would come after it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pendingAtLeave);
    observer_.seen.clear();
    const size_t before = Polls();
    c.serve();
    model_->SetRoom(9, 40);
    room_.PumpAll();
    model_->ResetRoom();
    // Long enough for any pending timer, delayed reply or time-out to come due; none may cause a
    // poll or a report.
    room_.Advance(60000 + 2 * kRequestTimeoutMs);
    EXPECT_EQ(Polls(), before + 1);
    // ResetRoom leaves the room id at 0.
    EXPECT_EQ(model_->GetRoomIdForTesting(), 0u);
    EXPECT_EQ(observer_.seen, c.reports);
  }
}

TEST_F(ChatModelTest, ModelGoneWithItsPollPendingIsNotReached) {
  AnswerCounts({0, {{9, 3}}, 1000}, 500);
  model_->SetRoom(9, 40);
  room_.PumpAll();
  // The model goes while a reply is 500 ms away; when it arrives, nothing of the model may be
  // reached and no poll follows.
  model_.reset();
  LogCapture logs;
  room_.Advance(60000);
  EXPECT_TRUE(observer_.seen.empty());
  EXPECT_EQ(Polls(), 1u);
}

}  // namespace
