/*
 * Tests the layer's per-thread message queues: posting, peeking, getting, sending within and
 * across threads, send timeouts, dispatch checks and the descriptor that signals queued work. Each
 * test creates windows through the shared helper with a Recorder, whose react hook sets results
 * and whose log of deliveries (message, parameters, thread) the test inspects afterwards.
 * LoopThread gives a window its own thread running GetMessageW, so cross-thread sends have an
 * owner that keeps running messages; its destructor stops that loop and joins. Tests that need a
 * send to be waiting drain the queue first and then take the descriptor becoming readable as the
 * sign that the send has arrived.
 */
#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "window_test_util.h"

namespace {

using win32_test::CreateTestWindow;
using win32_test::Delivery;
using win32_test::PumpAll;
using win32_test::Readable;
using win32_test::Recorder;
using win32_test::WaitReadable;

// kPing is the plain test message and kPong the one that answering windows reply to, so range
// filters and answers can tell the two apart.
constexpr UINT kPing = WM_USER + 1;
constexpr UINT kPong = WM_USER + 2;

// Copies the recorder's deliveries of one message in recorded order, so a test can check just that
// message apart from creation messages such as WM_NCCREATE.
std::vector<Delivery> OfMessage(Recorder& r, UINT message) {
  std::vector<Delivery> out;
  for (const Delivery& d : r.All()) {
    if (d.message == message) out.push_back(d);
  }
  return out;
}

// A window of this thread whose procedure answers kPong with `answer`.
HWND CreateAnsweringWindow(Recorder* recorder, LRESULT answer) {
  // Replaces any earlier react hook on the recorder; only kPong gets the answer, and other
  // messages leave *result untouched.
  recorder->react = [answer](const Delivery& d, LRESULT* result) {
    if (d.message == kPong) *result = answer;
  };
  return CreateTestWindow(recorder);
}

// An answering window with the thread's queue descriptor, destroyed at the
// end of the test.
struct AnsweringWindow {
  // Members are initialised in declaration order, so the recorder exists before the window is
  // created with it; fd is taken on the constructing thread and so is that thread's queue
  // descriptor.
  explicit AnsweringWindow(LRESULT answer)
      : hwnd(CreateAnsweringWindow(&recorder, answer)), fd(Win32GetQueueEventFd()) {}
  // The body runs before the members are destroyed, so the window is gone before its recorder.
  ~AnsweringWindow() { DestroyWindow(hwnd); }
  Recorder recorder;
  const HWND hwnd;
  const int fd;
};

// A post only queues: the procedure runs once PumpAll retrieves and dispatches it, and wParam 1
// and lParam 2 arrive unchanged.
TEST(PostMessage, NothingIsDeliveredFromInsidePost) {
  Recorder recorder;
  HWND hwnd = CreateTestWindow(&recorder);
  ASSERT_NE(hwnd, 0u);
  ASSERT_TRUE(PostMessageW(hwnd, kPing, 1, 2));
  EXPECT_EQ(recorder.Count(kPing), 0u);
  EXPECT_EQ(PumpAll(), 1);
  ASSERT_EQ(recorder.Count(kPing), 1u);
  EXPECT_EQ(OfMessage(recorder, kPing)[0].wParam, 1u);
  EXPECT_EQ(OfMessage(recorder, kPing)[0].lParam, 2);
  DestroyWindow(hwnd);
}

TEST(PostMessage, PostsFromOtherThreadsArriveOnTheOwnerThreadInOrder) {
  Recorder recorder;
  HWND hwnd = CreateTestWindow(&recorder);
  ASSERT_NE(hwnd, 0u);
  // 4 producers of 500 posts each make 2000 kPing, the count at which the loop below stops.
  constexpr int kProducers = 4, kEach = 500;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([hwnd, p] {
      // lParam carries the producer index and wParam its sequence number, so each producer's order
      // can be checked while the producers interleave.
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(PostMessageW(hwnd, kPing, static_cast<WPARAM>(i), p));
    });
  }
  int received = 0;
  MSG msg;
  while (received < kProducers * kEach && GetMessageW(&msg, 0, 0, 0) > 0) {
    DispatchMessageW(&msg);
    if (msg.message == kPing) ++received;
  }
  for (auto& t : producers) t.join();
  // Maps each producer to the wParam expected next; operator[] starts it at 0 and the
  // post-increment advances it, so after 500 in-order posts every entry is 500.
  std::map<LPARAM, WPARAM> next;
  for (const Delivery& d : OfMessage(recorder, kPing)) {
    EXPECT_EQ(d.threadId, GetCurrentThreadId());
    EXPECT_EQ(d.wParam, next[d.lParam]++) << "producer " << d.lParam << " out of order";
  }
  for (int p = 0; p < kProducers; ++p) EXPECT_EQ(next[p], static_cast<WPARAM>(kEach));
  DestroyWindow(hwnd);
}

TEST(PostMessage, ThreadMessageIsRetrievedButDispatchedToNoWindow) {
  // Handle 0 posts to the calling thread's own queue; DispatchMessageW finds no window for it and
  // returns 0.
  ASSERT_TRUE(PostMessageW(0, kPing, 5, 6));
  MSG msg{};
  ASSERT_TRUE(PeekMessageW(&msg, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.hwnd, 0u);
  EXPECT_EQ(msg.message, kPing);
  EXPECT_EQ(msg.wParam, 5u);
  EXPECT_EQ(DispatchMessageW(&msg), 0);
}

TEST(PostMessage, FullQueueRefusesPostsUntilAMessageIsTaken) {
  HWND hwnd = CreateTestWindow(nullptr);
  ASSERT_NE(hwnd, 0u);
  // 10000 posts fill the queue and the next is refused; removing one frees a slot, the following
  // post fills it again, and PumpAll then dispatches 9999 + 1 = 10000.
  for (int i = 0; i < 10000; ++i) ASSERT_TRUE(PostMessageW(hwnd, kPing, 0, 0)) << i;
  SetLastError(0);
  EXPECT_FALSE(PostMessageW(hwnd, kPing, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, 0, 0, 0, PM_REMOVE));
  EXPECT_TRUE(PostMessageW(hwnd, kPing, 0, 0));
  EXPECT_EQ(PumpAll(), 10000);
  DestroyWindow(hwnd);
}

// Queue order is a/1, b/2, thread/3. Two PM_NOREMOVE looks both see 1; the kPong range takes 2
// (the first kPong); handle -1 selects thread messages only, giving 3; b has nothing left; a gives
// 1; the queue is then empty.
TEST(PeekMessage, NoRemoveLeavesTheMessageAndFiltersPickWhatMatches) {
  Recorder ra, rb;
  HWND a = CreateTestWindow(&ra), b = CreateTestWindow(&rb);
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  PostMessageW(a, kPing, 1, 0);
  PostMessageW(b, kPong, 2, 0);
  PostMessageW(0, kPong, 3, 0);
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, 0, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(msg.wParam, 1u);
  ASSERT_TRUE(PeekMessageW(&msg, 0, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(msg.wParam, 1u) << "PM_NOREMOVE left it first";
  ASSERT_TRUE(PeekMessageW(&msg, 0, kPong, kPong, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 2u) << "range filter";
  ASSERT_TRUE(PeekMessageW(&msg, static_cast<HWND>(-1), 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 3u) << "thread messages only";
  EXPECT_FALSE(PeekMessageW(&msg, b, 0, 0, PM_REMOVE)) << "window filter";
  ASSERT_TRUE(PeekMessageW(&msg, a, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 1u);
  EXPECT_FALSE(PeekMessageW(&msg, 0, 0, 0, PM_REMOVE));
  DestroyWindow(a);
  DestroyWindow(b);
}

// The quit is returned only after every posted message, even kPong posted after it; GetMessageW
// then returns 0 with the exit code in wParam.
TEST(GetMessage, QuitComesAfterEarlierPostsWithTheExitCode) {
  HWND hwnd = CreateTestWindow(nullptr);
  ASSERT_NE(hwnd, 0u);
  PostMessageW(hwnd, kPing, 0, 0);
  PostQuitMessage(42);
  PostMessageW(hwnd, kPong, 0, 0);
  MSG msg;
  EXPECT_EQ(GetMessageW(&msg, 0, 0, 0), 1);
  EXPECT_EQ(msg.message, kPing);
  EXPECT_EQ(GetMessageW(&msg, 0, 0, 0), 1);
  EXPECT_EQ(msg.message, kPong) << "quit waits for every posted message";
  EXPECT_EQ(GetMessageW(&msg, 0, 0, 0), 0);
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 42u);
  EXPECT_FALSE(PeekMessageW(&msg, 0, 0, 0, PM_REMOVE)) << "quit is taken once";
  DestroyWindow(hwnd);
}

// The owner hands its handle over through the promise; its react hook posts quit on kPing, so join
// returns only after the post crossed threads and was dispatched.
TEST(GetMessage, WaitsUntilAnotherThreadPosts) {
  std::promise<HWND> created;
  Recorder recorder;
  recorder.react = [](const Delivery& d, LRESULT*) {
    if (d.message == kPing) PostQuitMessage(0);
  };
  std::thread owner([&] {
    HWND mine = CreateTestWindow(&recorder);
    created.set_value(mine);
    MSG msg;
    while (GetMessageW(&msg, 0, 0, 0) > 0) DispatchMessageW(&msg);
    DestroyWindow(mine);
  });
  HWND hwnd = created.get_future().get();
  ASSERT_NE(hwnd, 0u);
  EXPECT_TRUE(PostMessageW(hwnd, kPing, 0, 0));
  owner.join();
  EXPECT_EQ(recorder.Count(kPing), 1u);
}

// -1 is the error return, distinct from 0, which GetMessageW uses for WM_QUIT.
TEST(GetMessage, NullMessageGivesMinusOne) { EXPECT_EQ(GetMessageW(nullptr, 0, 0, 0), -1); }

// On the owner thread the procedure is called directly: 21 * 2 = 42, and PumpAll dispatches 0
// because nothing was queued.
TEST(SendMessage, OnTheOwnerThreadCallsTheProcedureAtOnce) {
  Recorder recorder;
  recorder.react = [](const Delivery& d, LRESULT* result) {
    if (d.message == kPing) *result = static_cast<LRESULT>(d.wParam) * 2;
  };
  HWND hwnd = CreateTestWindow(&recorder);
  ASSERT_NE(hwnd, 0u);
  EXPECT_EQ(SendMessageW(hwnd, kPing, 21, 0), 42);
  EXPECT_EQ(recorder.Count(kPing), 1u);
  EXPECT_EQ(PumpAll(), 0) << "nothing was queued";
  DestroyWindow(hwnd);
}

// A window on its own thread that runs a message loop until it receives
// kQuitLoop.
class LoopThread {
 public:
  // Kept clear of kPing and kPong so that wrapping a recorder's hook does not clash with the
  // tests' messages.
  static constexpr UINT kQuitLoop = WM_USER + 50;

  explicit LoopThread(Recorder* recorder) {
    // The new hook wraps the recorder's existing one, so the caller's reactions still run;
    // kQuitLoop posts quit on this thread and ends the loop, and the window is destroyed on its
    // own thread.
    thread_ = std::thread([this, recorder] {
      auto previous = recorder->react;
      recorder->react = [previous](const Delivery& d, LRESULT* result) {
        if (d.message == kQuitLoop) PostQuitMessage(0);
        if (previous) previous(d, result);
      };
      HWND hwnd = CreateTestWindow(recorder);
      created_.set_value(hwnd);
      MSG msg;
      while (GetMessageW(&msg, 0, 0, 0) > 0) DispatchMessageW(&msg);
      DestroyWindow(hwnd);
    });
    // Blocks until the thread has created its window, so hwnd() is valid as soon as construction
    // returns.
    hwnd_ = created_.get_future().get();
  }
  ~LoopThread() {
    // PostQuitMessage affects only the calling thread, so the quit is requested by posting
    // kQuitLoop to the loop's window; the join then waits until that window is destroyed.
    PostMessageW(hwnd_, kQuitLoop, 0, 0);
    thread_.join();
  }
  HWND hwnd() const { return hwnd_; }

 private:
  std::promise<HWND> created_;
  std::thread thread_;
  HWND hwnd_ = 0;
};

// Each of the 50 sends returns wParam + 1, computed on the owner thread; the inner scope ends the
// LoopThread before the log is read, so the owner has stopped writing to it.
TEST(SendMessage, FromAnotherThreadRunsOnTheOwnerThreadAndReturnsItsResult) {
  Recorder recorder;
  recorder.react = [](const Delivery& d, LRESULT* result) {
    if (d.message == kPing) *result = static_cast<LRESULT>(d.wParam) + 1;
  };
  DWORD ownerThread = 0;
  {
    LoopThread owner(&recorder);
    ASSERT_NE(owner.hwnd(), 0u);
    for (WPARAM i = 0; i < 50; ++i) EXPECT_EQ(SendMessageW(owner.hwnd(), kPing, i, 0), static_cast<LRESULT>(i + 1));
    // The first delivery is a creation message, which runs on the thread that created the window.
    ownerThread = recorder.All()[0].threadId;
  }
  auto pings = OfMessage(recorder, kPing);
  ASSERT_EQ(pings.size(), 50u);
  for (const Delivery& d : pings) EXPECT_EQ(d.threadId, ownerThread);
  EXPECT_NE(ownerThread, GetCurrentThreadId());
}

TEST(SendMessage, IsProcessedInsidePeekMessageEvenWhenNothingIsReturned) {
  AnsweringWindow window(7);
  Recorder& recorder = window.recorder;
  const HWND hwnd = window.hwnd;
  ASSERT_NE(hwnd, 0u);
  ASSERT_GE(window.fd, 0);
  // The sender blocks until this thread runs its message, so the kPong count stays 0 until this
  // thread retrieves.
  auto sent = std::async(std::launch::async, [hwnd] { return SendMessageW(hwnd, kPong, 0, 0); });
  WaitReadable(window.fd);  // the queue was empty: the sent message has arrived
  EXPECT_EQ(recorder.Count(kPong), 0u) << "the sender waits for this thread";
  PostMessageW(hwnd, kPing, 0, 0);
  MSG msg;
  // The filter admits only kPong, yet the peek returns FALSE: the sent message is run inside the
  // peek rather than returned, releasing the sender with 7, while the posted kPing stays queued
  // for PumpAll.
  EXPECT_FALSE(PeekMessageW(&msg, 0, kPong, kPong, PM_REMOVE));
  EXPECT_EQ(sent.get(), 7);
  EXPECT_EQ(PumpAll(), 1);
  EXPECT_EQ(recorder.Messages(), (std::vector<UINT>{WM_NCCREATE, WM_CREATE, kPong, kPing}));
}

// A message sent from another thread before a post is run before the posted
// message is returned, by either retrieval without a filter.
TEST(SendMessage, WaitingSendRunsBeforeALaterPostIsReturned) {
  AnsweringWindow window(8);
  ASSERT_NE(window.hwnd, 0u);
  ASSERT_GE(window.fd, 0);
  // Pairs a name for SCOPED_TRACE with a function that takes one message, so both retrievals run
  // the same scenario.
  struct Retrieval {
    const char* name;
    std::function<bool(MSG*)> take;
  };
  const Retrieval retrievals[] = {
      {"PeekMessageW", [](MSG* m) { return PeekMessageW(m, 0, 0, 0, PM_REMOVE) != FALSE; }},
      {"GetMessageW", [](MSG* m) { return GetMessageW(m, 0, 0, 0) > 0; }},
  };
  for (const Retrieval& r : retrievals) {
    SCOPED_TRACE(r.name);
    // Drains leftovers so that the descriptor becomes readable only because of the new send.
    PumpAll();
    const size_t pongsBefore = window.recorder.Count(kPong);
    auto sent = std::async(std::launch::async, [&window] { return SendMessageW(window.hwnd, kPong, 0, 0); });
    WaitReadable(window.fd);  // the queue was empty: the sent message has arrived
    EXPECT_TRUE(PostMessageW(window.hwnd, kPing, 0, 0));
    MSG msg{};
    const bool took = r.take(&msg);
    EXPECT_TRUE(took);
    EXPECT_EQ(msg.message, kPing);
    EXPECT_EQ(window.recorder.Count(kPong), pongsBefore + 1) << "the send ran first";
    // After a failure the sender is still waiting: let it go.
    if (window.recorder.Count(kPong) == pongsBefore) PumpAll();
    EXPECT_EQ(sent.get(), 8);
    // Dispatches the retrieved kPing so that nothing is left over for the next round.
    if (took) DispatchMessageW(&msg);
  }
}

TEST(SendMessage, ThreadsSendingToEachOtherDoNotDeadlock) {
  // Each way of sending waits for the far window, whose procedure sends back
  // to this thread's window; the inner wait is bounded, so that a deadlock
  // fails the test instead of hanging it.
  const std::pair<const char*, std::function<LRESULT(HWND)>> senders[] = {
      {"SendMessageW", [](HWND far) { return SendMessageW(far, kPing, 0, 0); }},
      {"SendMessageTimeoutW",
       [](HWND far) {
         // A failed or timed-out send gives -1, which fails the check against 101.
         DWORD_PTR result = 0;
         return SendMessageTimeoutW(far, kPing, 0, 0, SMTO_NORMAL, 30000, &result) ? static_cast<LRESULT>(result) : -1;
       }},
  };
  for (const auto& sender : senders) {
    SCOPED_TRACE(sender.first);
    Recorder here;
    // The far window answers kPing by sending kPong back here: 100 + 1 = 101, which requires this
    // thread to run the inner send while it waits in its own.
    here.react = [](const Delivery& d, LRESULT* result) {
      if (d.message == kPong) *result = 100;
    };
    HWND local = CreateTestWindow(&here);
    ASSERT_NE(local, 0u);
    Recorder there;
    there.react = [local](const Delivery& d, LRESULT* result) {
      DWORD_PTR inner = 0;
      // The inner wait is bounded at 10 s, shorter than the 30 s outer limit.
      if (d.message == kPing && SendMessageTimeoutW(local, kPong, 0, 0, SMTO_NORMAL, 10000, &inner)) {
        *result = static_cast<LRESULT>(inner) + 1;
      }
    };
    {
      LoopThread far(&there);
      EXPECT_EQ(sender.second(far.hwnd()), 101);
    }
    // The inner kPong ran exactly once, on this thread.
    ASSERT_EQ(OfMessage(here, kPong).size(), 1u);
    EXPECT_EQ(OfMessage(here, kPong)[0].threadId, GetCurrentThreadId());
    DestroyWindow(local);
  }
}

TEST(SendMessage, SenderIsReleasedWhenTheWindowIsDestroyedFirst) {
  Recorder recorder;
  HWND hwnd = CreateTestWindow(&recorder);
  ASSERT_NE(hwnd, 0u);
  int fd = Win32GetQueueEventFd();
  ASSERT_GE(fd, 0);
  auto sent = std::async(std::launch::async, [hwnd] {
    LRESULT r = SendMessageW(hwnd, kPing, 0, 0);
    return std::make_pair(r, GetLastError());
  });
  // The send's arrival makes the descriptor readable; the window is destroyed before this thread
  // runs any message, so the procedure never sees kPing.
  WaitReadable(fd);  // the sent message is queued, not yet processed
  ASSERT_TRUE(DestroyWindow(hwnd));
  auto [result, error] = sent.get();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(error, ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_EQ(recorder.Count(kPing), 0u);
}

TEST(SendMessage, SenderIsReleasedWhenTheOwnerThreadEnds) {
  std::promise<HWND> created;
  Recorder recorder;
  // The owner waits until the send has arrived and then ends without pumping; the waiting sender
  // is released with 0 and ERROR_INVALID_WINDOW_HANDLE, and the owner's windows end with its
  // thread.
  std::thread owner([&] {
    created.set_value(CreateTestWindow(&recorder));
    int fd = Win32GetQueueEventFd();
    WaitReadable(fd);
    // Ends without processing the message.
  });
  HWND hwnd = created.get_future().get();
  ASSERT_NE(hwnd, 0u);
  EXPECT_EQ(SendMessageW(hwnd, kPing, 0, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  owner.join();
  EXPECT_EQ(recorder.Count(kPing), 0u);
  EXPECT_FALSE(IsWindow(hwnd)) << "a thread's windows end with it";
  EXPECT_FALSE(PostMessageW(hwnd, kPing, 0, 0));
}

// 2 * 3 = 6 on the owner thread with a zero limit; 5 * 3 = 15 through LoopThread with 30 s; after
// local is destroyed the send fails with ERROR_INVALID_WINDOW_HANDLE.
TEST(SendMessageTimeout, ReturnsTheResultOfTheOwnerThreadOrOfTheCallerItself) {
  Recorder recorder;
  recorder.react = [](const Delivery& d, LRESULT* result) {
    if (d.message == kPing) *result = static_cast<LRESULT>(d.wParam) * 3;
  };
  HWND local = CreateTestWindow(&recorder);
  ASSERT_NE(local, 0u);
  DWORD_PTR result = 0;
  // On the owner thread the procedure runs at once, whatever the limit.
  ASSERT_TRUE(SendMessageTimeoutW(local, kPing, 2, 0, SMTO_NORMAL, 0, &result));
  EXPECT_EQ(result, 6u);
  LoopThread owner(&recorder);
  ASSERT_TRUE(SendMessageTimeoutW(owner.hwnd(), kPing, 5, 0, SMTO_NORMAL, 30000, &result));
  EXPECT_EQ(result, 15u);
  DestroyWindow(local);
  SetLastError(0);
  EXPECT_EQ(SendMessageTimeoutW(local, kPing, 0, 0, SMTO_NORMAL, 30000, &result), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST(SendMessageTimeout, TimesOutWhileTheOwnerIsBusyAndTheOwnerStillGetsACopyOfTheDataLater) {
  Recorder recorder;
  std::string seen;
  recorder.react = [&seen](const Delivery& d, LRESULT*) {
    if (d.message != WM_COPYDATA) return;
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(d.lParam);
    seen.assign(static_cast<const char*>(data->lpData), data->cbData);
  };
  std::promise<HWND> created;
  std::promise<void> busyUntil;
  // The owner waits on busyUntil without running messages, so the 50 ms send must time out.
  std::thread owner([&] {
    HWND mine = CreateTestWindow(&recorder);
    created.set_value(mine);
    busyUntil.get_future().wait();  // runs no messages meanwhile
    PumpAll();
    DestroyWindow(mine);
  });
  HWND hwnd = created.get_future().get();
  ASSERT_NE(hwnd, 0u);
  {
    std::string text = "gone by the time it is read";
    COPYDATASTRUCT data{1, static_cast<DWORD>(text.size()), &text[0]};
    DWORD_PTR result = 5;
    SetLastError(0);
    EXPECT_EQ(SendMessageTimeoutW(hwnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_NORMAL, 50, &result), 0);
    EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
    // The text is overwritten and then freed at the end of this scope before the owner reads it;
    // seen still holding the original string shows the data was copied when sent.
    text.assign(text.size(), 'x');
  }
  busyUntil.set_value();
  owner.join();
  EXPECT_EQ(seen, "gone by the time it is read");
}

// A look into an empty queue takes no lock; whatever arrives after the
// queue was seen empty, by any route, is found by the next look.
TEST(PeekMessage, WorkArrivingAfterAnEmptyLookIsFoundByTheNextOne) {
  Recorder recorder;
  HWND hwnd = CreateAnsweringWindow(&recorder, 9);
  ASSERT_NE(hwnd, 0u);
  const int fd = Win32GetQueueEventFd();
  ASSERT_GE(fd, 0);
  PumpAll();
  struct Route {
    const char* name;
    std::function<void()> arrive;
    UINT expected;  // retrieved by the look, or 0 when it runs inside it
  };
  std::future<LRESULT> sent;
  // Four routes: a post from another thread (joined before the look), a thread message, a quit,
  // and a send from another thread, which is run inside the look so nothing is returned and the
  // sender gets 9.
  const Route routes[] = {
      {"post from another thread", [&] { std::thread([hwnd] { PostMessageW(hwnd, kPing, 0, 0); }).join(); }, kPing},
      {"thread message", [] { PostMessageW(0, kPing, 0, 0); }, kPing},
      {"quit", [] { PostQuitMessage(3); }, WM_QUIT},
      {"send from another thread",
       [&] {
         sent = std::async(std::launch::async, [hwnd] { return SendMessageW(hwnd, kPong, 0, 0); });
         WaitReadable(fd);
       },
       0},
  };
  for (const Route& route : routes) {
    SCOPED_TRACE(route.name);
    MSG msg;
    // Each round starts with an empty look, the case the comment above the test refers to.
    ASSERT_FALSE(PeekMessageW(&msg, 0, 0, 0, PM_REMOVE));
    route.arrive();
    if (route.expected != 0) {
      ASSERT_TRUE(PeekMessageW(&msg, 0, 0, 0, PM_REMOVE));
      EXPECT_EQ(msg.message, route.expected);
    } else {
      EXPECT_FALSE(PeekMessageW(&msg, 0, 0, 0, PM_REMOVE));
      EXPECT_EQ(sent.get(), 9);
    }
  }
  // A timer set after an empty look is due at its time.
  Win32SetClockForTesting(TRUE, 5000);
  MSG msg;
  ASSERT_FALSE(PeekMessageW(&msg, 0, 0, 0, PM_REMOVE));
  ASSERT_NE(SetTimer(hwnd, 4, 100, nullptr), 0u);
  EXPECT_FALSE(PeekMessageW(&msg, 0, 0, 0, PM_REMOVE));
  Win32AdvanceClockForTesting(100);
  ASSERT_TRUE(PeekMessageW(&msg, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_TIMER));
  KillTimer(hwnd, 4);
  Win32SetClockForTesting(FALSE, 0);
  DestroyWindow(hwnd);
}

// Dispatching a message for a window owned by another thread is refused with ERROR_ACCESS_DENIED,
// and the procedure is not run.
TEST(DispatchMessage, WindowOfAnotherThreadIsRefused) {
  Recorder recorder;
  LoopThread owner(&recorder);
  MSG msg{};
  msg.hwnd = owner.hwnd();
  msg.message = kPing;
  SetLastError(0);
  EXPECT_EQ(DispatchMessageW(&msg), 0);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(recorder.Count(kPing), 0u);
}


// A message dispatched before, to a window since destroyed, is not
// dispatched again to what the handle names now: nothing when the handle is
// free, a refusal when it names a window of another thread.
TEST(DispatchMessage, ACopyOfAnEarlierMessageNeverReachesWhatTheHandleNamesLater) {
  Recorder mine;
  const HWND hwnd = CreateTestWindow(&mine);
  ASSERT_NE(hwnd, 0u);
  MSG msg{};
  msg.hwnd = hwnd;
  msg.message = kPing;
  // The same MSG copy dispatched twice reaches the window twice; once the window is destroyed, the
  // copy gets ERROR_INVALID_WINDOW_HANDLE.
  DispatchMessageW(&msg);
  DispatchMessageW(&msg);
  EXPECT_EQ(mine.Count(kPing), 2u);
  ASSERT_TRUE(DestroyWindow(hwnd));
  SetLastError(0);
  EXPECT_EQ(DispatchMessageW(&msg), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_EQ(mine.Count(kPing), 2u);

  // Another thread makes windows until one gets the same handle (handles
  // come round again after at most 1023 windows).
  Recorder theirs;
  std::promise<bool> reused;
  std::promise<void> done;
  // Creates up to 2048 windows until one gets the old handle, and keeps it alive until done is
  // set, so the dispatch below meets a live window of another thread.
  std::thread other([&] {
    bool found = false;
    for (int i = 0; i < 2048 && !found; ++i) {
      HWND h = CreateTestWindow(&theirs);
      if (h == 0) break;
      found = h == hwnd;
      if (!found) DestroyWindow(h);
    }
    reused.set_value(found);
    done.get_future().wait();
    if (found) DestroyWindow(hwnd);
  });
  const bool found = reused.get_future().get();
  if (found) {
    SetLastError(0);
    EXPECT_EQ(DispatchMessageW(&msg), 0);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  }
  // Set before the assertion, so the other thread is never left waiting and the join completes
  // even when no handle matched.
  done.set_value();
  other.join();
  ASSERT_TRUE(found) << "the handle did not come round again";
  EXPECT_EQ(theirs.Count(kPing), 0u);
  EXPECT_EQ(mine.Count(kPing), 2u);
}
// A post makes the descriptor readable; it stays readable after a PM_NOREMOVE look and is quiet
// after a drain; a quit makes it readable until the quit is taken.
TEST(EventFd, IsReadableWhileWorkIsQueuedAndQuietAfterADrain) {
  HWND hwnd = CreateTestWindow(nullptr);
  ASSERT_NE(hwnd, 0u);
  int fd = Win32GetQueueEventFd();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(Win32GetQueueEventFd(), fd) << "one descriptor per thread";
  PumpAll();
  EXPECT_FALSE(Readable(fd));
  std::thread([hwnd] { PostMessageW(hwnd, kPing, 0, 0); }).join();
  EXPECT_TRUE(Readable(fd));
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, 0, 0, 0, PM_NOREMOVE));
  EXPECT_TRUE(Readable(fd)) << "the message is still queued";
  EXPECT_EQ(PumpAll(), 1);
  EXPECT_FALSE(Readable(fd));
  PostQuitMessage(0);
  EXPECT_TRUE(Readable(fd));
  ASSERT_TRUE(PeekMessageW(&msg, 0, 0, 0, PM_REMOVE));
  EXPECT_FALSE(PeekMessageW(&msg, 0, 0, 0, PM_REMOVE));
  EXPECT_FALSE(Readable(fd));
  DestroyWindow(hwnd);
}

// The other thread's descriptor differs; its post to this thread's window signals this thread's
// descriptor, not its own.
TEST(EventFd, EachThreadHasItsOwn) {
  HWND hwnd = CreateTestWindow(nullptr);
  ASSERT_NE(hwnd, 0u);
  int mine = Win32GetQueueEventFd();
  int theirs = -1;
  bool theirsReadable = true;
  std::thread([&] {
    theirs = Win32GetQueueEventFd();
    PostMessageW(hwnd, kPing, 0, 0);
    theirsReadable = Readable(theirs);
  }).join();
  EXPECT_NE(mine, theirs);
  EXPECT_FALSE(theirsReadable) << "the post went to the window's thread";
  EXPECT_TRUE(Readable(mine));
  PumpAll();
  DestroyWindow(hwnd);
}

}  // namespace
