// CUzoHttpDownload against a cpp-httplib server on the loopback address.
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fakelive/HttpListen.h"
#include "support/patience.h"
#include "uzo/UzoHttpDownload.h"
#include "win32/win32.h"

namespace {

// Runs the calling thread's queue until done() holds; false once the tests'
// patience ran out (a safety net against a hang, not a measurement).
bool PumpUntil(const std::function<bool()>& done) {
  // The deadline comes from the shared patience, so a hang fails the test instead of stalling it.
  const auto giveUp = std::chrono::steady_clock::now() + vornic_test::kPatience;
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    if (done()) return true;
    if (std::chrono::steady_clock::now() > giveUp) return false;
    // Polling the queue's event fd wakes the loop as soon as a message is posted, and the 50 ms
    // timeout rechecks the deadline even when nothing arrives.
    pollfd p{Win32GetQueueEventFd(), POLLIN, 0};
    poll(&p, 1, 50);
  }
}

// A snapshot of one sink call; the body is copied during the call, so it stays valid after the
// download is reused or destroyed.
struct Completion {
  CUzoHttpDownload* download;
  uint32_t result;
  std::string body;
  std::thread::id thread;
};

class RecordingSink : public CUzoHttpDownloadSink {
 public:
  void OnDownloadComplete(CUzoHttpDownload* download, uint32_t result) override {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    download->GetDownloadedBuffer(&data, &length);
    // A null buffer gives an empty body whatever length was reported.
    calls.push_back({download, result, std::string(reinterpret_cast<const char*>(data), data ? length : 0),
                     std::this_thread::get_id()});
    // The hook runs after the call is recorded, so a hook that starts the next download sees this
    // call already counted.
    if (then) then(download);
  }
  std::vector<Completion> calls;
  std::function<void(CUzoHttpDownload*)> then;
};

// A server on 127.0.0.1 with the routes the tests use. /hold answers only
// once Release() is called (or never, within the test).
class LoopbackServer {
 public:
  LoopbackServer() {
    server_.Get("/hello", [this](const httplib::Request& req, httplib::Response& res) {
      {
        // The handler runs on the server's thread while the test reads through Referers(), so both
        // sides take lock_.
        std::lock_guard<std::mutex> hold(lock_);
        referers_.push_back(req.has_header("Referer") ? req.get_header_value("Referer") : "<none>");
      }
      res.set_content("hello body", "text/plain");
    });
    server_.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("{\"code\":0}", "application/json");
    });
    server_.Get("/exact-cap", [](const httplib::Request&, httplib::Response& res) {
      // A body of exactly kMaxBodyBytes is accepted; /over-cap adds one byte to test the bound.
      res.set_content(std::string(CUzoHttpDownload::kMaxBodyBytes, 'a'), "text/plain");
    });
    server_.Get("/over-cap", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(CUzoHttpDownload::kMaxBodyBytes + 1, 'a'), "text/plain");
    });
    server_.Get("/over-cap-chunked", [](const httplib::Request&, httplib::Response& res) {
      // Chunked output carries no length up front, so the cap can only be hit while reading. 64
      // KiB pieces are written until the offset passes kMaxBodyBytes, so the body ends just over
      // the cap.
      res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
        if (offset > CUzoHttpDownload::kMaxBodyBytes) {
          sink.done();
          return true;
        }
        const std::string piece(64 * 1024, 'b');
        return sink.write(piece.data(), piece.size());
      });
    });
    // /hop/N redirects to /hop/N-1 until /hop/0 answers "landed". For example, /hop/5 takes five
    // redirects and a 6-byte body, and /hop/6 needs a sixth redirect.
    server_.Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      const int left = std::stoi(req.matches[1]);
      if (left == 0) {
        res.set_content("landed", "text/plain");
      } else {
        res.set_redirect("/hop/" + std::to_string(left - 1));
      }
    });
    server_.Get("/to-ftp", [this](const httplib::Request&, httplib::Response& res) {
      // The redirect keeps host and port and changes only the scheme.
      res.set_redirect("ftp://127.0.0.1:" + std::to_string(port_) + "/file");
    });
    server_.Get("/hold", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock<std::mutex> hold(lock_);
      // The predicate covers a Release() made before the wait begins; the 30 s bound ends the
      // handler even if the test never releases it.
      released_.wait_for(hold, std::chrono::seconds(30), [this] { return release_; });
      res.set_content("late", "text/plain");
    });
    // One request per connection: stopping then waits for no idle one.
    server_.set_keep_alive_max_count(1);
    // Binding to any free port keeps parallel runs apart; Url() builds every address from this
    // port.
    port_ = server_.bind_to_any_port("127.0.0.1");
    // Returns once the server listens, so that the destructor's stop is
    // never lost however early it comes.
    thread_ = fakelive::ListenAfterBind(server_);
  }
  ~LoopbackServer() {
    // Releasing first ends any /hold handler still waiting, so the stop and join do not sit out
    // its 30 s wait.
    Release();
    server_.stop();
    thread_.join();
  }

  std::u16string Url(const std::string& path) const {
    return win32::FromUtf8(("http://127.0.0.1:" + std::to_string(port_) + path).c_str());
  }
  void Release() {
    std::lock_guard<std::mutex> hold(lock_);
    release_ = true;
    released_.notify_all();
  }
  std::vector<std::string> Referers() {
    std::lock_guard<std::mutex> hold(lock_);
    return referers_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable released_;
  // The wait predicate for /hold. Once set it stays set, so every later /hold answers at once.
  bool release_ = false;
  std::vector<std::string> referers_;
};

class HttpDownloadTest : public ::testing::Test {
 protected:
  // Resets the time limit after each test so a shortened limit does not carry into the next one.
  void TearDown() override { CUzoHttpDownload::SetTimeLimitForTesting(0); }

  // Starts one download of path and waits for its completion.
  Completion Fetch(const std::string& path) {
    // A fresh download and sink for each call; the returned Completion is a copy, so it outlives
    // both.
    CUzoHttpDownload download;
    RecordingSink sink;
    download.SetUIInterface(&sink);
    // A non-null second argument is refused (see RefusesWhatItWillNotFetch), so every start here
    // passes null.
    EXPECT_NE(download.DownloadToBuffer(server_.Url(path).c_str(), nullptr), 0);
    EXPECT_TRUE(PumpUntil([&] { return !sink.calls.empty(); }));
    // When no completion arrived in time, a sentinel with no download and an all-ones result is
    // returned, so the caller's checks fail as well.
    if (sink.calls.empty()) return Completion{nullptr, 0xFFFFFFFFu, "", {}};
    return sink.calls[0];
  }

  LoopbackServer server_;
};

TEST_F(HttpDownloadTest, CompletesOnceOnTheStartingThreadAndNeverInsideTheStart) {
  CUzoHttpDownload download;
  RecordingSink sink;
  download.SetUIInterface(&sink);
  ASSERT_NE(download.DownloadToBuffer(server_.Url("/hello").c_str(), nullptr), 0);
  // The completion never runs inside DownloadToBuffer; it only comes once the queue is pumped.
  EXPECT_TRUE(sink.calls.empty());
  EXPECT_TRUE(download.IsDownloadingForTesting());
  // A second start while the first runs is refused and reports nothing.
  EXPECT_EQ(download.DownloadToBuffer(server_.Url("/hello").c_str(), nullptr), 0);

  ASSERT_TRUE(PumpUntil([&] { return !sink.calls.empty(); }));
  EXPECT_EQ(sink.calls[0].download, &download);
  EXPECT_EQ(sink.calls[0].result, UZO_HTTP_OK);
  EXPECT_EQ(sink.calls[0].body, "hello body");
  // Delivery is on the starting thread's queue, and here that is the test thread.
  EXPECT_EQ(sink.calls[0].thread, std::this_thread::get_id());
  EXPECT_FALSE(download.IsDownloadingForTesting());

  // A later download's completion comes alone: the first one reported once.
  ASSERT_NE(download.DownloadToBuffer(server_.Url("/hello").c_str(), nullptr), 0);
  ASSERT_TRUE(PumpUntil([&] { return sink.calls.size() >= 2; }));
  // Exactly two calls: the first download is not reported again.
  EXPECT_EQ(sink.calls.size(), 2u);
}

TEST_F(HttpDownloadTest, DeliversOnTheQueueOfAnotherStartingThread) {
  std::thread::id worker, reportedOn;
  std::thread t([&] {
    worker = std::this_thread::get_id();
    CUzoHttpDownload download;
    RecordingSink sink;
    download.SetUIInterface(&sink);
    // If the start fails, reportedOn stays a default thread id, which equals no running thread, so
    // the check below fails.
    if (download.DownloadToBuffer(server_.Url("/hello").c_str(), nullptr) == 0) return;
    if (PumpUntil([&] { return !sink.calls.empty(); })) reportedOn = sink.calls[0].thread;
  });
  t.join();
  EXPECT_EQ(reportedOn, worker);
}

TEST_F(HttpDownloadTest, SinkMayStartTheNextDownloadFromInsideTheCompletion) {
  CUzoHttpDownload download;
  RecordingSink sink;
  download.SetUIInterface(&sink);
  const std::u16string url = server_.Url("/hello");
  // Only the first completion starts another download; otherwise each completion would start the
  // next without end.
  sink.then = [&](CUzoHttpDownload* d) {
    if (sink.calls.size() == 1) {
      EXPECT_EQ(sink.calls[0].body, "hello body");
      EXPECT_NE(d->DownloadToBuffer(url.c_str(), nullptr), 0);
    }
  };
  ASSERT_NE(download.DownloadToBuffer(url.c_str(), nullptr), 0);
  ASSERT_TRUE(PumpUntil([&] { return sink.calls.size() == 2; }));
  EXPECT_EQ(sink.calls[1].result, UZO_HTTP_OK);
}

TEST_F(HttpDownloadTest, EndsWithTheRightResultAndNoDataOnEveryFailure) {
  struct Case {
    const char* path;
    uint32_t result;
    size_t bodySize;
  };
  // The cap is inclusive: /exact-cap succeeds with kMaxBodyBytes bytes, and one byte more fails
  // whether or not a length is sent. Every failure delivers an empty body.
  const Case cases[] = {
      {"/missing", UZO_HTTP_E_STATUS, 0},
      {"/exact-cap", UZO_HTTP_OK, CUzoHttpDownload::kMaxBodyBytes},
      {"/over-cap", UZO_HTTP_E_TOO_LARGE, 0},
      {"/over-cap-chunked", UZO_HTTP_E_TOO_LARGE, 0},
      {"/hop/5", UZO_HTTP_OK, 6},        // five redirects are followed
      {"/hop/6", UZO_HTTP_E_NETWORK, 0}, // the sixth is not
      {"/to-ftp", UZO_HTTP_E_NETWORK, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Each case uses its own download object through Fetch.
    const Completion done = Fetch(c.path);
    EXPECT_EQ(done.result, c.result);
    EXPECT_EQ(done.body.size(), c.bodySize);
  }
}

TEST_F(HttpDownloadTest, AServerThatNeverAnswersEndsAtTheTimeLimit) {
  // A 300 ms limit against a handler that holds for up to 30 s.
  CUzoHttpDownload::SetTimeLimitForTesting(300);
  const Completion done = Fetch("/hold");
  EXPECT_EQ(done.result, UZO_HTTP_E_TIMEOUT);
  EXPECT_TRUE(done.body.empty());
}

TEST_F(HttpDownloadTest, TheTimeLimitAlsoRunsOnTheQueuesClock) {
  // The virtual clock passes the limit long before the transfer's own one.
  Win32SetClockForTesting(TRUE, 1000);
  CUzoHttpDownload download;
  RecordingSink sink;
  download.SetUIInterface(&sink);
  ASSERT_NE(download.DownloadToBuffer(server_.Url("/hold").c_str(), nullptr), 0);
  // Advancing by exactly the limit makes its timeout due on the queue's clock.
  ASSERT_TRUE(Win32AdvanceClockForTesting(CUzoHttpDownload::kTimeLimitMs));
  // Due at once: what the queue holds now completes the download.
  MSG msg;
  while (PeekMessageW(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  ASSERT_EQ(sink.calls.size(), 1u);
  EXPECT_EQ(sink.calls[0].result, UZO_HTTP_E_TIMEOUT);
  EXPECT_TRUE(sink.calls[0].body.empty());
  EXPECT_FALSE(download.IsDownloadingForTesting());

  // The object is free again, and the given-up transfer reports nothing.
  server_.Release();
  ASSERT_NE(download.DownloadToBuffer(server_.Url("/hello").c_str(), nullptr), 0);
  ASSERT_TRUE(PumpUntil([&] { return sink.calls.size() >= 2; }));
  EXPECT_EQ(sink.calls[1].result, UZO_HTTP_OK);
  EXPECT_EQ(sink.calls[1].body, "hello body");
  // Only two calls: the timeout and /hello, with nothing from the abandoned transfer.
  EXPECT_EQ(sink.calls.size(), 2u);
  Win32SetClockForTesting(FALSE, 0);
}

TEST_F(HttpDownloadTest, NothingConnectedEndsAsANetworkFailure) {
  // Port 1 on the loopback address: nobody listens there.
  CUzoHttpDownload download;
  RecordingSink sink;
  download.SetUIInterface(&sink);
  // Connection refusal is reported through the sink as a network failure, not refused at start.
  ASSERT_NE(download.DownloadToBuffer(u"http://127.0.0.1:1/", nullptr), 0);
  ASSERT_TRUE(PumpUntil([&] { return !sink.calls.empty(); }));
  EXPECT_EQ(sink.calls[0].result, UZO_HTTP_E_NETWORK);
}

TEST_F(HttpDownloadTest, RefusesWhatItWillNotFetchAndReportsNothing) {
  // Refused: null, empty, non-HTTP schemes, no host and no scheme. A refused start returns 0 and
  // reports nothing.
  const char16_t* urls[] = {nullptr, u"", u"ftp://127.0.0.1/x", u"file:///etc/passwd", u"http://", u"127.0.0.1/x"};
  CUzoHttpDownload download;
  RecordingSink sink;
  download.SetUIInterface(&sink);
  for (const char16_t* url : urls) EXPECT_EQ(download.DownloadToBuffer(url, nullptr), 0);
  int reserved = 0;
  EXPECT_EQ(download.DownloadToBuffer(server_.Url("/hello").c_str(), &reserved), 0);
  EXPECT_FALSE(download.IsDownloadingForTesting());
  // A real download afterwards is the only one reported.
  ASSERT_NE(download.DownloadToBuffer(server_.Url("/hello").c_str(), nullptr), 0);
  ASSERT_TRUE(PumpUntil([&] { return !sink.calls.empty(); }));
  EXPECT_EQ(sink.calls.size(), 1u);
}

TEST_F(HttpDownloadTest, HeadersAreReplacedByNameAndRemovedByAnEmptyValue) {
  CUzoHttpDownload download;
  RecordingSink sink;
  download.SetUIInterface(&sink);
  const std::u16string url = server_.Url("/hello");
  auto fetch = [&] {
    const size_t before = sink.calls.size();
    ASSERT_NE(download.DownloadToBuffer(url.c_str(), nullptr), 0);
    ASSERT_TRUE(PumpUntil([&] { return sink.calls.size() > before; }));
  };
  // Header names match without regard to case, so "referer" replaces "Referer" and the server sees
  // only the second value.
  ASSERT_TRUE(download.AddInfo(u"Referer", u"http://first.example/"));
  ASSERT_TRUE(download.AddInfo(u"referer", u"http://second.example/"));
  fetch();
  // An empty value removes the header, so the next two requests carry none; the refused calls
  // below leave it removed.
  ASSERT_TRUE(download.AddInfo(u"Referer", u""));
  fetch();
  // Header injection is refused and changes nothing.
  EXPECT_FALSE(download.AddInfo(u"Referer", u"x\r\nX-Injected: 1"));
  EXPECT_FALSE(download.AddInfo(u"Bad:Name", u"x"));
  EXPECT_FALSE(download.AddInfo(u"", u"x"));
  EXPECT_FALSE(download.AddInfo(nullptr, u"x"));
  fetch();
  // One entry per fetch: the replaced value, then two requests without the header.
  EXPECT_EQ(server_.Referers(), (std::vector<std::string>{"http://second.example/", "<none>", "<none>"}));
}

TEST_F(HttpDownloadTest, DestroyingTheObjectCancelsItsReport) {
  RecordingSink sink;
  {
    CUzoHttpDownload doomed;
    doomed.SetUIInterface(&sink);
    // The object is destroyed while /hold is still pending.
    ASSERT_NE(doomed.DownloadToBuffer(server_.Url("/hold").c_str(), nullptr), 0);
  }
  // Releasing lets the cancelled transfer finish after its object is gone; nothing may reach its
  // sink.
  server_.Release();
  // A download started afterwards on this thread completes after anything
  // the cancelled one could still have posted.
  CUzoHttpDownload next;
  RecordingSink nextSink;
  next.SetUIInterface(&nextSink);
  // Completions arrive in queue order, so once this one has been dispatched, anything the
  // destroyed download could have posted has been dispatched too.
  ASSERT_NE(next.DownloadToBuffer(server_.Url("/hold").c_str(), nullptr), 0);
  ASSERT_TRUE(PumpUntil([&] { return !nextSink.calls.empty(); }));
  // /hold is already released, so this request answers "late" at once.
  EXPECT_EQ(nextSink.calls[0].body, "late");
  EXPECT_TRUE(sink.calls.empty());
}

TEST(HttpsDownload, AServerWithACertificateNobodyVouchesForIsRefused) {
  // A self-signed certificate for 127.0.0.1, made for this test.
  EVP_PKEY* key = EVP_EC_gen("P-256");
  ASSERT_NE(key, nullptr);
  X509* cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // The certificate is valid from a minute ago to an hour ahead, so the refusal can only come from
  // its unknown issuer, not its dates.
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // Issuer equals subject, which makes the certificate self-signed.
  X509_set_issuer_name(cert, name);
  ASSERT_GT(X509_sign(cert, key, EVP_sha256()), 0);

  bool served = false;
  {
    httplib::SSLServer server(cert, key);
    ASSERT_TRUE(server.is_valid());
    server.set_keep_alive_max_count(1);
    server.Get("/hello", [&](const httplib::Request&, httplib::Response& res) {
      served = true;
      res.set_content("secret", "text/plain");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread = fakelive::ListenAfterBind(server);

    CUzoHttpDownload download;
    RecordingSink sink;
    download.SetUIInterface(&sink);
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/hello";
    ASSERT_NE(download.DownloadToBuffer(win32::FromUtf8(url.c_str()).c_str(), nullptr), 0);
    const bool done = PumpUntil([&] { return !sink.calls.empty(); });
    // Stop and join come before the ASSERT, because an early return would destroy a joinable
    // std::thread and end the process.
    server.stop();
    thread.join();
    ASSERT_TRUE(done);
    EXPECT_EQ(sink.calls[0].result, UZO_HTTP_E_NETWORK);
    EXPECT_TRUE(sink.calls[0].body.empty());
  }
  // The handler never ran, so no request got through before the TLS handshake was refused.
  EXPECT_FALSE(served);
  // Freed only after the server's scope, since the server was built from them.
  X509_free(cert);
  EVP_PKEY_free(key);
}

}  // namespace
