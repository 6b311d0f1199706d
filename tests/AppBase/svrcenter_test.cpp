/*
 * Exercises the service center, which routes each request to a provider registered in this
 * process. A request marked for IPC is instead framed onto a channel, and its answer is read from
 * a shared reply block. The fixture supplies a fake channel and captured logs. These record sinks,
 * sends, block contents and block updates, and Inject hands a framed command back to the center
 * the way a peer process would. When the center takes a local request, it deletes it later through
 * a message posted to its window, so tests pump or destroy that window to see the deletion.
 */
#include "AppBase/SvrCenter.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AppBase/GameRoomTypes.h"
#include "support/center_test_util.h"

namespace {

using vornic_test::Be32;
using vornic_test::Frame;
using vornic_test::Pump;
using Strings = std::vector<std::string>;

// Name of the shared block that the center requests at start and uses for answers in both
// directions.
const std::u16string kReply = u"IPCMVCSvrShare";
// 0x100000 bytes, that is 1 MiB. Tests that add the block use this size unless a case needs a
// smaller one.
constexpr size_t kReplySize = 0x100000;
const std::string kLive = "IGameRecord_SupportGameLive";  // one 32-bit value, marked
const std::string kEnter = "IEnterRoomControl_EnterRoomReq";  // no fields, marked

// Converts the center's wide strings to UTF-8 so they compare with the test's std::string values.
std::string Utf8(const CUzoStringW& s) { return win32::ToUtf8(s.GetString()); }
std::string Zeros(size_t n) { return std::string(n, '\0'); }
// A block's bytes: the given ones, then zeros.
std::string BlockOf(const std::string& bytes, size_t size = kReplySize) { return bytes + Zeros(size - bytes.size()); }

// A local-only request that counts its destructions and carries an answer.
struct CountedReq : TSVRBASE {
  // The default type name is used by no real type, so only a provider registered for it answers. A
  // nonzero ipc marks the request for the channel even though it has no stream form.
  explicit CountedReq(int* destroyed, const char16_t* type = u"Test_CountedReq", int ipc = 0)
      : TSVRBASE(type, ipc), destroyed(destroyed) {}
  // Counting through a pointer lets a test see a deletion the center performs after the caller has
  // let go of the object.
  ~CountedReq() override { ++*destroyed; }
  int* destroyed;
  uint32_t answer = 0;
};

class Provider : public ISvrHandler {
 public:
  // Records each request's type and, if an answer function is set, lets the test write an answer
  // into the request before the call returns.
  void OnReqService(TSVRBASE* req) override {
    seen.push_back(Utf8(req->strMsgType));
    if (answer) answer(req);
  }
  Strings seen;
  std::function<void(TSVRBASE*)> answer;
};

// Doubles the value of an IGameRecord_SupportGameLive request.
void Double(TSVRBASE* req) { static_cast<IGameRecord_SupportGameLive*>(req)->nValue *= 2; }

class SvrCenterTest : public vornic_test::CenterTest {
 protected:
  // The fixture's SetUp already makes the center log, so clearing afterwards leaves each test with
  // only its own log lines.
  void SetUp() override {
    CenterTest::SetUp();
    center = GetSvrCenter();
    logs.Clear();
  }

  // True when the name has a local provider (asked without logs or posts).
  bool Provided(const char16_t* type) {
    int destroyed = 0;
    CountedReq probe(&destroyed, type);
    // A nonzero result means a provider took the probe. The probe lives on the stack and is never
    // handed over.
    return center->ReqLocalSvr(&probe, FALSE) != FALSE;
  }

  CSvrCenter* center = nullptr;
};

TEST_F(SvrCenterTest, CenterListsItselfOnceAndAsksForTheReplyBlock) {
  EXPECT_EQ(GetSvrCenter(), center);
  int listed = 0;
  // Counts every appearance of the center among the channel's sinks, so a second registration
  // would show as 2.
  for (IIPCDataSink* sink : chnl.sinks) listed += sink == static_cast<IIPCDataSink*>(center);
  EXPECT_EQ(listed, 1);
  // Exactly one block request is made while the center is set up.
  ASSERT_EQ(chnl.newShareMemCalls.size(), 1u);
  EXPECT_EQ(chnl.newShareMemCalls[0].name, kReply);
  EXPECT_EQ(chnl.newShareMemCalls[0].size, 0x100000u);
  EXPECT_EQ(chnl.newShareMemCalls[0].sink, static_cast<IShareMemSink*>(center));
}

TEST_F(SvrCenterTest, FirstProviderOfANameHoldsIt) {
  Provider second;
  auto first = std::make_unique<Provider>();
  first->RegService(u"Test_Shared");
  second.RegService(u"Test_Shared");
  // The second registration is refused and logged once, and the log names the function.
  EXPECT_EQ(logs.Texts(), (Strings{"服务已经注册: Test_Shared."}));
  EXPECT_EQ(logs.Functions(), (Strings{"CSvrCenter::RegService"}));
  EXPECT_EQ(logs.DebugLines().front(), "[IPC] 注册服务： Test_Shared");

  ASSERT_TRUE(Provided(u"Test_Shared"));
  EXPECT_EQ(first->seen, (Strings{"Test_Shared"}));
  EXPECT_TRUE(second.seen.empty());
  // Destroying the holder frees the name. The name then stays unprovided, because the refused
  // provider was never recorded.
  first.reset();
  EXPECT_FALSE(Provided(u"Test_Shared")) << "the refused provider does not step in";
}

TEST_F(SvrCenterTest, UnregisteringWithoutANameRemovesOnlyThatProvidersNames) {
  Provider p, q;
  p.RegService(u"Test_A");
  p.RegService(u"Test_B");
  q.RegService(u"Test_C");
  // With no argument, UnRegService drops all of p's names and leaves q's name in place.
  p.UnRegService();
  EXPECT_FALSE(Provided(u"Test_A"));
  EXPECT_FALSE(Provided(u"Test_B"));
  EXPECT_TRUE(Provided(u"Test_C"));
  center->UnRegService(u"Test_C", &p);  // by name: whoever holds it
  EXPECT_FALSE(Provided(u"Test_C"));
}

TEST_F(SvrCenterTest, LocalAnswerIsReadableUntilTheWindowDeletesIt) {
  Provider p;
  p.RegService(u"Test_CountedReq");
  p.answer = [](TSVRBASE* req) { static_cast<CountedReq*>(req)->answer = 5; };
  int destroyed = 0;
  auto* req = new CountedReq(&destroyed);
  BOOL taken = FALSE;
  // Served locally: the provider answers at once, and taken tells the caller that the center now
  // owns the request.
  EXPECT_TRUE(center->ReqService(req, &taken));
  EXPECT_TRUE(taken);
  EXPECT_EQ(p.seen.size(), 1u);
  EXPECT_EQ(req->answer, 5u);
  // The deletion is posted to the message window, so the answer stays readable until the queue is
  // pumped.
  EXPECT_EQ(destroyed, 0);
  Pump();
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(logs.Texts(), (Strings{"请求本地服务成功: Test_CountedReq."}));
  EXPECT_EQ(logs.Functions(), (Strings{"CSvrCenter::ReqService"}));
  EXPECT_TRUE(chnl.sent.empty());
}

TEST_F(SvrCenterTest, TakenRequestIsDeletedWhenTheWindowGoesAwayBeforeDeletingIt) {
  // A host that stops pumping and ends its thread: the 0x405 is never
  // processed, and the request goes with the window.
  Provider p;
  p.RegService(u"Test_CountedReq");
  int destroyed = 0;
  BOOL taken = FALSE;
  EXPECT_TRUE(center->ReqService(new CountedReq(&destroyed), &taken));
  ASSERT_TRUE(taken);
  // Destroying the window while the deletion is still queued deletes the request along with the
  // window.
  ASSERT_TRUE(DestroyWindow(GetMsgWnd()->GetHwnd()));
  EXPECT_EQ(destroyed, 1);
  std::thread([&] {
    // The window is made anew on this thread, which ends without pumping.
    EXPECT_TRUE(center->ReqService(new CountedReq(&destroyed), &taken));
    EXPECT_TRUE(taken);
  }).join();
  // The second request was taken on a thread that never pumped. It was deleted when that thread's
  // window went away as the thread ended.
  EXPECT_EQ(destroyed, 2);
  EXPECT_EQ(p.seen.size(), 2u);
}

TEST_F(SvrCenterTest, MarkedRequestWithLocalProviderStaysLocal) {
  Provider p;
  p.RegService(IGameRecord_SupportGameLive::GetMsgType());
  BOOL taken = FALSE;
  // Heap-allocated because the center deletes any request it reports as taken.
  EXPECT_TRUE(center->ReqService(new IGameRecord_SupportGameLive, &taken));
  EXPECT_TRUE(taken);
  // No send: a local provider wins even over the IPC mark.
  EXPECT_TRUE(chnl.sent.empty());
}

TEST_F(SvrCenterTest, RequestIsLeftToTheCallerWhenItsDeletionCannotBePosted) {
  Provider p;
  p.RegService(u"Test_CountedReq");
  int posted = 0;
  while (GetMsgWnd()->PostMsg(WM_USER + 99, 0, 0) && posted < 100000) ++posted;
  ASSERT_LT(posted, 100000) << "the queue never filled";
  int destroyed = 0;
  auto* req = new CountedReq(&destroyed);
  // Starting at TRUE shows that the center sets it back to FALSE when it cannot post the deletion.
  BOOL taken = TRUE;
  EXPECT_TRUE(center->ReqService(req, &taken));
  EXPECT_FALSE(taken);
  Pump();
  EXPECT_EQ(destroyed, 0);
  // The center kept no claim on the request, so the test must delete it.
  delete req;
}

TEST_F(SvrCenterTest, RemoteAnswerIsReadFromAClearedBlockAndTheBlockClearedAfter) {
  chnl.AddBlock(kReply, kReplySize);
  bool clearedBeforeSend = false;
  chnl.onSend = [&](WORD, const std::string&) {
    // This check runs inside the send, so it sees the block exactly as the center left it just
    // before sending.
    clearedBeforeSend = chnl.BlockBytes(kReply) == Zeros(kReplySize);
    // The peer writes its answer frame, carrying value 77, into the block while the send is still
    // in progress.
    chnl.WriteBlock(kReply, Frame(kLive, Be32(77)));  // the peer answers
  };
  // On the stack, because an answer from another process never transfers ownership.
  IGameRecord_SupportGameLive req;
  req.nValue = 3;
  BOOL taken = TRUE;
  EXPECT_TRUE(center->ReqService(&req, &taken));
  EXPECT_FALSE(taken) << "an answer from another process leaves the request with the caller";
  EXPECT_EQ(req.nValue, 77u);
  ASSERT_EQ(chnl.sent.size(), 1u);
  EXPECT_EQ(chnl.sent[0].command, 11);
  // Worked frame: a 16-bit length 0x1b (27, the name's character count), then the name, then a
  // 32-bit body length of 4, then the value 3, all big-endian.
  EXPECT_EQ(chnl.sent[0].payload, std::string("\x00\x1b", 2) + kLive + std::string("\x00\x00\x00\x04\x00\x00\x00\x03", 8));
  EXPECT_TRUE(clearedBeforeSend);
  EXPECT_EQ(chnl.BlockBytes(kReply), Zeros(kReplySize));
  // The two ended updates match the clear before the send and the clear after the read. Neither
  // notifies peers, unlike the serving side.
  ASSERT_EQ(chnl.endUpdates.size(), 2u);
  EXPECT_FALSE(chnl.endUpdates[0].notify);
  EXPECT_FALSE(chnl.endUpdates[1].notify);
  EXPECT_EQ(logs.Texts(), (Strings{"IPC服务[" + kLive + "]请求完成，结果返回成功。", "请求远程服务成功: " + kLive + "."}));
  EXPECT_EQ(logs.Functions(), (Strings{"CSvrCenter::ReqIPCSvr", "CSvrCenter::ReqService"}));
  const Strings lines = logs.DebugLines();
  // Of the five debug lines, the third and fifth are not compared.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "[IPC] ----------------ReqIPCSvr--------------------[BEGIN]");
  EXPECT_EQ(lines[1], "[IPC] 序列化数据到流: " + kLive + " - 4.");
  EXPECT_EQ(lines[3], "[IPC] ------------------------------------------- [END]");
}

TEST_F(SvrCenterTest, RequestFramedHereIsServedByTheCenterAndAnsweredThroughTheBlock) {
  chnl.AddBlock(kReply, kReplySize);
  Provider peer;
  peer.answer = Double;
  // The peer process: it provides the service while it handles the command.
  chnl.onSend = [&](WORD command, const std::string& payload) {
    peer.RegService(IGameRecord_SupportGameLive::GetMsgType());
    chnl.Inject(command, payload);
    peer.UnRegService();
  };
  IGameRecord_SupportGameLive req;
  req.nValue = 21;
  EXPECT_TRUE(center->ReqService(&req));
  // 21 was doubled by the provider while serving and read back from the block as 42.
  EXPECT_EQ(req.nValue, 42u);
  EXPECT_EQ(peer.seen, (Strings{kLive}));
  EXPECT_EQ(chnl.BlockBytes(kReply), Zeros(kReplySize));
  bool announced = false;
  for (const auto& e : chnl.endUpdates) announced |= e.name == kReply && e.notify;
  EXPECT_TRUE(announced) << "the serving side tells the peers";
}

TEST_F(SvrCenterTest, LeftOverAnswerIsNeverTakenForANewRequest) {
  // An answer of the same type is still in the block; the peer writes none.
  chnl.AddBlock(kReply, kReplySize, Frame(kLive, Be32(99)));
  IGameRecord_SupportGameLive req;
  req.nValue = 3;
  EXPECT_FALSE(center->ReqService(&req));
  EXPECT_EQ(req.nValue, 3u);
  EXPECT_EQ(logs.Texts(), (Strings{"IPC服务[" + kLive + "]请求完成，返回结果错误:  - 0。", "服务请求失败：" + kLive + "."}));
}

TEST_F(SvrCenterTest, FailedRemoteRequestsAreLoggedAndLeaveTheRequestAlone) {
  struct Case {
    const char* what;
    BOOL sendResult;
    bool block;
    std::string answer;  // written by the peer during the send
    Strings texts;
  };
  const std::string failed = "服务请求失败：" + kLive + ".";
  // Two of the cases announce a body length that does not match the 4-byte value: the too-short
  // case announces 2 bytes and the longer case announces 0xFFFFFFFF. Reading fails in both.
  const std::vector<Case> cases = {
      {"channel cannot send", FALSE, true, "", {"发送IPC消息失败: " + kLive + "。", failed}},
      {"no reply block", TRUE, false, "", {"IPC服务[" + kLive + "]请求完成，但是没有返回结果。", failed}},
      {"answer of another type", TRUE, true, Frame(kEnter, ""),
       {"IPC服务[" + kLive + "]请求完成，返回结果错误: " + kEnter + " - 0。", failed}},
      {"answer too short for the type", TRUE, true, Frame(kLive, 2, Be32(9)),
       {"IPC服务[" + kLive + "]请求完成，返回结果反序列化失败。", failed}},
      {"answer longer than the block", TRUE, true, Frame(kLive, 0xFFFFFFFFu, Be32(9)),
       {"IPC服务[" + kLive + "]请求完成，返回结果反序列化失败。", failed}},
  };
  // Each case starts from reset traffic and logs, and adds the block only when the case has one.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    chnl.ResetTraffic();
    logs.Clear();
    chnl.sendResult = k.sendResult;
    if (k.block) chnl.AddBlock(kReply, kReplySize);
    // An empty answer writes nothing, so the block stays as the center cleared it.
    chnl.onSend = [&](WORD, const std::string&) { chnl.WriteBlock(kReply, k.answer); };
    IGameRecord_SupportGameLive req;
    req.nValue = 3;
    EXPECT_FALSE(center->ReqService(&req));
    // The value 3 survives every failure, so a failed read never changes the caller's fields.
    EXPECT_EQ(req.nValue, 3u);
    EXPECT_EQ(logs.Texts(), k.texts);
    // Every case makes exactly one send attempt, including the one whose send fails.
    EXPECT_EQ(chnl.sent.size(), 1u);
    if (k.block) {
      EXPECT_EQ(chnl.BlockBytes(kReply), Zeros(kReplySize)) << "cleared after the read";
    }
  }
}

TEST_F(SvrCenterTest, RequestsThatCannotGoOutNeverReachTheChannel) {
  int destroyed = 0;
  CountedReq unwritable(&destroyed, u"Test_Unwritable", 1);  // marked, but has no stream form
  // Serialization fails before any block update or send.
  EXPECT_FALSE(center->ReqService(&unwritable));
  EXPECT_EQ(logs.Texts(), (Strings{"发送IPC服务请求失败，序列化服务请求内容失败。", "服务请求失败：Test_Unwritable."}));
  EXPECT_EQ(logs.Functions(), (Strings{"CSvrCenter::ReqIPCSvr", "CSvrCenter::ReqService"}));
  logs.Clear();
  // This type is local-only, and no provider holds it in this test.
  IRecordCtrl_StartRecord localOnly;
  BOOL taken = TRUE;
  EXPECT_FALSE(center->ReqService(&localOnly, &taken));
  EXPECT_FALSE(taken);
  EXPECT_EQ(logs.Texts(), (Strings{"服务请求失败：IRecordCtrl_StartRecord."}));
  EXPECT_TRUE(chnl.sent.empty());
  EXPECT_TRUE(chnl.beginUpdates.empty());
  // The center never deletes a request it failed to serve.
  EXPECT_EQ(destroyed, 0);
}

// Requests from another process, injected as the channel hands them on.

TEST_F(SvrCenterTest, ServedRequestIsAnsweredIntoTheClearedBlockAndAnnounced) {
  Provider p;
  p.RegService(IGameRecord_SupportGameLive::GetMsgType());
  p.RegService(IEnterRoomControl_EnterRoomReq::GetMsgType());
  // Only SupportGameLive gets an answer. EnterRoomReq has no fields, so its answer frame is the
  // same as its request.
  p.answer = [](TSVRBASE* req) {
    if (req->strMsgType == CUzoStringW(IGameRecord_SupportGameLive::GetMsgType())) Double(req);
  };
  struct Case {
    std::string request, answer;
  };
  const std::vector<Case> cases = {
      {Frame(kLive, Be32(21)), Frame(kLive, Be32(42))},
      {Frame(kEnter, ""), Frame(kEnter, "")},
  };
  for (const Case& k : cases) {
    chnl.ResetTraffic();
    logs.Clear();
    // 300 bytes of 0xEE play the part of an earlier answer. The expected block shows that the
    // whole block is zeroed before the new answer is written.
    chnl.AddBlock(kReply, kReplySize, std::string(300, '\xEE'));  // leftovers
    chnl.Inject(11, k.request);
    // In the first case the block holds the frame with value 42, followed by zeros to the end.
    EXPECT_EQ(chnl.BlockBytes(kReply), BlockOf(k.answer));
    ASSERT_EQ(chnl.endUpdates.size(), 1u);
    EXPECT_TRUE(chnl.endUpdates[0].notify);
    const Strings texts = logs.Texts();
    ASSERT_EQ(texts.size(), 1u);
    // The name length sits in the frame's first two bytes. Reading only the low byte works because
    // both names are shorter than 256.
    const std::string name = k.request.substr(2, static_cast<uint8_t>(k.request[1]));
    const std::string head = "IPC服务[" + name + "]请求，写入共享内存成功，结果返回成功: ";
    EXPECT_EQ(texts[0].compare(0, head.size(), head), 0) << texts[0];
    EXPECT_EQ(texts[0].substr(texts[0].size() - 4), ".。");
    EXPECT_EQ(logs.Functions(), (Strings{"CSvrCenter::OnIPCRecv"}));
    const Strings lines = logs.DebugLines();
    ASSERT_GE(lines.size(), 1u);
    // The logged length is the body size: the frame minus 2 bytes of name length, 4 bytes of body
    // length and the name. For kLive that is 37 - 6 - 27 = 4.
    EXPECT_EQ(lines[0], "[IPC] 收到服务请求: " + name + ", 数据长度: " + std::to_string(k.answer.size() - 6 - name.size()) + ".");
  }
  EXPECT_EQ(p.seen, (Strings{kLive, kEnter}));
}

TEST_F(SvrCenterTest, ServedRequestsThatCannotBeAnsweredAreLogged) {
  Provider p;
  p.RegService(IGameRecord_SupportGameLive::GetMsgType());
  p.RegService(IRecordCtrl_StartRecord::GetMsgType());
  struct Case {
    const char* what;
    WORD command;
    std::string payload;
    size_t blockSize;  // 0: no reply block
    Strings texts;
    bool announced;  // EndUpdate with notify
    size_t answered;  // provider calls
  };
  // Be32(1) is one 4-byte body, and one + one gives an 8-byte body.
  const std::string one = Be32(1);
  // The deserialization logs print the announced size and then the type's size. 0xFFFFFFFF shows
  // as -1 because it is read as signed. The local-only type fails even with a fitting 4-byte body,
  // and the unknown name's % sequences appear literally in the log.
  const std::vector<Case> cases = {
      {"not a service command", 12, Frame(kLive, one), kReplySize, {}, false, 0},
      {"name not known here, printed as it came", 11, Frame("Nope%s%n", one), kReplySize,
       {"本进程没有提供：Nope%s%n 类型的服务."}, false, 0},
      {"no local provider", 11, Frame("IEnterRoomControl_LeaveRoomReq", one + one), kReplySize,
       {"本进程没有提供：IEnterRoomControl_LeaveRoomReq 类型的服务."}, false, 0},
      {"body shorter than announced", 11, Frame(kLive, 8, one), kReplySize,
       {"处理IPC服务失败，反序列化失败: 8 - 4！"}, false, 0},
      {"announced length above 2^31", 11, Frame(kLive, 0xFFFFFFFFu, one), kReplySize,
       {"处理IPC服务失败，反序列化失败: -1 - 4！"}, false, 0},
      {"body too short for the type, more bytes behind the frame", 11, Frame(kLive, 2, one), kReplySize,
       {"处理IPC服务失败，反序列化失败: 2 - 4！"}, false, 0},
      {"local-only type", 11, Frame("IRecordCtrl_StartRecord", one), kReplySize,
       {"处理IPC服务失败，反序列化失败: 4 - 4！"}, false, 0},
      {"no reply block", 11, Frame(kLive, one), 0, {"IPC服务[" + kLive + "]请求, 获取共享内存失败，写结果失败。"},
       true, 1},
      {"answer does not fit the block", 11, Frame(kLive, one), 16,
       {"IPC服务[" + kLive + "]请求，序列化结果失败，写入结果失败。"}, true, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    chnl.ResetTraffic();
    logs.Clear();
    p.seen.clear();
    // Filling with 0xEE shows whether the center touched the block at all.
    if (k.blockSize) chnl.AddBlock(kReply, k.blockSize, std::string(k.blockSize, '\xEE'));
    chnl.Inject(k.command, k.payload);
    EXPECT_EQ(logs.Texts(), k.texts);
    for (const std::string& f : logs.Functions()) EXPECT_EQ(f, "CSvrCenter::OnIPCRecv");
    EXPECT_EQ(p.seen.size(), k.answered);
    // An update is ended and announced only in the cases where the provider ran.
    EXPECT_EQ(chnl.endUpdates.size(), k.announced ? 1u : 0u);
    if (k.announced) {
      EXPECT_TRUE(chnl.endUpdates[0].notify);
      if (k.blockSize) {
        // A 37-byte answer frame does not fit in 16 bytes, yet the block is left fully zeroed
        // rather than holding part of the frame.
        EXPECT_EQ(chnl.BlockBytes(kReply), Zeros(k.blockSize)) << "no partial answer is left";
      }
    } else if (k.blockSize) {
      EXPECT_EQ(chnl.BlockBytes(kReply), std::string(k.blockSize, '\xEE')) << "block untouched";
    }
  }
}

TEST_F(SvrCenterTest, NullRequestOnTheWindowIsLogged) {
  // A deletion message that carries a null object is only logged.
  GetMsgWnd()->PostMsg(CSvrCenter::kMsgDeleteRequest, 0, 0);
  Pump();
  EXPECT_EQ(logs.Texts(), (Strings{"异步销毁的对象为NULL。"}));
  EXPECT_EQ(logs.Functions(), (Strings{"CSvrCenter::OnAsyncEvt"}));
}

TEST_F(SvrCenterTest, LogBytesWritesOneLineOfHexOrCharacters) {
  // Each raw byte is printed as two uppercase hex digits and a space. TRUE prints the bytes as
  // characters, and null data prints only the prefix.
  LogBytes(u"data: ", "\x01\xAB" "A", 3, FALSE);
  LogBytes(u"text: ", "Hi!", 3, TRUE);
  LogBytes(u"none", nullptr, 5, FALSE);
  EXPECT_EQ(logs.DebugLines(), (Strings{"data: 01 AB 41 ", "text: Hi!", "none"}));
}

}  // namespace
