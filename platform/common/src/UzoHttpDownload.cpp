/*
 * Runs HTTP GET downloads into memory on one shared worker thread that drives libcurl's multi
 * interface, then delivers each result on the thread that started it. DownloadToBuffer builds a
 * Job, records the download in that thread's t_waiting, submits the job, and sets a timer on the
 * thread's message-only window. The worker stores each outcome in finished_ under the job id and
 * posts kDoneMessage to that window. DeliveryWindowProc runs in the starting thread's message
 * loop. It completes the download with the worker's result or, when the timer fires first, as
 * timed out. Whichever arrives first removes the t_waiting entry, so the sink is called at most
 * once per download.
 */
#include "uzo/UzoHttpDownload.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <new>
#include <thread>

#include "win32/ThreadSafety.h"
#include "win32/win32.h"

namespace {

// The worker posts this message to a starting thread's window, with the job id in lParam.
constexpr UINT kDoneMessage = WM_USER + 0x48;
constexpr char16_t kWindowClass[] = u"UzoHttpDownloadWnd";
constexpr char16_t kWindowProp[] = u"UzoHttpDownloadWnd";

// Read once for each DownloadToBuffer call, so a change affects only downloads started afterwards.
std::atomic<uint32_t> g_timeLimitMs{CUzoHttpDownload::kTimeLimitMs};

// One download as the worker runs it.
struct Job {
  // 0 means no job; NewId never hands out 0.
  uint64_t id = 0;
  std::string url;
  std::vector<std::string> headerLines;
  uint32_t timeLimitMs = CUzoHttpDownload::kTimeLimitMs;
  HWND hwnd = 0;  // the window of the starting thread
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::string body;
  bool tooLarge = false;

  // Every path that drops a running job first removes its easy handle from the multi handle
  // (Remove, Finish's callers, the failed add in Run).
  ~Job() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (headers != nullptr) curl_slist_free_all(headers);
  }
};

struct Finished {
  std::string body;
  uint32_t result = UZO_HTTP_E_NETWORK;
};

// The test is written as a subtraction so it cannot overflow, and body never grows past
// kMaxBodyBytes. For example, with 10 bytes of room left, a 16-byte chunk is refused and tooLarge
// is set. A failed append also ends the transfer but leaves tooLarge false, so it is reported as a
// network error.
size_t OnBody(char* data, size_t size, size_t count, void* context) {
  Job* job = static_cast<Job*>(context);
  const size_t bytes = size * count;
  if (bytes > CUzoHttpDownload::kMaxBodyBytes - job->body.size()) {
    job->tooLarge = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  try {
    job->body.append(data, bytes);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return bytes;
}

// The one worker thread: it owns the multi handle and every running easy
// handle; other threads talk to it through the lists below, under the lock.
class Worker {
 public:
  static Worker& Get() {
    static Worker worker;
    return worker;
  }

  // fetch_add returns the previous value, so the first id is 1.
  uint64_t NewId() { return nextId_.fetch_add(1) + 1; }

  // The thread is started by the first submit. The call returns false once stopping has begun or
  // when the multi handle or the thread cannot be created. The wakeup interrupts curl_multi_poll
  // so the job starts now rather than after the poll's 1000 ms.
  bool Submit(std::unique_ptr<Job> job) {
    vornic::MutexLock hold(lock_);
    if (!StartLocked()) return false;
    incoming_.push_back(std::move(job));
    curl_multi_wakeup(multi_);
    return true;
  }

  // The job's result will never be delivered.
  void Cancel(uint64_t id) {
    vornic::MutexLock hold(lock_);
    auto in = std::find_if(incoming_.begin(), incoming_.end(),
                           [&](const std::unique_ptr<Job>& j) { return j->id == id; });
    if (in != incoming_.end()) {
      incoming_.erase(in);
      return;
    }
    if (finished_.erase(id) != 0) return;
    cancels_.push_back(id);
    if (multi_ != nullptr) curl_multi_wakeup(multi_);
  }

  // The result is moved out and erased, so a second take for the same id returns false.
  bool TakeFinished(uint64_t id, Finished* out) {
    vornic::MutexLock hold(lock_);
    auto it = finished_.find(id);
    if (it == finished_.end()) return false;
    *out = std::move(it->second);
    finished_.erase(it);
    return true;
  }

 private:
  Worker() { curl_global_init(CURL_GLOBAL_DEFAULT); }
  // Runs at static destruction. stop_ is set under the lock and the poll is woken so that Run
  // leaves its loop. The thread is joined before the multi handle is cleaned up, since the thread
  // still uses that handle until it ends.
  ~Worker() {
    {
      vornic::MutexLock hold(lock_);
      stop_ = true;
      if (multi_ != nullptr) curl_multi_wakeup(multi_);
    }
    if (thread_.joinable()) thread_.join();
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
  }

  // Called with lock_ held. Once the thread has started it stays joinable, so later calls return
  // true. If creating the thread fails, multi_ is kept and the next Submit tries again.
  bool StartLocked() {
    if (stop_) return false;
    if (thread_.joinable()) return true;
    if (multi_ == nullptr) multi_ = curl_multi_init();
    if (multi_ == nullptr) return false;
    try {
      thread_ = std::thread(&Worker::Run, this);
    } catch (const std::exception&) {
      return false;
    }
    return true;
  }

  // On failure, whatever is already built (easy handle, header list) stays in the job, where ~Job
  // frees it. The options below allow only http and https, on redirects too, and require the peer
  // and host to be verified. One time limit covers both connecting and the whole transfer.
  // MAXFILESIZE lets libcurl refuse a body whose announced size is too large. NOSIGNAL keeps
  // libcurl from using signals for its timeouts in this multi-threaded process.
  bool AddToMulti(Job* job) {
    job->easy = curl_easy_init();
    if (job->easy == nullptr) return false;
    for (const std::string& line : job->headerLines) {
      curl_slist* grown = curl_slist_append(job->headers, line.c_str());
      if (grown == nullptr) return false;
      job->headers = grown;
    }
    CURL* e = job->easy;
    curl_easy_setopt(e, CURLOPT_URL, job->url.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, CUzoHttpDownload::kMaxRedirects);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(job->timeLimitMs));
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(job->timeLimitMs));
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(CUzoHttpDownload::kMaxBodyBytes));
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, job);
    // Lets Run find the job again from the easy handle that libcurl reports as done.
    curl_easy_setopt(e, CURLOPT_PRIVATE, job);
    if (job->headers != nullptr) curl_easy_setopt(e, CURLOPT_HTTPHEADER, job->headers);
    return curl_multi_add_handle(multi_, e) == CURLM_OK;
  }

  static uint32_t ResultOf(Job* job, CURLcode code) {
    // tooLarge is checked first because OnBody's refusal surfaces as CURLE_WRITE_ERROR. After a
    // successful transfer only a 2xx status counts as success, so 204 gives UZO_HTTP_OK and 404
    // gives UZO_HTTP_E_STATUS.
    if (job->tooLarge || code == CURLE_FILESIZE_EXCEEDED) return UZO_HTTP_E_TOO_LARGE;
    if (code == CURLE_OPERATION_TIMEDOUT) return UZO_HTTP_E_TIMEOUT;
    if (code != CURLE_OK) return UZO_HTTP_E_NETWORK;
    long status = 0;
    curl_easy_getinfo(job->easy, CURLINFO_RESPONSE_CODE, &status);
    return status >= 200 && status < 300 ? UZO_HTTP_OK : UZO_HTTP_E_STATUS;
  }

  // Hands the job's result to its thread. Called on the worker thread.
  void Finish(std::unique_ptr<Job> job, uint32_t result) {
    Finished done;
    done.result = result;
    if (result == UZO_HTTP_OK) done.body.swap(job->body);
    vornic::MutexLock hold(lock_);
    finished_[job->id] = std::move(done);
    // A thread that has ended has no window any more: its result is dropped.
    if (!PostMessageW(job->hwnd, kDoneMessage, 0, static_cast<LPARAM>(job->id))) finished_.erase(job->id);
  }

  void Remove(std::unique_ptr<Job>& job) {
    if (job->easy != nullptr) curl_multi_remove_handle(multi_, job->easy);
    job.reset();
  }

  // Each pass moves the queued jobs and cancellations out under the lock and then works without
  // it, so Submit and Cancel never wait on libcurl. The poll sleeps up to 1000 ms or until a
  // wakeup.
  void Run() {
    std::map<uint64_t, std::unique_ptr<Job>> running;
    for (;;) {
      std::vector<std::unique_ptr<Job>> added;
      std::vector<uint64_t> cancelled;
      {
        vornic::MutexLock hold(lock_);
        if (stop_) break;
        added.swap(incoming_);
        cancelled.swap(cancels_);
      }
      for (uint64_t id : cancelled) {
        auto it = running.find(id);
        if (it == running.end()) continue;
        Remove(it->second);
        running.erase(it);
      }
      for (std::unique_ptr<Job>& job : added) {
        if (!AddToMulti(job.get())) {
          if (job->easy != nullptr) curl_multi_remove_handle(multi_, job->easy);
          Finish(std::move(job), UZO_HTTP_E_NETWORK);
          continue;
        }
        const uint64_t id = job->id;
        running[id] = std::move(job);
      }
      int active = 0;
      curl_multi_perform(multi_, &active);
      int left = 0;
      while (CURLMsg* m = curl_multi_info_read(multi_, &left)) {
        if (m->msg != CURLMSG_DONE) continue;
        Job* raw = nullptr;
        curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&raw));
        const CURLcode code = m->data.result;
        auto it = raw != nullptr ? running.find(raw->id) : running.end();
        // A handle whose job is no longer running is skipped.
        if (it == running.end()) continue;
        std::unique_ptr<Job> job = std::move(it->second);
        running.erase(it);
        const uint32_t result = ResultOf(job.get(), code);
        curl_multi_remove_handle(multi_, job->easy);
        Finish(std::move(job), result);
      }
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
    // When stopping, the remaining transfers are removed and freed; their results are never
    // delivered.
    for (auto& entry : running) Remove(entry.second);
  }

  vornic::Mutex lock_;
  std::thread thread_;
  CURLM* multi_ = nullptr;
  // Read and written only with lock_ held.
  bool stop_ = false;
  std::atomic<uint64_t> nextId_{0};
  std::vector<std::unique_ptr<Job>> incoming_ VORNIC_GUARDED_BY(lock_);
  std::vector<uint64_t> cancels_ VORNIC_GUARDED_BY(lock_);
  std::map<uint64_t, Finished> finished_ VORNIC_GUARDED_BY(lock_);
};

// The downloads of this thread waiting for their completion, by job id.
thread_local std::map<uint64_t, CUzoHttpDownload*> t_waiting;

// Declared here because ThreadWindow registers it before its definition.
LRESULT CALLBACK DeliveryWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// The message-only window through which the worker reaches this thread.
// The layer removes it when the thread ends; posts to it then fail and the
// worker drops what was meant for the thread.
thread_local HWND t_window = 0;
const char kWindowMarker = 0;  // its address tells our window from a reused handle

// The cached window is reused only while it still exists and carries the marker property;
// otherwise a new window is made for this thread. The window class is registered once per process,
// and an existing class counts as success. A failed registration stays failed for later calls.
HWND ThreadWindow() {
  if (t_window != 0 && IsWindow(t_window) && GetPropW(t_window, kWindowProp) == &kWindowMarker) return t_window;
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &DeliveryWindowProc;
    wc.lpszClassName = kWindowClass;
    return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  if (!registered) return 0;
  t_window = CreateWindowExW(0, kWindowClass, u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  if (t_window != 0) SetPropW(t_window, kWindowProp, const_cast<char*>(&kWindowMarker));
  return t_window;
}

bool IsHttpUrl(const std::string& url) {
  auto startsWith = [&](const char* scheme) {
    const size_t n = std::char_traits<char>::length(scheme);
    if (url.size() <= n) return false;
    for (size_t i = 0; i < n; ++i) {
      char c = url[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != scheme[i]) return false;
    }
    return true;
  };
  return startsWith("http://") || startsWith("https://");
}

// Carriage return and line feed are refused in names and values so that one header cannot become
// two lines. Names are also refused if they contain a colon, space or tab.
bool HasForbidden(const char16_t* text, bool colonToo) {
  for (const char16_t* p = text; *p != 0; ++p) {
    if (*p == u'\r' || *p == u'\n' || (colonToo && (*p == u':' || *p == u' ' || *p == u'\t'))) return true;
  }
  return false;
}

bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

struct UzoHttpDelivery {
  // job_ is cleared before the sink is called, so the sink may start another download from its
  // callback. The body stays empty unless the result is UZO_HTTP_OK.
  static void Complete(CUzoHttpDownload* download, Finished done) {
    download->job_ = 0;
    download->body_.swap(done.body);
    if (download->sink_ != nullptr) download->sink_->OnDownloadComplete(download, done.result);
  }
};

namespace {

LRESULT CALLBACK DeliveryWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_TIMER) {
    // The time limit on the thread's own clock: the download is cancelled
    // and completes as timed out, whatever the worker still waits for.
    const uint64_t id = static_cast<uint64_t>(wParam);
    // The timer's id is the job id.
    KillTimer(hwnd, wParam);
    auto it = t_waiting.find(id);
    if (it == t_waiting.end()) return 0;
    CUzoHttpDownload* download = it->second;
    t_waiting.erase(it);
    Worker::Get().Cancel(id);
    Finished timedOut;
    timedOut.result = UZO_HTTP_E_TIMEOUT;
    UzoHttpDelivery::Complete(download, std::move(timedOut));
    return 0;
  }
  if (message != kDoneMessage) return DefWindowProcW(hwnd, message, wParam, lParam);
  const uint64_t id = static_cast<uint64_t>(lParam);
  Finished done;
  // Nothing is found when the result was already dropped by a cancel or a timeout.
  if (!Worker::Get().TakeFinished(id, &done)) return 0;
  auto it = t_waiting.find(id);
  if (it == t_waiting.end()) return 0;
  KillTimer(hwnd, static_cast<UINT_PTR>(id));
  CUzoHttpDownload* download = it->second;
  t_waiting.erase(it);
  UzoHttpDelivery::Complete(download, std::move(done));
  return 0;
}

}  // namespace

CUzoHttpDownloadSink::~CUzoHttpDownloadSink() = default;

CUzoHttpDownload::CUzoHttpDownload() = default;

// Only a download still waiting has work to undo: its entry, its timer and its job, whose result
// will then be dropped.
CUzoHttpDownload::~CUzoHttpDownload() {
  if (job_ == 0) return;
  t_waiting.erase(job_);
  if (t_window != 0) KillTimer(t_window, static_cast<UINT_PTR>(job_));
  Worker::Get().Cancel(job_);
}

void CUzoHttpDownload::SetUIInterface(CUzoHttpDownloadSink* sink) { sink_ = sink; }

// A null or empty value removes the header. Names match ignoring ASCII case, and a replaced header
// keeps its position. Headers are copied into the job when a download starts, so a change affects
// only later downloads.
bool CUzoHttpDownload::AddInfo(const char16_t* name, const char16_t* value) {
  if (name == nullptr || *name == 0 || HasForbidden(name, true)) return false;
  if (value != nullptr && HasForbidden(value, false)) return false;
  try {
    const std::string n = win32::ToUtf8(name);
    const std::string v = value != nullptr ? win32::ToUtf8(value) : std::string();
    auto it = std::find_if(headers_.begin(), headers_.end(),
                           [&](const std::pair<std::string, std::string>& h) { return SameNameIgnoringCase(h.first, n); });
    if (v.empty()) {
      if (it != headers_.end()) headers_.erase(it);
    } else if (it != headers_.end()) {
      it->second = v;
    } else {
      headers_.emplace_back(n, v);
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Returns 1 when the download has started and 0 otherwise, including while this object still waits
// for an earlier download. A URL with an embedded NUL is refused because libcurl would read only
// the part before it.
int CUzoHttpDownload::DownloadToBuffer(const char16_t* url, void* reserved) {
  if (url == nullptr || reserved != nullptr || job_ != 0) return 0;
  try {
    auto job = std::make_unique<Job>();
    job->url = win32::ToUtf8(url);
    if (!IsHttpUrl(job->url) || job->url.find('\0') != std::string::npos) return 0;
    job->hwnd = ThreadWindow();
    if (job->hwnd == 0) return 0;
    for (const auto& h : headers_) job->headerLines.push_back(h.first + ": " + h.second);
    job->timeLimitMs = g_timeLimitMs.load();
    job->id = Worker::Get().NewId();
    const uint64_t id = job->id;
    const HWND hwnd = job->hwnd;
    const uint32_t limitMs = job->timeLimitMs;
    t_waiting[id] = this;
    if (!Worker::Get().Submit(std::move(job))) {
      t_waiting.erase(id);
      return 0;
    }
    // The same limit on the queue's clock (virtual in tests), so a server
    // that never answers is given up on by the thread's own time.
    SetTimer(hwnd, static_cast<UINT_PTR>(id), limitMs, nullptr);
    // body_ is cleared so that, while waiting, GetDownloadedBuffer reports nothing instead of the
    // last result.
    job_ = id;
    body_.clear();
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return 1;
}

bool CUzoHttpDownload::GetDownloadedBuffer(const uint8_t** data, uint32_t* length) const {
  // An empty body gives null with length 0. The pointer stays valid until the next
  // DownloadToBuffer call or destruction.
  if (data == nullptr || length == nullptr) return false;
  *data = body_.empty() ? nullptr : reinterpret_cast<const uint8_t*>(body_.data());
  *length = static_cast<uint32_t>(body_.size());
  return true;
}

void CUzoHttpDownload::SetTimeLimitForTesting(uint32_t ms) {
  // 0 restores the default limit.
  g_timeLimitMs.store(ms == 0 ? kTimeLimitMs : ms);
}
