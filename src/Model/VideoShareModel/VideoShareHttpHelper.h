// VideoShareHttpHelper: asks the login web service over HTTP to share the
// current live room to one target ("mibble" messenger friends and groups,
// "vessby" personal space, "tarnlet" microblog), one request at a time, and
// hands a key/value result object for each reply to its ICallback.
//
// Guarantees:
// - Requests run in the order they were asked for, one at a time. A
//   completion removes its request from the queue and starts the next one
//   before its result is handed on; a download that failed, timed out,
//   brought no data or belonged to a damaged item still moves the queue on
//   (nothing is handed on for it).
// - Every value in the URL is percent-encoded as UTF-8 (unreserved
//   characters stay as they are). The URL is logged with the client key left
//   out; the client key and the messenger key ("skey") never reach a log.
// - Each reply gets a fresh result object: "type" always, and "code",
//   "msg", "mibble", "vessby", "tarnlet" only when this reply carries them.
//   The code handed on is the reply's top-level "code", -1 when it has none.
// - Reading the reply never throws and is bounded in depth; see
//   vornic::share::ReadShareReply.
//
// Settings ("ViridOdev.ini" beside the library, section "Share"): "BaseUrl",
// the scheme and host (and optional path) of the service, and "Referer", the
// Referer header of every request (empty: none is sent).
//
// Not guaranteed: no lock. Requests and completions run on one thread, the
// one that pumps the queue of the thread that asked (CUzoHttpDownload
// delivers there). The callback is not owned and must outlive the helper's
// last completion.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "Plovet/common/include/ICallback.h"
#include "Util/OwnerThread.h"
#include "uzo/UzoComPtr.h"
#include "uzo/UzoData.h"
#include "uzo/UzoHttpDownload.h"
#include "uzo/UzoString.h"

namespace vornic {
namespace share {

// The service address used when the settings name none.
inline constexpr char16_t kDefaultBaseUrl[] = u"https://share.vornic.example";
// The path of the batch-share request.
inline constexpr char16_t kBatchSharePath[] = u"/brisp_live_batchshare";
// Nesting deeper than this makes a reply unreadable ("json parse fail").
constexpr int kMaxReplyDepth = 32;

// Reads one reply into result. The JSON text is taken from the first '{' to
// the last '}' of text; anything around it is ignored. Sets "code" (32-bit),
// "msg" (text) and the per-target objects "mibble" {code, msg, skey},
// "vessby" {code, msg}, "tarnlet" {code, msg} for the members present; a
// per-target member that is not an object reads as an object without
// members. Lenient reads: a "code" that is not a number in 32-bit range
// reads 0; a "msg" or "skey" that is not a string reads empty (a boolean as
// "true" or "false"). Returns the top-level code, -1 when the reply has
// none or cannot be read. Writes the reply's log lines, never the skey.
// result may be null: the reply is then only read and logged.
int32_t ReadShareReply(const std::string& text, IUzoData* result);

// The UTF-8 bytes of text with every byte but A-Z a-z 0-9 - . _ ~ written
// as %XX (upper-case hexadecimal).
CUzoStringW EncodeUrlValue(const CUzoStringW& text);

// Reads the share settings from path instead of the library's
// "ViridOdev.ini"; null goes back to it. For tests.
void SetSettingsFileForTesting(const char16_t* path);

}  // namespace share
}  // namespace vornic

class VideoShareHttpHelper : public CUzoHttpDownloadSink {
 public:
  VideoShareHttpHelper();
  // Drops the queue. A download still running is cancelled by its object:
  // nothing is handed on afterwards.
  ~VideoShareHttpHelper() override;
  VideoShareHttpHelper(const VideoShareHttpHelper&) = delete;
  VideoShareHttpHelper& operator=(const VideoShareHttpHelper&) = delete;

  // Null leaves the callback as it is and returns 0; otherwise 1.
  int SetCallback(ICallback* callback);
  // Queues a share of roomId to the target type and starts it unless another
  // runs. 1 when a download was started now; 0 when queued behind a running
  // one or when starting failed (the request then stays first in the queue
  // and is tried again by the next call).
  int ShareLiveRequest(CUzoStringW type, uint32_t roomId);
  // Starts the first queued request unless one runs. 1 when the queue was
  // empty or a download started; 0 when busy or when starting failed.
  int RequestNext();

  void OnDownloadComplete(CUzoHttpDownload* download, uint32_t result) override;

  // Reads a reply into the current result object (see ReadShareReply).
  void JsonParser(std::string text);

  int SetBusy();
  int ClearBusy();
  int IsBusy() const { return m_bBusy; }
  // For tests only: requests not yet completed, the running one included.
  size_t QueueLengthForTesting() const { return m_RequestQueue.size(); }

 private:
  struct RequestItem {
    CUzoStringW url;
    CUzoStringW type;
  };

  ICallback* m_pCallback = nullptr;
  CUzoHttpDownload m_HttpDownload;
  int m_bBusy = 0;
  std::deque<RequestItem> m_RequestQueue;
  int32_t m_nCode = -1;
  CUzoComPtr<IUzoData> m_pRepMsgData;
  // The host's thread; the entry points check they are called on it.
  vornic::COwnerThread m_ownerThread;
};
