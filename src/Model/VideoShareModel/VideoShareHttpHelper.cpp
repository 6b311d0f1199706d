/*
 * Builds batch-share URLs, runs them one at a time through a single CUzoHttpDownload, and turns
 * each JSON reply into an IUzoData result for the callback. The free functions read the Share
 * settings from an INI file, percent-encode URL values and parse replies. The class keeps a FIFO
 * queue whose front item is the running request, plus a busy flag. ShareLiveRequest queues an item
 * and calls RequestNext; OnDownloadComplete pops the front, clears busy, parses into a fresh
 * m_pRepMsgData, starts the next item, then hands the result on. JsonParser and OnDownloadComplete
 * share m_nCode and m_pRepMsgData.
 */
#include "Model/VideoShareModel/VideoShareHttpHelper.h"

#include <json/json.h>

#include <cstring>
#include <limits>
#include <memory>

#include "BaseInfo/BaseInfo.h"
#include "Model/VideoShareModel/ShareTargets.h"
#include "Util/LogHelper.h"
#include "Util/PathUtil.h"
#include "uzo/Convert.h"
#include "win32/win32.h"

namespace vornic {
namespace share {

namespace {

// Empty means the library's settings file; SetSettingsFileForTesting sets it.
CUzoStringW g_settingsFileForTesting;

CUzoStringW SettingsFile() {
  return g_settingsFileForTesting.IsEmpty() ? GetSettingsFilePath() : g_settingsFileForTesting;
}

CUzoStringW ReadSetting(const char16_t* key, const char16_t* fallback) {
  // The size passed is a count of characters (2048), not bytes; GetPrivateProfileStringW cuts a
  // longer value to fit and ends it with a terminator.
  char16_t value[2048] = {};
  const CUzoStringW file = SettingsFile();
  GetPrivateProfileStringW(u"Share", key, fallback, value, sizeof value / sizeof value[0], file);
  return CUzoStringW(value);
}

// The service address without trailing '/'.
CUzoStringW BaseUrl() {
  CUzoStringW base = ReadSetting(u"BaseUrl", u"");
  if (base.IsEmpty()) base = kDefaultBaseUrl;
  while (base.GetLength() > 0 && base.GetString()[base.GetLength() - 1] == u'/') base = base.Left(base.GetLength() - 1);
  return base;
}

// Returns null for a value that is not an object, so callers can look up members of any value
// without checking its type first.
const Json::Value* Member(const Json::Value& object, const char* key) {
  if (!object.isObject()) return nullptr;
  return object.find(key, key + std::strlen(key));
}

// A double in 32-bit range is truncated toward zero: 3.9 reads 3. Out-of-range numbers (3e10),
// strings ("5") and other types read 0.
int32_t ReadInt(const Json::Value* v) {
  if (v == nullptr) return 0;
  if (v->isInt()) return v->asInt();
  if (v->isDouble()) {
    const double d = v->asDouble();
    if (d >= std::numeric_limits<int32_t>::min() && d <= std::numeric_limits<int32_t>::max()) {
      return static_cast<int32_t>(d);
    }
  }
  return 0;
}

// Numbers, arrays and objects read as an empty string.
std::string ReadText(const Json::Value* v) {
  if (v == nullptr) return std::string();
  if (v->isString()) return v->asString();
  if (v->isBool()) return v->asBool() ? "true" : "false";
  return std::string();
}

CUzoStringW Wide(const std::string& utf8) {
  return Util::Convert::Utf8ToWS(utf8.data(), static_cast<int>(utf8.size()));
}

// The per-target object of the reply, or an empty object when the member is
// present but not an object.
const Json::Value& TargetObject(const Json::Value& member) {
  // A static so the returned reference outlives the call; every lookup on it returns null, so code
  // reads 0 and msg reads empty.
  static const Json::Value empty(Json::objectValue);
  return member.isObject() ? member : empty;
}

// One "code"/"msg" (and for the messenger "skey") object into result under
// key. False when it could not be set.
bool PutTarget(IUzoData* result, const char16_t* key, int32_t code, const std::string& msg,
               const std::string* skey) {
  // A null result counts as success, so the read-and-log-only mode walks every target.
  if (result == nullptr) return true;
  CUzoComPtr<IUzoData> target(Util::Data::CreateUzoData());
  if (!target) return false;
  // The signed code is stored by bit pattern: -1 becomes 0xFFFFFFFF.
  target->PutDWord(u"code", static_cast<uint32_t>(code));
  target->PutString(u"msg", Wide(msg));
  if (skey != nullptr) target->PutString(u"skey", Wide(*skey));
  return result->PutData(key, target.Get()) == UZO_OK;
}

}  // namespace

int32_t ReadShareReply(const std::string& text, IUzoData* result) {
  if (text.empty()) {
    LOG_POINT(u"待parser的字符串为空");
    return -1;
  }
  // The slice runs from the first '{' to the last '}' inclusive: "cb({...});" yields "{...}",
  // while "}{" fails the order check below.
  const size_t start = text.find('{');
  if (start == std::string::npos) {
    LOG_POINT(u"找不到 { 的开始位置");
    return -1;
  }
  const size_t end = text.rfind('}');
  if (end == std::string::npos) {
    LOG_POINT(u"找不到 } 的开始位置");
    return -1;
  }
  if (end <= start) {
    LOG_POINT(u"nEndPos <= nStartPos");
    return -1;
  }

  Json::Value root;
  bool parsed = false;
  try {
    Json::CharReaderBuilder builder;
    // stackLimit bounds nesting at kMaxReplyDepth; a reader that throws, for example on exceeding
    // it, is turned into a parse failure by the catch.
    builder["collectComments"] = true;
    builder["stackLimit"] = kMaxReplyDepth;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    const char* begin = text.data() + start;
    // end + 1 makes the closing brace part of the parsed range.
    parsed = reader->parse(begin, text.data() + end + 1, &root, &errors);
  } catch (const std::exception&) {
    parsed = false;
  }
  if (!parsed || !root.isObject()) {
    LOG_POINT(u"json parse fail");
    return -1;
  }

  // code stays -1 only when the top-level "code" member is absent; a present but non-numeric code
  // reads 0.
  int32_t code = -1;
  if (const Json::Value* v = Member(root, "code")) {
    code = ReadInt(v);
    LOG_POINT(u"json parser code : %d", code);
    if (result != nullptr) result->PutDWord(u"code", static_cast<uint32_t>(code));
  }
  if (const Json::Value* v = Member(root, "msg")) {
    const CUzoStringW msg = Wide(ReadText(v));
    LOG_POINT(u"json parser msg : %s", msg);
    if (result != nullptr) result->PutString(u"msg", msg);
  }
  // Targets are read in kShareTargets order; a target absent from the reply writes nothing to
  // result.
  for (const ShareTarget& t : kShareTargets) {
    const Json::Value* v = Member(root, t.key);
    if (v == nullptr) continue;
    const Json::Value& target = TargetObject(*v);
    const int32_t targetCode = ReadInt(Member(target, "code"));
    const std::string msg = ReadText(Member(target, "msg"));
    // The skey is read only for targets that carry one, and it appears in no log line below.
    const std::string skey = t.carriesSkey ? ReadText(Member(target, "skey")) : std::string();
    LOG_POINT(u"json parser %s code : %d", t.wideKey, targetCode);
    LOG_POINT(u"json parser %s msg : %s", t.wideKey, Wide(msg));
    if (!PutTarget(result, t.wideKey, targetCode, msg, t.carriesSkey ? &skey : nullptr)) {
      LOG_POINT(u"插入%s失败", t.resultName);
      // The first target that cannot be stored ends the walk; later targets are left out, and the
      // top-level code is still returned.
      return code;
    }
  }
  return code;
}

CUzoStringW EncodeUrlValue(const CUzoStringW& text) {
  // Each UTF-8 byte is written as itself or as three characters. A space becomes "%20" and "é"
  // (bytes C3 A9) becomes "%C3%A9"; the reserve covers the worst case.
  static const char kHex[] = "0123456789ABCDEF";
  const std::string bytes = win32::ToUtf8(text.GetString(), static_cast<size_t>(text.GetLength()));
  std::u16string out;
  out.reserve(bytes.size() * 3);
  for (unsigned char c : bytes) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char16_t>(c);
    } else {
      out += u'%';
      out += static_cast<char16_t>(kHex[c >> 4]);
      out += static_cast<char16_t>(kHex[c & 0xF]);
    }
  }
  return CUzoStringW(out);
}

void SetSettingsFileForTesting(const char16_t* path) { g_settingsFileForTesting = path; }

}  // namespace share
}  // namespace vornic

using vornic::share::EncodeUrlValue;

// Registers this object with the download, so completions arrive in OnDownloadComplete.
VideoShareHttpHelper::VideoShareHttpHelper() { m_HttpDownload.SetUIInterface(this); }

VideoShareHttpHelper::~VideoShareHttpHelper() {
  m_pCallback = nullptr;
  m_pRepMsgData.Reset();
  m_nCode = -1;
  m_RequestQueue.clear();
}

int VideoShareHttpHelper::SetCallback(ICallback* callback) {
  // Null does not clear a callback set earlier.
  if (callback == nullptr) return 0;
  m_pCallback = callback;
  return 1;
}

int VideoShareHttpHelper::ShareLiveRequest(CUzoStringW type, uint32_t roomId) {
  VORNIC_CHECK_OWNER_THREAD(m_ownerThread);
  CBaseInfo* info = GetBaseInfo();
  const UserInfo* user = info->GetUserInfo();
  const SSOTicketInfo* ticket = info->GetSSOTicketInfo();

  // The 64-bit user id is passed as its low and high 32-bit halves.
  const CUzoStringW userId =
      Util::Convert::UInt64ToWS(static_cast<uint32_t>(user->userId), static_cast<uint32_t>(user->userId >> 32));
  // Everything before and after the client key; the log shows the two joined.
  CUzoStringW head = vornic::share::BaseUrl() + vornic::share::kBatchSharePath + u"?clientuin=" +
                     EncodeUrlValue(userId) + u"&clientkey=";
  CUzoStringW tail = CUzoStringW(u"&keyindex=") + EncodeUrlValue(Util::Convert::IntToWS(ticket->keyIndex)) +
                     u"&type=" + EncodeUrlValue(type) + u"&game_id=" +
                     EncodeUrlValue(Util::Convert::UIntToWS(user->gameId)) + u"&room_id=" +
                     EncodeUrlValue(Util::Convert::UIntToWS(roomId)) + u"&hero=" + EncodeUrlValue(user->heroName);
  LOG_POINT(u"分享URL ： %s", head + tail);

  // Only the queued URL holds the encoded client key; head + tail, the string logged above, leaves
  // it out.
  m_RequestQueue.push_back(RequestItem{head + EncodeUrlValue(ticket->clientKey) + tail, type});
  LOG_POINT(u" : 分享类型 type ： %s, 分享队列元素个数 ： %d", type, static_cast<int>(m_RequestQueue.size()));
  // A busy helper only queues; the running request's completion starts this one through
  // RequestNext.
  if (IsBusy()) {
    LOG_POINT(u"有请求正在拉取，进入等待队列");
    return 0;
  }
  return RequestNext();
}

int VideoShareHttpHelper::RequestNext() {
  // An empty queue clears busy and reports success, so the caller sees nothing pending.
  if (m_RequestQueue.empty()) {
    LOG_POINT(u"请求队列为空，返回");
    ClearBusy();
    return 1;
  }
  if (IsBusy()) {
    LOG_POINT(u"有请求正在进行");
    return 0;
  }
  // Busy is set before starting so that calls arriving meanwhile only queue. It is cleared below
  // on failure, leaving the item first in the queue.
  SetBusy();
  // An empty setting removes the header.
  m_HttpDownload.AddInfo(u"Referer", vornic::share::ReadSetting(u"Referer", u""));
  // A copy: the item stays at the front of the queue until its completion pops it.
  const RequestItem item = m_RequestQueue.front();
  if (m_HttpDownload.DownloadToBuffer(item.url, nullptr) != 0) {
    LOG_POINT(u"分享的http请求发送成功");
    return 1;
  }
  ClearBusy();
  LOG_POINT(u"分享的http请求发送失败");
  return 0;
}

void VideoShareHttpHelper::OnDownloadComplete(CUzoHttpDownload* download, uint32_t /*result*/) {
  VORNIC_CHECK_OWNER_THREAD(m_ownerThread);
  if (download == nullptr) {
    LOG_POINT(u"pDownload is null");
    return;
  }
  // A completion with nothing queued has no item to match and is dropped.
  if (m_RequestQueue.empty()) {
    LOG_POINT(u"请求队列为空");
    return;
  }
  const RequestItem item = m_RequestQueue.front();
  // The item is popped and busy is cleared before anything else, so every path below may start the
  // next request.
  m_RequestQueue.pop_front();
  ClearBusy();

  if (item.type.IsEmpty() || item.url.IsEmpty()) {
    LOG_POINT(u"rItem信息残缺");
    if (!m_RequestQueue.empty()) RequestNext();
    return;
  }
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  download->GetDownloadedBuffer(&data, &length);
  if (data == nullptr || length == 0) {
    // A failed, timed-out or empty download: nothing to hand on, but the
    // requests behind it must not wait for a later share to start them.
    LOG_POINT(u"http请求的返回信息为空");
    if (!m_RequestQueue.empty()) RequestNext();
    return;
  }
  // The body is copied before RequestNext below starts another download on the same m_HttpDownload
  // object.
  const std::string body(reinterpret_cast<const char*>(data), length);

  // Nothing of an earlier reply survives into this one's result.
  m_nCode = -1;
  // If creating the object fails, m_pRepMsgData is null. JsonParser then only reads and logs the
  // reply, and the check below hands nothing on.
  m_pRepMsgData.Attach(Util::Data::CreateUzoData());
  if (m_pRepMsgData) m_pRepMsgData->PutString(u"type", item.type);
  JsonParser(body);

  // The next request starts before this result is handed on.
  if (!m_RequestQueue.empty()) RequestNext();

  if (!m_pRepMsgData) {
    LOG_POINT(u"http请求的返回信息解析失败");
    return;
  }
  if (m_pCallback == nullptr) {
    LOG_ASSERT(u"m_pCallback为空。");
    return;
  }
  // The callback may start further shares: it gets its own reference.
  IUzoData* result = m_pRepMsgData.Get();
  result->AddRef();
  CUzoComPtr<IUzoData> hold(result);
  m_pCallback->OnCallback(m_nCode, result);
}

// Writes into whatever m_pRepMsgData holds at the time; m_nCode becomes -1 for an unreadable
// reply.
void VideoShareHttpHelper::JsonParser(std::string text) { m_nCode = vornic::share::ReadShareReply(text, m_pRepMsgData.Get()); }

// The return values are constant: 1 from SetBusy, 0 from ClearBusy.
int VideoShareHttpHelper::SetBusy() {
  m_bBusy = 1;
  return 1;
}

int VideoShareHttpHelper::ClearBusy() {
  m_bBusy = 0;
  return 0;
}
