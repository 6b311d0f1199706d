#include "Host.h"

#include <utility>

#include "Console.h"

namespace vornic_host {

std::vector<Report> Host::Take() {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<Report> out;
  out.swap(reports_);
  return out;
}

void Host::OnEnterInHallResult(int stage, int code) { Add({Report::kEnterInHall, stage, code}); }

void Host::OnEnterRoomResult(int stage, int code, const char16_t* message) {
  Report r{Report::kEnterRoom, stage, code};
  r.text = Utf8(message);
  Add(std::move(r));
}

void Host::OnOpenVideoAuthResult(int stage, int code) { Add({Report::kOpenVideoAuth, stage, code}); }

void Host::OnLeaveRoomResult(int result) { Add({Report::kLeave, result}); }

void Host::OnHttpShareResult(int kind, int code, const char16_t* message) {
  Report r{Report::kHttpShare, kind, code};
  r.text = Utf8(message);
  Add(std::move(r));
}

void Host::OnShareToMibbleFriendsResult(int result) { Add({Report::kMibbleShare, result}); }

void Host::OnShareToFenwixResult(int result) { Add({Report::kFenwixShare, result}); }

void Host::OnFriendList(const FriendListRow* rows, unsigned count) {
  Report r{Report::kFriends, static_cast<int>(count)};
  if (rows != nullptr) r.rows.assign(rows, rows + count);
  Add(std::move(r));
}

void Host::OnCameraFrame(const void* data, int width, int height, int) {
  if (data == nullptr) return;
  cameraWidth = static_cast<uint32_t>(width);
  cameraHeight = static_cast<uint32_t>(height);
  cameraFrames.fetch_add(1);
}

void Host::OnChatMsg(const ChatMsgRecord* record) {
  if (record == nullptr) return;
  Report r{Report::kChat};
  r.text = Utf8(record->nick, 260);
  r.text2 = Utf8(record->text, 260);
  Add(std::move(r));
}

void Host::OnRoomUserCount(int count) { Add({Report::kUserCount, count}); }

void Host::OnGiftCount(unsigned total) { Add({Report::kGiftCount, static_cast<int>(total)}); }

void Host::OnChargeGift(const char16_t* user, const char16_t* gift, unsigned count) {
  Report r{Report::kChargeGift, static_cast<int>(count)};
  r.text = Utf8(user);
  r.text2 = Utf8(gift);
  Add(std::move(r));
}

// The values as the interface names them (include/vornic/LiveEngine.h): a
// figures report's a encoded, b lost, c bytes, e the output's kbit/s; a
// causes report's b lost to the link, c lost to the machine, e the video's
// kbit/s; a link report's b the link's kbit/s, c the video rate that fits
// it, d lost to a slow output, e the output's open time; d why the stream
// failed in the other two. The failure is stored last, so that a reader who
// sees it sees the values of its report too; a figures report's count
// last of all, after every value that came before it.
void Host::OnMediaEngineData(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e) {
  if (a == kMediaDataLink) {
    // The link's measure before the rate that fits it, so that a reader
    // who sees the rate sees the measure it came from.
    linkKbps = b;
    fitKbps = c;
    if (d != lostToOutput.load()) outputLossAt_ = mediaReports.load();
    lostToOutput = d;
    openMs = e;
    return;
  }
  if (a == kMediaDataCauses) {
    lostToLink = b;
    lostToMachine = c;
    videoKbps = e;
    haveCauses = true;
    if (b > 0 || (e > 0 && e < askedKbps_)) linkFellBehind = true;
  } else {
    encoded = a;
    lost = b;
    bytes = c;
    kbps = e;
    haveMediaData = true;
  }
  if (d != 0 && outputError.load() == 0) outputError = d;
  if (a != kMediaDataCauses) mediaReports.fetch_add(1);
}

void Host::Add(Report r) {
  std::lock_guard<std::mutex> hold(lock_);
  reports_.push_back(std::move(r));
}

}  // namespace vornic_host
