// The data channels of libLiveDataChnl.so, through both transports: one
// behavioural suite runs against the in-process responder and against the
// fake live server over TCP; what only one transport does follows it.
#include <google/protobuf/wrappers.pb.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BrispComponentWithoutUI/DataChnl/IDataChnl.h"
#include "fakelive/FakeLiveServer.h"
#include "groupsvr.pb.h"
#include "livedatachnl/Answers.h"
#include "livedatachnl/Frame.h"
#include "livedatachnl/InboxLimits.h"
#include "livedatachnl/Responder.h"
#include "support/base_log_capture.h"
#include "support/live_room.h"
#include "support/patience.h"
#include "platform/LiveDataChnl/raw_server.h"
#include "win32/win32.h"
#include "win32/win32_window.h"

extern "C" {
DataChnl::IDataChnl* GetRoomDataChnl(uint32_t, uint32_t);
DataChnl::IDataChnl* GetProxyDataChnl(uint32_t, uint32_t);
void FreeAllManager();
}

namespace {

using fakelive::Answer;
using fakelive::FakeLiveServer;
using fakelive::Request;
using livedatachnl::kMaxFrameBody;
using livedatachnl::kProxyChannel;
using livedatachnl::kRequestTimeoutMs;
using livedatachnl::kRoomChannel;

// Set while the test is inside a call into a channel: a sink that runs then
// was called back from inside that call.
thread_local bool t_insideChannelCall = false;

std::string Wire(const std::string& text) {
  google::protobuf::StringValue m;
  m.set_value(text);
  return m.SerializeAsString();
}

std::string Text(const std::string& wire) {
  google::protobuf::StringValue m;
  return m.ParseFromString(wire) ? m.value() : "<unparsable>";
}

std::string BodyOf(IUzoData* data) {
  IUzoBuffer* buffer = nullptr;
  if (data == nullptr || data->GetBuffer(DataChnl::kKeyBody, &buffer) != UZO_OK || buffer == nullptr) return "<none>";
  std::string out(reinterpret_cast<const char*>(buffer->GetData()), buffer->GetSize());
  buffer->Release();
  return out;
}

struct Event {
  bool reply = false;  // else a time-out
  uint16_t command = 0;
  uint8_t subCommand = 0;
  std::string text;           // reply body as text
  IUzoData* userData = nullptr;  // what came back under "pUserDat" (compared, not used)
  DWORD thread = 0;
  bool insideCall = false;
};

class RecordingSink : public DataChnl::INetSendSink {
 public:
  void OnRecvReply(IUzoData* reply, IUzoData* request) override {
    Event e = Common(request);
    e.reply = true;
    uint16_t command = 0;
    uint8_t sub = 0;
    reply->GetWord(DataChnl::kKeyCmd, &command);
    reply->GetByte(DataChnl::kKeySubCmd, &sub);
    EXPECT_EQ(command, e.command) << "reply and request data name the same command";
    EXPECT_EQ(sub, e.subCommand);
    e.text = Text(BodyOf(reply));
    events.push_back(e);
  }
  void OnTimeOut(IUzoData* request) override { events.push_back(Common(request)); }

  // References to the adapter besides the sink's own.
  uint32_t AdapterReferencesHeldByOthers() {
    uint32_t refs = GetComSink()->AddRef();
    GetComSink()->Release();
    return refs - 2;
  }

  std::vector<Event> events;

 private:
  static Event Common(IUzoData* request) {
    Event e;
    e.thread = GetCurrentThreadId();
    e.insideCall = t_insideChannelCall;
    request->GetWord(DataChnl::kKeyCmd, &e.command);
    request->GetByte(DataChnl::kKeySubCmd, &e.subCommand);
    IUzoData* user = nullptr;
    if (request->GetData(DataChnl::kKeyUserData, &user) == UZO_OK) {
      e.userData = user;
      user->Release();
    }
    return e;
  }
};

struct BroadcastEvent {
  uint32_t command;
  uint16_t subCommand;
  std::string text;
  DWORD thread;
  bool insideCall;
};

class RecordingBroadcastSink : public INetBrdcstSink {
 public:
  void OnBroadcast(uint32_t cmd, uint16_t subCmd, IUzoData* data) override {
    events.push_back({cmd, subCmd, Text(BodyOf(data)), GetCurrentThreadId(), t_insideChannelCall});
  }
  std::vector<BroadcastEvent> events;
};

int Send(DataChnl::IDataChnl* channel, uint32_t cmd, uint32_t sub, const std::string& text, DataChnl::INetSendSink* sink,
         IUzoData* userData = nullptr) {
  google::protobuf::StringValue message;
  message.set_value(text);
  t_insideChannelCall = true;
  int result = channel->Send(message, cmd, sub, sink, userData);
  t_insideChannelCall = false;
  return result;
}

IUzoArray* ServerList(const std::vector<std::pair<std::u16string, uint16_t>>& entries) {
  IUzoArray* list = Util::Data::CreateUzoArray();
  for (const auto& [ip, port] : entries) {
    IUzoData* item = Util::Data::CreateUzoData();
    item->PutString(DataChnl::kKeyServerIp, ip.c_str());
    item->PutWord(DataChnl::kKeyServerPort, port);
    list->Add(item);
    item->Release();
  }
  return list;
}

void SetRoomServers(const std::vector<std::pair<std::u16string, uint16_t>>& entries) {
  IUzoArray* list = ServerList(entries);
  GetRoomDataChnl(1, 1)->SetSvrList(list);
  list->Release();
}

// A loopback port on which nothing listens.
uint16_t ClosedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

using vornic_test::LiveRoom;
using vornic_test::Transport;

// The channels of a live room (support/live_room.h): a fresh library state,
// the virtual clock and a fake server with no handlers, reached in-process
// or over TCP.
class ChannelFixture {
 protected:
  void SetUpChannels(Transport transport) {
    live_.Start(transport);
    room_ = GetRoomDataChnl(1, 1);
    proxy_ = GetProxyDataChnl(1, 1);
  }
  void TearDownChannels() { live_.Stop(); }

  int PumpAll() { return live_.PumpAll(); }
  bool PumpUntil(const std::function<bool()>& done) { return live_.PumpUntil(done); }
  void AdvanceAndPump(ULONGLONG ms) { live_.Advance(ms); }
  bool ServerSaw(size_t n) { return live_.ServerSaw(n); }
  FakeLiveServer& server() { return live_.server(); }

  void ReplyWithPong(uint8_t channel, uint16_t cmd, uint8_t sub) {
    server().Handle(channel, cmd, sub, [](const Request& r) { return Answer::Reply(Wire("pong:" + Text(r.body))); });
  }

  // One answered request, so that a TCP connection of the channel exists.
  void Connect(DataChnl::IDataChnl* channel, uint8_t channelId) {
    ReplyWithPong(channelId, 1, 99);
    RecordingSink sink;
    ASSERT_EQ(Send(channel, 1, 99, "hello", &sink), 1);
    ASSERT_TRUE(PumpUntil([&] { return !sink.events.empty(); }));
  }

  LiveRoom live_;
  DataChnl::IDataChnl* room_ = nullptr;
  DataChnl::IDataChnl* proxy_ = nullptr;
};

class ChannelBehaviour : public ChannelFixture, public ::testing::TestWithParam<Transport> {
 protected:
  void SetUp() override { SetUpChannels(GetParam()); }
  void TearDown() override { TearDownChannels(); }
};

TEST_P(ChannelBehaviour, RequestGetsOneReplyWithItsCommandAndUserDataOnEitherChannel) {
  struct Case {
    DataChnl::IDataChnl* channel;
    uint8_t id;
    uint16_t cmd;
    uint8_t sub;
  };
  for (const Case& c : {Case{room_, kRoomChannel, 785, 1}, Case{proxy_, kProxyChannel, 789, 5}}) {
    SCOPED_TRACE(c.cmd);
    ReplyWithPong(c.id, c.cmd, c.sub);
    RecordingSink sink;
    IUzoData* user = Util::Data::CreateUzoData();
    ASSERT_EQ(Send(c.channel, c.cmd, c.sub, "ping", &sink, user), 1);
    ASSERT_TRUE(PumpUntil([&] { return !sink.events.empty(); }));
    ASSERT_EQ(sink.events.size(), 1u);
    const Event& e = sink.events[0];
    EXPECT_TRUE(e.reply);
    EXPECT_EQ(e.command, c.cmd);
    EXPECT_EQ(e.subCommand, c.sub);
    EXPECT_EQ(e.text, "pong:ping");
    EXPECT_EQ(e.userData, user);
    // The reply ended the request: its time-out never comes.
    AdvanceAndPump(kRequestTimeoutMs * 2);
    EXPECT_EQ(sink.events.size(), 1u);
    EXPECT_EQ(sink.AdapterReferencesHeldByOthers(), 0u) << "the channel let go of the adapter";
    user->Release();
    std::vector<Request> seen = server().Requests();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().channel, c.id);
    EXPECT_EQ(Text(seen.back().body), "ping");
  }
}

TEST_P(ChannelBehaviour, SilentServerGivesOneTimeOutOnlyWhenTheVirtualClockReachesIt) {
  RecordingSink sink;
  ASSERT_EQ(Send(room_, 785, 3, "hello", &sink), 1);
  ASSERT_TRUE(ServerSaw(1));
  AdvanceAndPump(kRequestTimeoutMs - 1);
  EXPECT_TRUE(sink.events.empty());
  AdvanceAndPump(1);
  ASSERT_EQ(sink.events.size(), 1u);
  EXPECT_FALSE(sink.events[0].reply);
  EXPECT_EQ(sink.events[0].command, 785);
  EXPECT_EQ(sink.events[0].subCommand, 3);
  AdvanceAndPump(kRequestTimeoutMs * 2);
  EXPECT_EQ(sink.events.size(), 1u);
}

TEST_P(ChannelBehaviour, BroadcastReachesEverySinkOfItsRegisteredCommandOnly) {
  Connect(room_, kRoomChannel);
  RecordingBroadcastSink first, second, otherCommand;
  t_insideChannelCall = true;
  EXPECT_EQ(room_->AddBrdcstCmd(785, 0, 4), 1);
  EXPECT_EQ(room_->AddBrdcstSink(785, &first, 4), 1);
  EXPECT_EQ(room_->AddBrdcstSink(785, &second, 4), 1);
  EXPECT_EQ(room_->AddBrdcstSink(785, &first, 4), 1) << "adding again adds no second delivery";
  EXPECT_EQ(room_->AddBrdcstSink(786, &otherCommand, 4), 1);
  t_insideChannelCall = false;

  live_.Broadcast(kRoomChannel, 785, 9, Wire("not registered"));
  live_.Broadcast(kRoomChannel, 785, 4, Wire("chat"));
  ASSERT_TRUE(PumpUntil([&] { return !first.events.empty() && !second.events.empty(); }));
  for (RecordingBroadcastSink* sink : {&first, &second}) {
    ASSERT_EQ(sink->events.size(), 1u);
    EXPECT_EQ(sink->events[0].command, 785u);
    EXPECT_EQ(sink->events[0].subCommand, 4u);
    EXPECT_EQ(sink->events[0].text, "chat");
    EXPECT_FALSE(sink->events[0].insideCall);
  }
  EXPECT_TRUE(otherCommand.events.empty());

  room_->RemoveBrdcstSink(785, &first);
  live_.Broadcast(kRoomChannel, 785, 4, Wire("after removal"));
  ASSERT_TRUE(PumpUntil([&] { return second.events.size() == 2; }));
  EXPECT_EQ(first.events.size(), 1u);
  room_->RemoveBrdcstSink(785, &second);
  room_->RemoveBrdcstSink(786, &otherCommand);
}

TEST_P(ChannelBehaviour, InvalidSendsAreRefusedAndNeverAnswered) {
  ReplyWithPong(kRoomChannel, 785, 1);
  RecordingSink sink;
  google::protobuf::StringValue small;
  google::protobuf::StringValue huge;
  huge.set_value(std::string(kMaxFrameBody, 'x'));
  groupsvr_protos::EnterRoomReq missingRequiredFields;
  missingRequiredFields.set_room_id(1);
  struct Case {
    const char* name;
    const google::protobuf::MessageLite* message;
    uint32_t cmd;
    uint32_t sub;
    DataChnl::INetSendSink* sink;
  };
  const Case cases[] = {
      {"no sink", &small, 785, 1, nullptr},
      {"command over 16 bits", &small, 0x10000 + 785, 1, &sink},
      {"sub-command over 8 bits", &small, 785, 0x101, &sink},
      {"body over the frame cap", &huge, 785, 1, &sink},
      {"required fields missing", &missingRequiredFields, 785, 1, &sink},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(room_->Send(*c.message, c.cmd, c.sub, c.sink, nullptr), 0);
  }
  AdvanceAndPump(kRequestTimeoutMs * 2);
  EXPECT_TRUE(sink.events.empty());
  EXPECT_TRUE(server().Requests().empty());
  EXPECT_EQ(sink.AdapterReferencesHeldByOthers(), 0u);
}

TEST_P(ChannelBehaviour, DroppedConnectionTimesOutWhatWasPendingAtOnceAndTheNextRequestWorks) {
  RecordingSink a, b;
  ASSERT_EQ(Send(room_, 785, 3, "one", &a), 1);
  ASSERT_EQ(Send(room_, 785, 3, "two", &b), 1);
  ASSERT_TRUE(ServerSaw(2));
  live_.DropConnection();
  // No clock movement: the loss itself ends the requests.
  ASSERT_TRUE(PumpUntil([&] { return !a.events.empty() && !b.events.empty(); }));
  EXPECT_FALSE(a.events[0].reply);
  EXPECT_FALSE(b.events[0].reply);

  ReplyWithPong(kRoomChannel, 785, 1);
  RecordingSink after;
  ASSERT_EQ(Send(room_, 785, 1, "again", &after), 1);
  ASSERT_TRUE(PumpUntil([&] { return !after.events.empty(); }));
  EXPECT_TRUE(after.events[0].reply);
  AdvanceAndPump(kRequestTimeoutMs * 2);
  EXPECT_EQ(a.events.size() + b.events.size() + after.events.size(), 3u);
}

TEST_P(ChannelBehaviour, OversizedReplyEndsTheRequestInATimeOut) {
  server().Handle(kRoomChannel, 785, 5,
                 [](const Request&) { return Answer::Reply(std::string(kMaxFrameBody + 1, 'x')); });
  RecordingSink sink;
  ASSERT_EQ(Send(room_, 785, 5, "big", &sink), 1);
  ASSERT_TRUE(PumpUntil([&] { return !sink.events.empty(); }));
  ASSERT_EQ(sink.events.size(), 1u);
  EXPECT_FALSE(sink.events[0].reply);
}

TEST_P(ChannelBehaviour, NothingIsCalledBackFromInsideTheCallThatStartedIt) {
  server().Handle(kRoomChannel, 785, 1, [](const Request&) {
    return Answer::Reply(Wire("entered")).AndBroadcast(kRoomChannel, 785, 4, Wire("welcome"));
  });
  server().Handle(kRoomChannel, 785, 2, [](const Request&) { return Answer::Refuse(); });
  Connect(room_, kRoomChannel);
  RecordingBroadcastSink broadcasts;
  RecordingSink sink, refused;
  t_insideChannelCall = true;
  room_->AddBrdcstCmd(785, 0, 4);
  room_->AddBrdcstSink(785, &broadcasts, 4);
  t_insideChannelCall = false;
  ASSERT_EQ(Send(room_, 785, 1, "enter", &sink), 1);
  Send(room_, 785, 2, "leave", &refused);
  EXPECT_TRUE(sink.events.empty()) << "nothing before the queue is pumped";
  EXPECT_TRUE(broadcasts.events.empty());
  ASSERT_TRUE(PumpUntil([&] { return !sink.events.empty() && !broadcasts.events.empty(); }));
  AdvanceAndPump(kRequestTimeoutMs * 2);
  for (const Event& e : sink.events) EXPECT_FALSE(e.insideCall);
  for (const Event& e : refused.events) EXPECT_FALSE(e.insideCall);
  for (const BroadcastEvent& e : broadcasts.events) EXPECT_FALSE(e.insideCall);
  EXPECT_EQ(sink.events[0].text, "entered");
  EXPECT_EQ(broadcasts.events[0].text, "welcome");
  room_->RemoveBrdcstSink(785, &broadcasts);
}

TEST_P(ChannelBehaviour, RepliesAndBroadcastsRunOnTheThreadThatSentOrSubscribed) {
  server().Handle(kRoomChannel, 785, 1, [](const Request&) {
    return Answer::Reply(Wire("entered")).AndBroadcast(kRoomChannel, 785, 4, Wire("welcome"));
  });
  room_->AddBrdcstCmd(785, 0, 4);
  RecordingBroadcastSink mainSink;
  room_->AddBrdcstSink(785, &mainSink, 4);

  DWORD workerId = 0;
  std::vector<Event> workerReplies;
  std::vector<BroadcastEvent> workerBroadcasts;
  std::thread worker([&] {
    workerId = GetCurrentThreadId();
    RecordingSink sink;
    RecordingBroadcastSink broadcasts;
    room_->AddBrdcstSink(785, &broadcasts, 4);
    ASSERT_EQ(Send(room_, 785, 1, "enter", &sink), 1);
    EXPECT_TRUE(PumpUntil([&] { return !sink.events.empty() && !broadcasts.events.empty(); }));
    room_->RemoveBrdcstSink(785, &broadcasts);
    workerReplies = sink.events;
    workerBroadcasts = broadcasts.events;
  });
  // The main thread pumps meanwhile: nothing of the worker's may reach it.
  ASSERT_TRUE(PumpUntil([&] { return !mainSink.events.empty(); }));
  worker.join();
  room_->RemoveBrdcstSink(785, &mainSink);

  ASSERT_EQ(workerReplies.size(), 1u);
  EXPECT_EQ(workerReplies[0].thread, workerId);
  ASSERT_EQ(workerBroadcasts.size(), 1u);
  EXPECT_EQ(workerBroadcasts[0].thread, workerId);
  ASSERT_EQ(mainSink.events.size(), 1u);
  EXPECT_EQ(mainSink.events[0].thread, GetCurrentThreadId());
}

TEST_P(ChannelBehaviour, ReplyAfterTheSinkIsGoneReachesOnlyItsDetachedAdapter) {
  ReplyWithPong(kRoomChannel, 785, 1);
  auto* gone = new RecordingSink;
  ASSERT_EQ(Send(room_, 785, 1, "first", gone), 1);
  delete gone;
  // Answers are delivered in order: once the second reply is in, the first
  // has been delivered too. AddressSanitizer reports it if that touched the
  // freed sink.
  RecordingSink second;
  ASSERT_EQ(Send(room_, 785, 1, "second", &second), 1);
  ASSERT_TRUE(PumpUntil([&] { return !second.events.empty(); }));
  EXPECT_EQ(second.events[0].text, "pong:second");
}

// The sinks of one broadcast share its bytes: one that writes into its
// buffer gets bytes of its own, and the others still read what the server
// sent.
TEST_P(ChannelBehaviour, ASinkThatWritesIntoItsBroadcastBodyChangesNoOtherSinksBytes) {
  struct Sink : INetBrdcstSink {
    void OnBroadcast(uint32_t, uint16_t, IUzoData* data) override {
      IUzoBuffer* buffer = nullptr;
      ASSERT_EQ(data->GetBuffer(DataChnl::kKeyBody, &buffer), UZO_OK);
      seen.emplace_back(reinterpret_cast<const char*>(buffer->GetData()), buffer->GetSize());
      if (write) {
        uint8_t* bytes = buffer->GetMutableData();
        ASSERT_NE(bytes, nullptr);
        for (uint32_t i = 0; i < buffer->GetSize(); ++i) bytes[i] = 'w';
        written.emplace_back(reinterpret_cast<const char*>(buffer->GetData()), buffer->GetSize());
      }
      buffer->Release();
    }
    bool write = false;
    std::vector<std::string> seen, written;
  };
  Sink writer, reader;
  writer.write = true;
  room_->AddBrdcstCmd(785, 0, 4);
  room_->AddBrdcstSink(785, &writer, 4);
  room_->AddBrdcstSink(785, &reader, 4);
  ASSERT_EQ(LiveDataChnl_Broadcast(kRoomChannel, 785, 4, "abc", 3), 2);
  PumpAll();
  EXPECT_EQ(writer.seen, std::vector<std::string>{"abc"});
  EXPECT_EQ(writer.written, std::vector<std::string>{"www"});
  EXPECT_EQ(reader.seen, std::vector<std::string>{"abc"});
  room_->RemoveBrdcstSink(785, &writer);
  room_->RemoveBrdcstSink(785, &reader);
}

// A request answered at once while broadcasts wait, the host not turning
// its loop until the request's time-out is due: the reply is the answer,
// heard before the broadcasts that came first, even when the time-out timer
// runs before the reply is taken; a request without a reply still ends in
// its time-out meanwhile.
TEST_P(ChannelBehaviour, AReplyQueuedBeforeItsTimeOutIsHeardAsTheReplyAheadOfWaitingBroadcasts) {
  RecordingBroadcastSink broadcasts;
  room_->AddBrdcstCmd(785, 0, 4);
  room_->AddBrdcstSink(785, &broadcasts, 4);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(LiveDataChnl_Broadcast(kRoomChannel, 785, 4, "b", 1), 1);
  ReplyWithPong(kProxyChannel, 789, 7);
  class OrderedSink : public RecordingSink {
   public:
    explicit OrderedSink(const RecordingBroadcastSink& b) : broadcasts_(b) {}
    void OnRecvReply(IUzoData* reply, IUzoData* request) override {
      broadcastsBefore = broadcasts_.events.size();
      RecordingSink::OnRecvReply(reply, request);
    }
    size_t broadcastsBefore = SIZE_MAX;

   private:
    const RecordingBroadcastSink& broadcasts_;
  };
  OrderedSink answered(broadcasts);
  RecordingSink silent;
  livedatachnl::AnswerStats before, now;
  ASSERT_TRUE(LiveDataChnl_GetAnswerStatsForTesting(&before));
  ASSERT_EQ(Send(proxy_, 789, 7, "ping", &answered), 1);
  ASSERT_EQ(Send(room_, 785, 3, "hello", &silent), 1);
  // The reply is queued (over TCP, once the channels' thread has read it);
  // this thread has not pumped.
  ASSERT_TRUE(vornic_test::WaitUntil([&] {
    LiveDataChnl_GetAnswerStatsForTesting(&now);
    return now.queued > before.queued;
  }));
  // A request is in flight until its answer is queued: the silent one only.
  EXPECT_EQ(LiveDataChnl_CountRequestsInFlightForTesting(kProxyChannel, 789, 7), 0u);
  EXPECT_EQ(LiveDataChnl_CountRequestsInFlightForTesting(kRoomChannel, 785, 3), 1u);
  ASSERT_TRUE(Win32AdvanceClockForTesting(kRequestTimeoutMs));
  // Both time-out timers are due; the timers run first, as a queue gives
  // them out when it holds no posted message.
  MSG msg;
  while (PeekMessageW(&msg, 0, WM_TIMER, WM_TIMER, PM_REMOVE)) DispatchMessageW(&msg);
  EXPECT_TRUE(answered.events.empty()) << "its time-out came second to the queued reply";
  ASSERT_EQ(silent.events.size(), 1u);
  EXPECT_FALSE(silent.events[0].reply);
  EXPECT_EQ(LiveDataChnl_CountRequestsInFlightForTesting(kRoomChannel, 785, 3), 0u);

  PumpAll();
  ASSERT_EQ(answered.events.size(), 1u);
  EXPECT_TRUE(answered.events[0].reply);
  EXPECT_EQ(answered.events[0].text, "pong:ping");
  EXPECT_EQ(answered.broadcastsBefore, 0u) << "the reply overtakes the broadcasts that wait";
  AdvanceAndPump(kRequestTimeoutMs * 2);
  EXPECT_EQ(answered.events.size(), 1u);
  EXPECT_EQ(silent.events.size(), 1u);
  EXPECT_EQ(broadcasts.events.size(), 100u);
  room_->RemoveBrdcstSink(785, &broadcasts);
}

// A reply that arrives while the requesting thread's queue holds as many
// posted messages as it takes, so the message that would run it cannot be
// posted: the reply is still the request's one answer, once the queue has
// room, with the next delivery that posts (a broadcast), or at the latest
// when the request's time-out timer falls due.
TEST_P(ChannelBehaviour, AReplyArrivingWhileTheThreadsQueueIsFullIsStillItsOneAnswer) {
  ReplyWithPong(kProxyChannel, 789, 7);
  Connect(room_, kRoomChannel);  // so that a broadcast has a connection to reach
  RecordingBroadcastSink broadcasts;
  room_->AddBrdcstCmd(785, 0, 4);
  room_->AddBrdcstSink(785, &broadcasts, 4);
  struct Case {
    const char* name;
    bool broadcastAfter;  // a broadcast arrives once the queue has room
  };
  for (const Case& c : {Case{"nothing else arrives", false}, Case{"a broadcast arrives", true}}) {
    SCOPED_TRACE(c.name);
    size_t posted = 0;
    while (PostMessageW(0, WM_USER + 1, 0, 0)) ++posted;
    ASSERT_GT(posted, 0u);
    livedatachnl::AnswerStats before, now;
    ASSERT_TRUE(LiveDataChnl_GetAnswerStatsForTesting(&before));
    RecordingSink sink;
    ASSERT_EQ(Send(proxy_, 789, 7, "ping", &sink), 1);
    ASSERT_TRUE(vornic_test::WaitUntil([&] {
      LiveDataChnl_GetAnswerStatsForTesting(&now);
      return now.queued > before.queued;
    }));
    PumpAll();  // the queue's posted messages
    const size_t heard = broadcasts.events.size();
    if (c.broadcastAfter) {
      live_.Broadcast(kRoomChannel, 785, 4, Wire("after"));
      ASSERT_TRUE(PumpUntil([&] { return !sink.events.empty(); })) << "before its time-out";
    }
    AdvanceAndPump(kRequestTimeoutMs);
    ASSERT_EQ(sink.events.size(), 1u);
    EXPECT_TRUE(sink.events[0].reply);
    EXPECT_EQ(sink.events[0].text, "pong:ping");
    AdvanceAndPump(kRequestTimeoutMs * 2);
    EXPECT_EQ(sink.events.size(), 1u);
    EXPECT_EQ(broadcasts.events.size() - heard, c.broadcastAfter ? 1u : 0u);
  }
  room_->RemoveBrdcstSink(785, &broadcasts);
}

INSTANTIATE_TEST_SUITE_P(Transports, ChannelBehaviour, ::testing::Values(Transport::kInProcess, Transport::kTcp),
                         vornic_test::TransportName);

// ---- in-process only ------------------------------------------------------

class InProcessChannel : public ChannelFixture, public ::testing::Test {
 protected:
  void SetUp() override { SetUpChannels(Transport::kInProcess); }
  void TearDown() override { TearDownChannels(); }
};

TEST_F(InProcessChannel, ResponderRefusalMakesSendReturnZeroAndNothingFollows) {
  server().Handle(kRoomChannel, 785, 2, [](const Request&) { return Answer::Refuse(); });
  RecordingSink sink;
  EXPECT_EQ(Send(room_, 785, 2, "leave", &sink), 0);
  AdvanceAndPump(kRequestTimeoutMs * 2);
  EXPECT_TRUE(sink.events.empty());
  EXPECT_EQ(sink.AdapterReferencesHeldByOthers(), 0u);
}

TEST_F(InProcessChannel, DelayedReplyComesAfterItsDelayOnTheVirtualClockUnlessTheTimeOutIsFirst) {
  server().Handle(kRoomChannel, 785, 1, [](const Request&) { return Answer::DelayedReply(1000, Wire("late")); });
  server().Handle(kRoomChannel, 785, 3,
                 [](const Request&) { return Answer::DelayedReply(kRequestTimeoutMs, Wire("too late")); });
  RecordingSink early, tooLate;
  ASSERT_EQ(Send(room_, 785, 1, "a", &early), 1);
  ASSERT_EQ(Send(room_, 785, 3, "b", &tooLate), 1);
  AdvanceAndPump(999);
  EXPECT_TRUE(early.events.empty());
  AdvanceAndPump(1);
  ASSERT_EQ(early.events.size(), 1u);
  EXPECT_EQ(early.events[0].text, "late");
  AdvanceAndPump(kRequestTimeoutMs);
  ASSERT_EQ(tooLate.events.size(), 1u);
  EXPECT_FALSE(tooLate.events[0].reply);
  AdvanceAndPump(kRequestTimeoutMs);
  EXPECT_EQ(early.events.size(), 1u);
  EXPECT_EQ(tooLate.events.size(), 1u);
}

TEST_F(InProcessChannel, RequestOfAThreadThatEndedIsDroppedAndReleasesItsAdapter) {
  RecordingSink sink;  // lives on, its thread does not
  std::thread([&] { ASSERT_EQ(Send(room_, 785, 3, "hello", &sink), 1); }).join();
  EXPECT_EQ(sink.AdapterReferencesHeldByOthers(), 1u);
  FreeAllManager();  // ends every request: this one has nowhere to go
  EXPECT_EQ(sink.AdapterReferencesHeldByOthers(), 0u);
  EXPECT_TRUE(sink.events.empty());
}

TEST_F(InProcessChannel, FreeAllManagerEndsRequestsInTimeOutsAndForgetsSinks) {
  RecordingSink sink;
  RecordingBroadcastSink broadcasts;
  room_->AddBrdcstCmd(785, 0, 4);
  room_->AddBrdcstSink(785, &broadcasts, 4);
  ASSERT_EQ(Send(room_, 785, 3, "hello", &sink), 1);
  FreeAllManager();
  EXPECT_EQ(LiveDataChnl_Broadcast(kRoomChannel, 785, 4, "x", 1), 0);
  PumpAll();
  ASSERT_EQ(sink.events.size(), 1u);
  EXPECT_FALSE(sink.events[0].reply);
  EXPECT_TRUE(broadcasts.events.empty());
  EXPECT_EQ(GetRoomDataChnl(1, 1), room_) << "channel objects outlive a reset";
}

// A reply waiting in the inbox is the request's answer: ending the requests
// in flight (a reset, the responder replaced) queues no time-out behind it.
TEST_F(InProcessChannel, AReplyWaitingInTheInboxIsTheOnlyAnswerQueuedWhenRequestsAreEnded) {
  struct Case {
    const char* name;
    std::function<void()> end;
  };
  const Case cases[] = {
      {"managers freed", [] { FreeAllManager(); }},
      {"responder replaced", [this] {
         LiveDataChnl_SetResponder(nullptr);
         LiveDataChnl_SetResponder(&server());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReplyWithPong(kRoomChannel, 785, 3);
    livedatachnl::AnswerStats before, after;
    ASSERT_TRUE(LiveDataChnl_GetAnswerStatsForTesting(&before));
    RecordingSink sink;
    ASSERT_EQ(Send(room_, 785, 3, "hello", &sink), 1);
    c.end();
    ASSERT_TRUE(LiveDataChnl_GetAnswerStatsForTesting(&after));
    EXPECT_EQ(after.queued - before.queued, 1u);
    EXPECT_EQ(after.dropped, before.dropped) << "the responder answers once; it has no copies";
    AdvanceAndPump(kRequestTimeoutMs * 2);
    ASSERT_EQ(sink.events.size(), 1u);
    EXPECT_TRUE(sink.events[0].reply);
  }
}

// A broadcast sink whose every call costs a millisecond of the virtual
// clock, as a host that draws what it hears.
class CostlyBroadcastSink : public INetBrdcstSink {
 public:
  void OnBroadcast(uint32_t, uint16_t, IUzoData*) override {
    ++calls;
    Win32AdvanceClockForTesting(1);
  }
  size_t calls = 0;
};

// More broadcasts than the inbox holds, then a reply and a time-out behind
// them: the broadcasts beyond the bound are dropped and counted, the reply
// and the time-out never are and run first; the broadcasts follow in
// batches bounded by the queue's clock, batch by batch from the drain
// timer; the count is logged once a second of the queue's clock at most.
TEST_F(InProcessChannel, AFullInboxDropsBroadcastsNeverAnswersAndRunsTheAnswersFirst) {
  using livedatachnl::kInboxBroadcastLimit;
  using livedatachnl::kWakeBudgetMs;
  vornic_test::BaseLogCapture log;
  auto dropLines = [&] {
    std::vector<std::string> out;
    for (const auto& r : log.records()) {
      if (r.text.find("broadcasts dropped") != std::string::npos) out.push_back(r.text);
    }
    return out;
  };
  CostlyBroadcastSink broadcasts;
  room_->AddBrdcstCmd(785, 0, 4);
  room_->AddBrdcstSink(785, &broadcasts, 4);  // the thread's inbox is there from now on
  livedatachnl::InboxStats before;
  ASSERT_TRUE(LiveDataChnl_GetInboxStatsForTesting(&before));
  ReplyWithPong(kProxyChannel, 789, 7);
  const size_t extra = 100;
  size_t queued = 0;
  for (size_t i = 0; i < kInboxBroadcastLimit + extra; ++i) {
    queued += static_cast<size_t>(LiveDataChnl_Broadcast(kRoomChannel, 785, 4, "b", 1));
  }
  EXPECT_EQ(queued, kInboxBroadcastLimit);
  RecordingSink answered, silent;
  ASSERT_EQ(Send(proxy_, 789, 7, "ping", &answered), 1);
  ASSERT_EQ(Send(room_, 785, 3, "hello", &silent), 1);
  live_.DropConnection();  // the silent request ends in a time-out, queued now

  // One queue message: both answers, then the broadcasts its time allows.
  EXPECT_EQ(PumpAll(), 1) << "one queue message";
  ASSERT_EQ(answered.events.size(), 1u);
  EXPECT_EQ(answered.events[0].text, "pong:ping");
  ASSERT_EQ(silent.events.size(), 1u);
  EXPECT_FALSE(silent.events[0].reply);
  EXPECT_EQ(broadcasts.calls, kWakeBudgetMs);
  size_t turns = 0;
  while (broadcasts.calls < kInboxBroadcastLimit) {
    ASSERT_LT(++turns, kInboxBroadcastLimit) << "the drain timer ran out";
    const size_t got = broadcasts.calls;
    AdvanceAndPump(USER_TIMER_MINIMUM);
    EXPECT_EQ(broadcasts.calls - got, std::min<size_t>(kWakeBudgetMs, kInboxBroadcastLimit - got));
  }
  AdvanceAndPump(USER_TIMER_MINIMUM);
  EXPECT_EQ(broadcasts.calls, kInboxBroadcastLimit);
  EXPECT_EQ(answered.events.size() + silent.events.size(), 2u);
  livedatachnl::InboxStats after;
  ASSERT_TRUE(LiveDataChnl_GetInboxStatsForTesting(&after));
  EXPECT_EQ(after.mostBroadcasts, kInboxBroadcastLimit);
  EXPECT_EQ(after.dropped - before.dropped, extra);

  // The count, once its second has passed; later drops wait for the next.
  ASSERT_EQ(dropLines().size(), 1u) << "the batches took more than a second of the clock";
  EXPECT_EQ(dropLines()[0].rfind("100 broadcasts dropped: the inbox of thread ", 0), 0u) << dropLines()[0];
  room_->RemoveBrdcstSink(785, &broadcasts);
  RecordingBroadcastSink cheap;
  room_->AddBrdcstSink(785, &cheap, 4);
  AdvanceAndPump(1000);
  for (size_t i = 0; i < kInboxBroadcastLimit + 7; ++i) LiveDataChnl_Broadcast(kRoomChannel, 785, 4, "b", 1);
  PumpAll();
  AdvanceAndPump(999);
  EXPECT_EQ(dropLines().size(), 1u);
  AdvanceAndPump(1);
  ASSERT_EQ(dropLines().size(), 2u);
  EXPECT_EQ(dropLines()[1].rfind("7 broadcasts dropped", 0), 0u) << dropLines()[1];
  room_->RemoveBrdcstSink(785, &cheap);
  AdvanceAndPump(1000);
}

// More answers than one batch takes (the clock standing still): the rest
// come with the next posted wake, never after the drain timer.
TEST_F(InProcessChannel, AnswersBeyondOneBatchComeWithTheNextWakeNotTheDrainTimer) {
  using livedatachnl::kDeliveriesPerWake;
  ReplyWithPong(kRoomChannel, 785, 3);
  const size_t requests = kDeliveriesPerWake + 10;
  std::vector<std::unique_ptr<RecordingSink>> sinks;
  for (size_t i = 0; i < requests; ++i) {
    sinks.push_back(std::make_unique<RecordingSink>());
    ASSERT_EQ(Send(room_, 785, 3, "hello", sinks.back().get()), 1);
  }
  EXPECT_EQ(PumpAll(), 2) << "two wake messages, no timer";
  for (const auto& sink : sinks) {
    ASSERT_EQ(sink->events.size(), 1u);
    EXPECT_TRUE(sink->events[0].reply);
  }
}

// Broadcasts that arrive as fast as they are taken (each one in while the
// one before runs, so a wake is always posted): the run gets one batch's
// worth, then the drain timer paces it, and a timer of the thread that fell
// due meanwhile runs without waiting for the whole stream.
TEST_F(InProcessChannel, BroadcastsArrivingAsFastAsTakenLeaveTheThreadsTimersTheirTurn) {
  using livedatachnl::kDeliveriesPerWake;
  struct EchoSink : INetBrdcstSink {
    void OnBroadcast(uint32_t, uint16_t, IUzoData*) override {
      if (++calls < 3 * kDeliveriesPerWake) LiveDataChnl_Broadcast(kRoomChannel, 785, 4, "b", 1);
    }
    size_t calls = 0;
  };
  static EchoSink* echo = nullptr;
  static size_t callsWhenTimerRan = 0;
  EchoSink sink;
  echo = &sink;
  callsWhenTimerRan = SIZE_MAX;
  room_->AddBrdcstCmd(785, 0, 4);
  room_->AddBrdcstSink(785, &sink, 4);
  const UINT_PTR timer = SetTimer(0, 0, USER_TIMER_MINIMUM, [](HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(0, id);
    callsWhenTimerRan = echo->calls;
  });
  ASSERT_NE(timer, 0u);
  ASSERT_TRUE(Win32AdvanceClockForTesting(USER_TIMER_MINIMUM));  // the timer is due
  ASSERT_EQ(LiveDataChnl_Broadcast(kRoomChannel, 785, 4, "b", 1), 1);
  PumpAll();
  EXPECT_LE(callsWhenTimerRan, kDeliveriesPerWake) << "the timer waited behind the stream";
  for (size_t turns = 0; sink.calls < 3 * kDeliveriesPerWake; ++turns) {
    ASSERT_LT(turns, 10u) << "the drain timer ran out";
    AdvanceAndPump(USER_TIMER_MINIMUM);
  }
  room_->RemoveBrdcstSink(785, &sink);
  AdvanceAndPump(USER_TIMER_MINIMUM);
}

// Counts the broadcasts it is handed, with their sizes.
class SizeSink : public INetBrdcstSink {
 public:
  void OnBroadcast(uint32_t, uint16_t, IUzoData* data) override {
    IUzoBuffer* buffer = nullptr;
    ASSERT_EQ(data->GetBuffer(DataChnl::kKeyBody, &buffer), UZO_OK);
    sizes.push_back(buffer->GetSize());
    buffer->Release();
  }
  std::vector<size_t> sizes;
};

int BroadcastOf(size_t size) {
  const std::string body(size, 'b');
  return LiveDataChnl_Broadcast(kRoomChannel, 785, 4, body.data(), static_cast<uint32_t>(body.size()));
}

// Bodies at the byte bound, far below the count's: a full inbox refuses even
// one byte more, and takes as much again once its bodies were handed on,
// each whole in one call, round after round.
TEST_F(InProcessChannel, TheByteBoundFreesAsBodiesAreHandedOnWholeRoundAfterRound) {
  using livedatachnl::kInboxBroadcastBytes;
  static_assert(kInboxBroadcastBytes % kMaxFrameBody == 0, "whole bodies fill the inbox");
  const size_t fit = kInboxBroadcastBytes / kMaxFrameBody;
  ASSERT_LT(fit, livedatachnl::kInboxBroadcastLimit);
  ASSERT_LE(fit, livedatachnl::kDeliveriesPerWake);
  SizeSink sink;
  room_->AddBrdcstCmd(785, 0, 4);
  room_->AddBrdcstSink(785, &sink, 4);  // the thread's inbox is there from now on
  livedatachnl::InboxStats before;
  ASSERT_TRUE(LiveDataChnl_GetInboxStatsForTesting(&before));
  for (size_t round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    for (size_t i = 0; i < fit; ++i) EXPECT_EQ(BroadcastOf(kMaxFrameBody), 1);
    EXPECT_EQ(BroadcastOf(1), 0);
    PumpAll();
    EXPECT_EQ(sink.sizes, std::vector<size_t>(round * fit, kMaxFrameBody));
  }
  livedatachnl::InboxStats after;
  ASSERT_TRUE(LiveDataChnl_GetInboxStatsForTesting(&after));
  EXPECT_EQ(after.dropped - before.dropped, 3u);
  room_->RemoveBrdcstSink(785, &sink);
  AdvanceAndPump(1000);  // the drops are reported here, not in a later test
}

// ---- TCP only ---------------------------------------------------------------

class TcpChannel : public ChannelFixture, public ::testing::Test {
 protected:
  void SetUp() override { SetUpChannels(Transport::kTcp); }
  void TearDown() override { TearDownChannels(); }
};

TEST_F(TcpChannel, ServerRefusalEndsTheRequestInAnImmediateTimeOut) {
  server().Handle(kRoomChannel, 785, 2, [](const Request&) { return Answer::Refuse(); });
  RecordingSink sink;
  ASSERT_EQ(Send(room_, 785, 2, "leave", &sink), 1) << "the server's answer comes after Send returned";
  ASSERT_TRUE(PumpUntil([&] { return !sink.events.empty(); }));
  EXPECT_FALSE(sink.events[0].reply);
}

// A channel without a usable server takes the request and ends it in a
// time-out at once, as it does when no server can be reached: a model hears
// the answer it handles, never silence.
TEST_F(TcpChannel, ChannelWithoutAUsableServerTimesTheRequestOutAtOnce) {
  struct Case {
    const char* name;
    uint8_t channel;
    std::function<void()> setUp;
  };
  const auto proxyVariable = [](const char16_t* value) {
    return [value] { SetEnvironmentVariableW(u"VORNIC_PROXY_SERVER", value); };
  };
  const Case cases[] = {
      {"proxy address unset", kProxyChannel, proxyVariable(nullptr)},
      {"proxy address empty", kProxyChannel, proxyVariable(u"")},
      {"proxy address malformed", kProxyChannel, proxyVariable(u"nonsense")},
      {"proxy address without a port", kProxyChannel, proxyVariable(u"127.0.0.1")},
      {"room list never set", kRoomChannel, [] {}},
      {"room list without a usable entry", kRoomChannel,
       [] { SetRoomServers({{u"300.0.0.1", 80}, {u"127.0.0.1", 0}}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreeAllManager();  // drops the room list, closes the connections
    c.setUp();
    vornic_test::BaseLogCapture log;
    RecordingSink sink;
    ASSERT_EQ(Send(c.channel == kRoomChannel ? room_ : proxy_, 785, 3, "hello", &sink), 1);
    ASSERT_TRUE(PumpUntil([&] { return !sink.events.empty(); })) << "no time passes on the virtual clock";
    AdvanceAndPump(kRequestTimeoutMs * 2);
    ASSERT_EQ(sink.events.size(), 1u);
    EXPECT_FALSE(sink.events[0].reply);
    EXPECT_EQ(sink.events[0].command, 785);
    EXPECT_EQ(sink.events[0].subCommand, 3);
    EXPECT_FALSE(sink.events[0].insideCall);
    std::vector<std::string> failures;
    for (const auto& r : log.records()) {
      if (r.level == uzo::kLogLevelFailure && r.function == "LiveDataChnl") failures.push_back(r.text);
    }
    EXPECT_EQ(failures, std::vector<std::string>{"Channel " + std::to_string(c.channel) + " has no usable server."});
  }
}

TEST_F(TcpChannel, UnreachableServerIsSkippedForTheNextInTheList) {
  ReplyWithPong(kRoomChannel, 785, 1);
  SetRoomServers({{u"127.0.0.1", ClosedPort()}, {u"127.0.0.1", live_.tcpPort()}});
  RecordingSink sink;
  ASSERT_EQ(Send(room_, 785, 1, "enter", &sink), 1);
  ASSERT_TRUE(PumpUntil([&] { return !sink.events.empty(); }));
  EXPECT_TRUE(sink.events[0].reply);
}

// The failure is also logged, above the level of routine progress.
TEST_F(TcpChannel, NoReachableServerTimesTheRequestOutAtOnce) {
  vornic_test::BaseLogCapture log;
  const uint16_t closed = ClosedPort();
  SetRoomServers({{u"127.0.0.1", closed}});
  RecordingSink sink;
  ASSERT_EQ(Send(room_, 785, 1, "enter", &sink), 1);
  ASSERT_TRUE(PumpUntil([&] { return !sink.events.empty(); }));
  EXPECT_FALSE(sink.events[0].reply);
  // Written on the channel's thread before the time-out was queued to this one.
  std::vector<std::string> failures;
  for (const auto& r : log.records()) {
    if (r.level == uzo::kLogLevelFailure && r.function == "LiveDataChnl") failures.push_back(r.text);
  }
  EXPECT_EQ(failures, (std::vector<std::string>{"Connection to 127.0.0.1:" + std::to_string(closed) +
                                                     " failed.",
                                                 "No server of channel 0 could be reached."}));
  EXPECT_GT(uzo::kLogLevelFailure, uzo::kLogLevelPoint);
}

// A server that repeats its answer while the host does not pump its queue
// (a game on a loading screen): the first reply or refusal ends the request
// on the channels' thread, every later copy is dropped and counted there and
// nothing is queued for it, so the host hears one answer and the process does
// not hold a copy's body.
TEST_F(TcpChannel, RepeatedAnswersEndTheRequestOnceAndTheCopiesAreDroppedUnqueued) {
  using livedatachnl::FrameKind;
  constexpr int kCopies = 64;
  struct Case {
    const char* name;
    FrameKind first, copies;
  };
  const Case cases[] = {
      {"a reply repeated", FrameKind::kReply, FrameKind::kReply},
      {"a refusal repeated", FrameKind::kRefused, FrameKind::kRefused},
      {"a reply followed by refusals", FrameKind::kReply, FrameKind::kRefused},
      {"a refusal followed by replies", FrameKind::kRefused, FrameKind::kReply},
  };
  constexpr size_t kText = 64 * 1024;
  const std::string body = Wire(std::string(kText, 'r'));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vornic_test::RawServer server;
    SetRoomServers({{u"127.0.0.1", server.port()}});
    RecordingSink sink;
    ASSERT_EQ(Send(room_, 785, 3, "hello", &sink), 1);
    ASSERT_TRUE(server.Accept());
    livedatachnl::Frame request;
    ASSERT_TRUE(server.ReadFrame(&request));
    livedatachnl::AnswerStats before, now;
    ASSERT_TRUE(LiveDataChnl_GetAnswerStatsForTesting(&before));

    for (int i = 0; i < kCopies; ++i) {
      livedatachnl::Frame answer = request;
      answer.kind = i == 0 ? c.first : c.copies;
      answer.body = answer.kind == FrameKind::kReply ? body : std::string();
      std::string bytes;
      ASSERT_TRUE(livedatachnl::EncodeFrame(answer, &bytes));
      ASSERT_TRUE(server.Write(bytes));
    }
    // The channels' thread has taken every copy; this thread has not pumped.
    ASSERT_TRUE(vornic_test::WaitUntil([&] {
      LiveDataChnl_GetAnswerStatsForTesting(&now);
      return (now.queued - before.queued) + (now.dropped - before.dropped) >= kCopies;
    }));
    EXPECT_EQ(now.queued - before.queued, 1u) << "one answer queued, not one per copy";
    EXPECT_EQ(now.dropped - before.dropped, static_cast<uint64_t>(kCopies - 1));

    ASSERT_TRUE(PumpUntil([&] { return !sink.events.empty(); }));
    AdvanceAndPump(kRequestTimeoutMs * 2);
    ASSERT_EQ(sink.events.size(), 1u);
    EXPECT_EQ(sink.events[0].reply, c.first == FrameKind::kReply);
    if (sink.events[0].reply) {
      EXPECT_EQ(sink.events[0].text.size(), kText);
    }
  }
}

std::string RawHeader(std::vector<uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

// Whatever the server sends that a client must not accept closes the
// connection: what was pending times out at once, nothing crashes, and the
// next request opens a new connection.
TEST_F(TcpChannel, MalformedFrameClosesTheConnectionAndPendingRequestsTimeOut) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string request;
  livedatachnl::Frame f;
  f.kind = livedatachnl::FrameKind::kRequest;
  f.channel = kRoomChannel;
  f.command = 785;
  f.subCommand = 3;
  livedatachnl::EncodeFrame(f, &request);
  std::string otherChannel;
  f.kind = livedatachnl::FrameKind::kBroadcast;
  f.channel = kProxyChannel;
  livedatachnl::EncodeFrame(f, &otherChannel);
  const Case cases[] = {
      {"length near 4 GiB, nothing allocated",
       RawHeader({0xFF, 0xFF, 0xFF, 0xF0, 2, 0, 0x03, 0x11, 3, 0, 0, 0, 0, 1})},
      {"length just over the cap", RawHeader({0x00, 0x10, 0x00, 0x0B, 2, 0, 0x03, 0x11, 3, 0, 0, 0, 0, 1})},
      {"unknown kind", RawHeader({0x00, 0x00, 0x00, 0x0A, 9, 0, 0x03, 0x11, 3, 0, 0, 0, 0, 1})},
      {"a request sent to the client", request},
      {"a frame of the other channel", otherChannel},
  };
  ReplyWithPong(kRoomChannel, 785, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSink pending;
    size_t seen = server().Requests().size();
    ASSERT_EQ(Send(room_, 785, 3, "hello", &pending), 1);
    ASSERT_TRUE(ServerSaw(seen + 1));
    live_.tcpServer()->SendRaw(c.bytes);
    ASSERT_TRUE(PumpUntil([&] { return !pending.events.empty(); }));
    EXPECT_FALSE(pending.events[0].reply);

    RecordingSink next;
    ASSERT_EQ(Send(room_, 785, 1, "enter", &next), 1);
    ASSERT_TRUE(PumpUntil([&] { return !next.events.empty(); }));
    EXPECT_TRUE(next.events[0].reply);
  }
}

}  // namespace
