/*
 * Tests the message window that routes window messages to sinks registered by message id. A Sink
 * records each call with its message, wParam and thread in a mutex-guarded CallLog, and can run an
 * action that changes registrations during dispatch; OnWndMsgDropped records messages that were
 * never delivered before the window went away. Each test gets its own CMsgWnd, whose window exists
 * once a post or GetHwnd has been called, then posts or sends and runs Pump on the owning thread.
 * The tests fix delivery order, zero-id sinks, thread ownership, re-creation after destruction,
 * and list changes during dispatch.
 */
#include "AppBase/MsgWnd.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Util/DebugLog.h"
#include "support/temp_dir.h"

namespace {

// Traces print these ids in decimal, as 1027 and 1028.
constexpr UINT kEvent = 0x403;
constexpr UINT kDelete = 0x404;

struct Call {
  std::string sink;
  UINT message;
  WPARAM wParam;
  DWORD threadId;
};

class CallLog {
 public:
  // Locked because sinks can be called on worker threads, as in the cross-thread send and the
  // ended-thread tests.
  void Add(const Call& c) {
    std::lock_guard<std::mutex> lock(lock_);
    calls_.push_back(c);
  }
  // Returns a copy taken under the lock, so callers can read it without holding the lock.
  std::vector<Call> All() {
    std::lock_guard<std::mutex> lock(lock_);
    return calls_;
  }
  // "sink:message" for every call of the given messages, in order.
  std::vector<std::string> Trace(std::vector<UINT> messages) {
    std::vector<std::string> out;
    for (const Call& c : All()) {
      // Output follows call order, not the order of messages: for {kEvent, kDelete}, a delete
      // logged first stays first.
      for (UINT m : messages) {
        if (c.message == m) out.push_back(c.sink + ":" + std::to_string(c.message));
      }
    }
    return out;
  }

 private:
  std::mutex lock_;
  std::vector<Call> calls_;
};

class Sink : public IMsgWndSink {
 public:
  Sink(std::string name, CallLog* log) : name_(std::move(name)), log_(log) {}
  // Logs before running the action, so a sink that unregisters others still shows its own call.
  void OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam) override {
    log_->Add({name_, message, wParam, GetCurrentThreadId()});
    if (action) action(message);
  }
  // Recorded as "<name> dropped".
  void OnWndMsgDropped(UINT message, WPARAM wParam, LPARAM lParam) override {
    log_->Add({name_ + " dropped", message, wParam, GetCurrentThreadId()});
  }
  std::function<void(UINT message)> action;

 private:
  std::string name_;
  CallLog* log_;
};

// Takes and dispatches every message of the calling thread's queue.
void Pump() {
  // No window filter, so messages for every window of this thread are dispatched, those of other
  // CMsgWnd objects included.
  MSG msg;
  while (PeekMessageW(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

// A fresh window object per test; the sinks outlive it, because the window's
// destruction is dispatched to them too.
class MsgWnd : public ::testing::Test {
 protected:
  CallLog log;
  Sink a{"a", &log}, b{"b", &log}, c{"c", &log}, d{"d", &log};
  // Declared after the sinks, so it is destroyed first, while they can still take its dropped
  // messages.
  CMsgWnd wnd;
};

TEST_F(MsgWnd, SinkRegisteredTwiceForOneIdIsCalledOnce) {
  wnd.Register(&a, kEvent);
  // The second registration for the same id is ignored, so one post gives one call.
  wnd.Register(&a, kEvent);
  ASSERT_TRUE(wnd.PostMsg(kEvent, 1, 0));
  Pump();
  EXPECT_EQ(log.Trace({kEvent}), (std::vector<std::string>{"a:1027"}));
}

TEST_F(MsgWnd, ZeroIdSinksGetEveryMessageAfterTheMessagesOwnSinks) {
  wnd.Register(&b, 0);
  wnd.Register(&a, kEvent);
  wnd.Register(&c, kEvent);
  wnd.PostMsg(kEvent, 0, 0);
  wnd.PostMsg(kDelete, 0, 0);
  Pump();
  // a and c, registered for kEvent in that order, come before the zero-id sink b; kDelete has no
  // sinks of its own and reaches only b.
  EXPECT_EQ(log.Trace({kEvent, kDelete}), (std::vector<std::string>{"a:1027", "c:1027", "b:1027", "b:1028"}));
}

TEST_F(MsgWnd, MessageZeroReachesZeroIdSinksOnce) {
  wnd.Register(&a, 0);
  // Message 0 is also the wildcard id, yet a must be called only once.
  wnd.PostMsg(0, 0, 0);
  Pump();
  EXPECT_EQ(log.Trace({0}), (std::vector<std::string>{"a:0"}));
}

TEST_F(MsgWnd, UnregisteringForOneIdLeavesTheOthers) {
  wnd.Register(&a, kEvent);
  wnd.Register(&a, kDelete);
  wnd.Unregister(&a, kEvent);
  wnd.Unregister(&b, kDelete);  // not registered: nothing changes
  wnd.Unregister(&a, 0x999);    // unknown id: nothing changes
  wnd.PostMsg(kEvent, 0, 0);
  wnd.PostMsg(kDelete, 0, 0);
  Pump();
  EXPECT_EQ(log.Trace({kEvent, kDelete}), (std::vector<std::string>{"a:1028"}));
}

TEST_F(MsgWnd, NothingIsDeliveredFromInsidePostMsg) {
  wnd.Register(&a, kEvent);
  ASSERT_TRUE(wnd.PostMsg(kEvent, 0, 0));
  EXPECT_TRUE(log.All().empty());
  Pump();
  EXPECT_EQ(log.All().size(), 1u);
}

TEST_F(MsgWnd, FirstPostCreatesTheWindowOnItsThreadAndOtherThreadsPostToIt) {
  wnd.Register(&a, kEvent);
  ASSERT_TRUE(wnd.PostMsg(kEvent, 0, 0));
  HWND hwnd = wnd.GetHwnd();
  ASSERT_NE(hwnd, 0u);
  constexpr WPARAM kCount = 200;
  HWND seenThere = 0;
  std::thread([&] {
    // Two hundred posts from a worker go to the window owned by this thread and are dispatched
    // here after the first post, wParam 0 through 200 in order.
    for (WPARAM i = 1; i <= kCount; ++i) ASSERT_TRUE(wnd.PostMsg(kEvent, i, 0));
    seenThere = wnd.GetHwnd();
  }).join();
  EXPECT_EQ(seenThere, hwnd) << "the other thread used the same window";
  Pump();
  auto calls = log.All();
  ASSERT_EQ(calls.size(), kCount + 1);
  for (WPARAM i = 0; i <= kCount; ++i) {
    EXPECT_EQ(calls[i].wParam, i);
    EXPECT_EQ(calls[i].threadId, GetCurrentThreadId());
  }
}

TEST_F(MsgWnd, WindowBelongsToTheThreadThatPostedFirst) {
  wnd.Register(&a, kEvent);
  std::thread([&] {
    wnd.PostMsg(kEvent, 0, 0);
    Pump();
    DestroyWindow(wnd.GetHwnd());  // only its own thread may destroy it
  }).join();
  auto calls = log.All();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_NE(calls[0].threadId, GetCurrentThreadId());
}

TEST_F(MsgWnd, SendMsgReturnsOneAndRunsOnTheWindowsThread) {
  EXPECT_EQ(wnd.SendMsg(kEvent, 0, 0), 1) << "also without sinks";
  wnd.Register(&a, kEvent);
  wnd.Register(&b, kDelete);
  EXPECT_EQ(wnd.SendMsg(kEvent, 5, 0), 1);
  EXPECT_EQ(log.Trace({kEvent}), (std::vector<std::string>{"a:1027"})) << "called before SendMsg returned";
  // From another thread the send waits until this thread processes it.
  b.action = [](UINT) { PostQuitMessage(0); };
  // The worker's send blocks until this thread's GetMessage loop dispatches it; its later kDelete
  // reaches b, whose action posts a quit on this thread and ends the loop.
  auto sent = std::async(std::launch::async, [&] {
    LRESULT r = wnd.SendMsg(kEvent, 6, 0);
    wnd.PostMsg(kDelete, 0, 0);
    return r;
  });
  MSG msg;
  while (GetMessageW(&msg, 0, 0, 0) > 0) DispatchMessageW(&msg);
  EXPECT_EQ(sent.get(), 1);
  auto calls = log.All();
  ASSERT_EQ(calls.size(), 3u);
  // The calls are a for wParam 5, a for the worker's wParam 6, and b for kDelete; the worker's
  // send ran on this thread.
  EXPECT_EQ(calls[1].wParam, 6u);
  EXPECT_EQ(calls[1].threadId, GetCurrentThreadId());
}

TEST_F(MsgWnd, EachCreationMessageBeforeAttachmentLogsObjectNotAttached) {
  vornic_test::TempDir dir;
  // Logging is enabled through a settings file in a temporary directory, and debug output is
  // hooked into lines.
  std::string settings = dir.path() + "/ViridOdev.ini";
  std::ofstream(settings) << "[EnableLog]\nEnable=1\n";
  CDebugLog debugLog(win32::FromUtf8(settings.c_str()).c_str());
  ASSERT_TRUE(debugLog.IsEnabledForTesting());
  std::vector<std::string> lines;
  Win32SetDebugOutputHook([](const char* text, void* ctx) { static_cast<std::vector<std::string>*>(ctx)->push_back(text); },
                          &lines);
  g_pDebugLog = &debugLog;
  ASSERT_NE(wnd.GetHwnd(), 0u);
  wnd.PostMsg(kEvent, 0, 0);
  Pump();
  g_pDebugLog = nullptr;
  Win32SetDebugOutputHook(nullptr, nullptr);
  size_t notAttached = 0;
  for (const std::string& line : lines) {
    // Counts lines that end in the not-attached notice; 21 is the length of that suffix, newline
    // included.
    if (line.size() >= 21 && line.compare(line.size() - 21, 21, "Object not attached.\n") == 0) ++notAttached;
  }
  EXPECT_EQ(notAttached, 2u) << "WM_NCCREATE and WM_CREATE, nothing after";
  EXPECT_EQ(lines.size(), notAttached);
}

TEST_F(MsgWnd, SecondObjectUsesTheAlreadyRegisteredClass) {
  wnd.Register(&a, kEvent);
  // Creates the first window; the second object must reuse the registered class yet get its own
  // window.
  ASSERT_NE(wnd.GetHwnd(), 0u);
  CMsgWnd other;
  other.Register(&b, kEvent);
  ASSERT_TRUE(other.PostMsg(kEvent, 0, 0));
  EXPECT_NE(other.GetHwnd(), wnd.GetHwnd());
  Pump();
  // Each window dispatches to its own sinks only, so a is not called for other's post.
  EXPECT_EQ(log.Trace({kEvent}), (std::vector<std::string>{"b:1027"}));
}

TEST_F(MsgWnd, DestroyedWindowDropsItsQueueAndIsRecreatedOnNextPost) {
  wnd.Register(&a, kEvent);
  wnd.PostMsg(kEvent, 1, 0);
  HWND first = wnd.GetHwnd();
  ASSERT_TRUE(DestroyWindow(first));
  EXPECT_EQ(GetPropW(first, u"MsgWndProp"), nullptr);
  ASSERT_TRUE(wnd.PostMsg(kEvent, 2, 0));
  HWND second = wnd.GetHwnd();
  EXPECT_NE(second, first);
  EXPECT_TRUE(IsWindow(second));
  Pump();
  auto calls = log.All();
  // The message posted before destruction comes back as dropped, then the post after re-creation
  // is delivered normally.
  EXPECT_EQ(log.Trace({kEvent}), (std::vector<std::string>{"a dropped:1027", "a:1027"}));
  EXPECT_EQ(calls.back().wParam, 2u) << "the message posted to the destroyed window is gone";
}

TEST_F(MsgWnd, UndeliveredMessagesGoToTheSinksAsDroppedWhenTheWindowGoesAway) {
  wnd.Register(&a, kEvent);
  wnd.Register(&b, 0);
  wnd.Register(&c, kDelete);
  // Destroyed on its thread: one was taken before, one is left.
  wnd.PostMsg(kEvent, 1, 0);
  wnd.PostMsg(kEvent, 2, 0);
  MSG first;
  // The first message is dispatched by hand so that the second is still queued when the window is
  // destroyed.
  ASSERT_TRUE(PeekMessageW(&first, wnd.GetHwnd(), 0, 0, PM_REMOVE));
  DispatchMessageW(&first);
  ASSERT_TRUE(DestroyWindow(wnd.GetHwnd()));
  // a and b get wParam 1 normally, then both see wParam 2 as dropped, own sinks before the zero-id
  // sink both times.
  EXPECT_EQ(log.Trace({kEvent}), (std::vector<std::string>{"a:1027", "b:1027", "a dropped:1027", "b dropped:1027"}));
  EXPECT_EQ(log.All().back().wParam, 2u);
  // Made anew on a thread that ends without pumping.
  DWORD worker = 0;
  std::thread([&] {
    worker = GetCurrentThreadId();
    // The window is created anew on the worker; when the thread ends it goes away, and the drop
    // callbacks run on the worker.
    wnd.PostMsg(kDelete, 3, 0);
  }).join();
  EXPECT_EQ(log.Trace({kDelete}), (std::vector<std::string>{"c dropped:1028", "b dropped:1028"}));
  EXPECT_EQ(log.All().back().threadId, worker);
  // The object's own end, with a message left.
  {
    // Destroying the object with a message still queued reports that message to d as dropped.
    CMsgWnd shortLived;
    shortLived.Register(&d, kEvent);
    shortLived.PostMsg(kEvent, 4, 0);
  }
  EXPECT_EQ(log.All().back().sink, "d dropped");
  EXPECT_EQ(log.All().back().wParam, 4u);
  const size_t before = log.All().size();
  Pump();
  EXPECT_EQ(log.All().size(), before) << "nothing delivered late";
}

LRESULT CALLBACK RefusingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // Refusing WM_NCCREATE makes creation of any window of this class fail.
  return message == WM_NCCREATE ? FALSE : DefWindowProcW(hwnd, message, wParam, lParam);
}

TEST_F(MsgWnd, FailedCreationGivesZeroAndTheNextCallTriesAgain) {
  // A class of that name whose windows cannot be created stands in for a
  // failing creation; no window of the real class lives at this point.
  UnregisterClassW(u"MsgWndProp", nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &RefusingProc;
  wc.lpszClassName = u"MsgWndProp";
  ASSERT_NE(RegisterClassExW(&wc), 0);
  // With creation failing, posting returns FALSE, sending returns 0 and no handle is kept.
  EXPECT_EQ(wnd.PostMsg(kEvent, 0, 0), FALSE);
  EXPECT_EQ(wnd.SendMsg(kEvent, 0, 0), 0);
  EXPECT_EQ(wnd.GetHwnd(), 0u);
  // Once the refusing class is gone, the next post tries creation again and succeeds.
  ASSERT_TRUE(UnregisterClassW(u"MsgWndProp", nullptr));
  wnd.Register(&a, kEvent);
  EXPECT_TRUE(wnd.PostMsg(kEvent, 0, 0));
  Pump();
  EXPECT_EQ(log.Trace({kEvent}).size(), 1u);
}

TEST_F(MsgWnd, SinksRemovedDuringDispatchAreNotCalledAgain) {
  wnd.Register(&a, kEvent);
  wnd.Register(&b, kEvent);
  wnd.Register(&c, kEvent);
  a.action = [&](UINT) {
    // During the first message a removes itself and b: b is skipped in that walk, and only c is
    // left for the second message.
    wnd.Unregister(&a, kEvent);
    wnd.Unregister(&b, kEvent);
  };
  wnd.PostMsg(kEvent, 0, 0);
  wnd.PostMsg(kEvent, 0, 0);
  Pump();
  EXPECT_EQ(log.Trace({kEvent}), (std::vector<std::string>{"a:1027", "c:1027", "c:1027"}));
}

TEST_F(MsgWnd, SinksAddedDuringDispatchAreCalledFromTheNextMessage) {
  wnd.Register(&a, kEvent);
  wnd.Register(&b, kEvent);
  a.action = [&](UINT) {
    // d joins and b rejoins during the first dispatch; neither is called for it, and the second
    // message runs a, d, b.
    wnd.Register(&d, kEvent);
    wnd.Unregister(&b, kEvent);
    wnd.Register(&b, kEvent);  // back in, at the end
    a.action = nullptr;
  };
  wnd.PostMsg(kEvent, 0, 0);
  wnd.PostMsg(kEvent, 0, 0);
  Pump();
  EXPECT_EQ(log.Trace({kEvent}), (std::vector<std::string>{"a:1027", "a:1027", "d:1027", "b:1027"}));
}

TEST_F(MsgWnd, RemovalInsideANestedDispatchIsSafe) {
  wnd.Register(&a, kEvent);
  wnd.Register(&b, kEvent);
  wnd.Register(&c, kDelete);
  // a sends kDelete, whose sink removes a and b from the list being walked.
  a.action = [&](UINT) { wnd.SendMsg(kDelete, 0, 0); };
  c.action = [&](UINT) {
    wnd.Unregister(&a, kEvent);
    wnd.Unregister(&b, kEvent);
    wnd.Register(&d, kEvent);
  };
  wnd.PostMsg(kEvent, 0, 0);
  wnd.PostMsg(kEvent, 0, 0);
  Pump();
  // First message: a sends kDelete, and c removes a and b and adds d; the outer walk then skips b,
  // and the second message reaches only d.
  EXPECT_EQ(log.Trace({kEvent, kDelete}), (std::vector<std::string>{"a:1027", "c:1028", "d:1027"}));
}

TEST(GetMsgWnd, IsOneObjectForEveryThread) {
  CMsgWnd* here = GetMsgWnd();
  ASSERT_NE(here, nullptr);
  CMsgWnd* there = nullptr;
  std::thread([&] { there = GetMsgWnd(); }).join();
  EXPECT_EQ(here, there);
  EXPECT_EQ(GetMsgWnd(), here);
}

}  // namespace
