// HTTP downloads of the base library: CUzoHttpDownload fetches one URL at a
// time into memory and reports the end of each download to its sink.
//
// Guarantees:
// - DownloadToBuffer starts an HTTP GET and returns at once. Every download
//   it started (nonzero result) ends in exactly one OnDownloadComplete of the
//   sink set at that moment, delivered on the thread that started it, when
//   that thread takes the completion from its message queue (GetMessageW or
//   PeekMessageW, then DispatchMessageW). Nothing is ever called from inside
//   DownloadToBuffer, and a download that was not started reports nothing.
// - The transfers run on one worker thread of the base library (libcurl's
//   multi interface); the sink never runs on it.
// - Only http and https are fetched. HTTPS verifies the certificate and the
//   host name. Redirects are followed, at most 5, and only to http or https.
// - A download ends after a hard time limit (15 s, counted both by the
//   transfer and on the starting thread's queue clock, so a virtual clock
//   drives it in tests) and when its body would exceed 1 MiB; it then
//   completes with no data, as do failures of the network and replies whose
//   status is not 2xx.
// - The URL, the request headers and the body are never logged, and
//   libcurl's verbose output is never switched on.
// - Destroying the object while a download runs cancels that download:
//   nothing reaches the object or its sink afterwards. A completion goes to
//   the sink set when it is delivered.
//
// Not guaranteed: an object is used from one thread only, the one that
// starts its downloads; it is not locked. It runs one download at a time.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "uzo/UzoApi.h"

class CUzoHttpDownload;

// Results handed to OnDownloadComplete.
enum : uint32_t {
  UZO_HTTP_OK = 0,              // a 2xx reply; its body is the downloaded buffer
  UZO_HTTP_E_NETWORK = 1,       // no reply: connection, name, TLS or protocol failure
  UZO_HTTP_E_STATUS = 2,        // a reply whose status is not 2xx
  UZO_HTTP_E_TOO_LARGE = 3,     // the body exceeded the cap
  UZO_HTTP_E_TIMEOUT = 4,       // the time limit passed
};

// The notifications of a download. Only OnDownloadComplete is delivered by
// this implementation; the others keep their slots for sinks written
// against the full interface and do nothing by default.
class UZO_API CUzoHttpDownloadSink {
 public:
  virtual ~CUzoHttpDownloadSink();
  virtual void OnConnecting(CUzoHttpDownload* download, const char16_t* host) {}
  virtual void OnConnected(CUzoHttpDownload* download) {}
  virtual void OnDownloadStart(CUzoHttpDownload* download, uint32_t a, uint32_t b) {}
  virtual void OnProgress(CUzoHttpDownload* download, uint32_t done, uint32_t total) {}
  // The end of a started download; result is one of UZO_HTTP_*. The sink may
  // start the next download of the same object from inside this call.
  virtual void OnDownloadComplete(CUzoHttpDownload* download, uint32_t result) {}
  virtual void OnRedirected(CUzoHttpDownload* download, const char16_t* url) {}
  virtual void OnError(CUzoHttpDownload* download, uint32_t code) {}
};

class UZO_API CUzoHttpDownload {
 public:
  static constexpr uint32_t kTimeLimitMs = 15000;
  static constexpr uint32_t kMaxBodyBytes = 1024 * 1024;
  static constexpr long kMaxRedirects = 5;

  CUzoHttpDownload();
  ~CUzoHttpDownload();
  CUzoHttpDownload(const CUzoHttpDownload&) = delete;
  CUzoHttpDownload& operator=(const CUzoHttpDownload&) = delete;

  // The sink of later completions; null: none. Not owned.
  void SetUIInterface(CUzoHttpDownloadSink* sink);
  // Sets a request header of every later download; the same name again
  // (compared without regard to ASCII case) replaces its value, an empty
  // value removes it. False, with nothing changed, for a null or empty name,
  // a name that holds ':' or a blank, or a name or value that holds a line
  // break (which would smuggle in another header).
  bool AddInfo(const char16_t* name, const char16_t* value);
  // Starts a GET of url into memory; reserved must be null. Nonzero when the
  // download was started; 0 (nothing will be reported) for a null or empty
  // URL, a scheme other than http or https, while another download of this
  // object runs, or when the worker or the thread's queue cannot be had.
  int DownloadToBuffer(const char16_t* url, void* reserved);
  // The body of the last completed download: empty before the first, after
  // a completion with no data, and from the start of the next download.
  // Valid until then. Both outputs are required.
  bool GetDownloadedBuffer(const uint8_t** data, uint32_t* length) const;
  // For tests only: whether a started download has not completed yet.
  bool IsDownloadingForTesting() const { return job_ != 0; }

  // Replaces the time limit of downloads started afterwards (0: back to
  // kTimeLimitMs). For tests that watch a server that never answers.
  static void SetTimeLimitForTesting(uint32_t ms);

 private:
  friend struct UzoHttpDelivery;

  CUzoHttpDownloadSink* sink_ = nullptr;
  std::vector<std::pair<std::string, std::string>> headers_;  // UTF-8 name, value
  std::string body_;
  uint64_t job_ = 0;  // the running download's id, 0 when none
};
