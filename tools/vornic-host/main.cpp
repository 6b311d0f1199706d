// vornic-host: a host program of libvornic.so, the way a Linux host uses the
// library. It loads the library, drives one engine through the public
// interface only (include/vornic/ and the library's exports), runs the
// library's work from its own poll loop, and against the fake live server
// (a child process) streams one live-room session:
//   sign in (user, ticket, client key), list audio devices and cameras,
//   enter a room, stream synthetic game frames and the test-pattern camera
//   into a video, follow chat, gifts and the viewer count, share the room to
//   the web, fetch the friend tree, share to a friend, leave, uninitialise,
//   release.
// Run with --help for the options.
#include <netinet/in.h>
#include <sys/socket.h>
#include <dlfcn.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "Clock.h"
#include "Console.h"
#include "FakeServer.h"
#include "Options.h"
#include "Scene.h"
#include "Snapshot.h"
#include "Stats.h"
#include "vornic/LiveEngine.h"
#include "vornic/Records.h"

namespace vornic_host {
namespace {

// ---- small helpers ----------------------------------------------------------

std::string ProgramDir() {
  char path[PATH_MAX] = {};
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  std::string text(path, static_cast<size_t>(n));
  return text.substr(0, text.rfind('/'));
}

std::string Absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[PATH_MAX] = {};
  if (getcwd(cwd, sizeof cwd) == nullptr) return path;
  return std::string(cwd) + "/" + path;
}

template <size_t N>
void SetText(char16_t (&to)[N], const std::string& ascii) {
  size_t i = 0;
  for (; i + 1 < N && i < ascii.size(); ++i) to[i] = static_cast<unsigned char>(ascii[i]);
  to[i] = 0;
}

std::u16string Utf16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

// What the status line shows for a figure that cannot be measured yet.
const char kDash[] = "\u2013";

void RemoveIfEmpty(const std::string& path) {
  struct stat file {};
  if (stat(path.c_str(), &file) == 0 && S_ISREG(file.st_mode) && file.st_size == 0) unlink(path.c_str());
}

// True when a TCP connection to "a.b.c.d:port" is refused: nothing listens
// there (or a firewall says so).
bool ConnectionRefused(const std::string& address) {
  sockaddr_in peer{};
  if (!vornic_host::ParseProxy(address, &peer)) return false;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  bool refused = false;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
    if (errno == ECONNREFUSED) {
      refused = true;
    } else if (errno == EINPROGRESS) {
      pollfd p = {fd, POLLOUT, 0};
      int failure = 0;
      socklen_t length = sizeof failure;
      refused = poll(&p, 1, 2000) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &length) == 0 &&
                failure == ECONNREFUSED;
    }
  }
  close(fd);
  return refused;
}

std::string Megabytes(uint64_t bytes) { return Format("%.2f MB", bytes / 1e6); }

const char* StageName(int stage) {
  switch (stage) {
    case 1: return "the room-id request";
    case 2: return "the room authentication";
    case 3: return "the enter-room request";
    case 4: return "the room-information report";
    case 6: return "the open-video authorisation";
    default: return "an unknown stage";
  }
}

// Why the media engine's stream failed, from the reason its reports carry.
const char* StreamErrorText(uint32_t error) {
  switch (error) {
    case kStreamOpenFailed: return "it could not be opened";
    case kStreamWriteFailed: return "writing to it failed";
    case kStreamTimedOut: return "the receiver did not answer in time";
    case kStreamRefused: return "the receiver refused the connection";
    case kStreamUnsupported: return "it is not an output the media engine can write (scheme, extension or kind of file)";
    case kStreamNameNotResolved: return "the receiver's host name did not resolve";
    default: return "an unknown fault";
  }
}

// True when path is a pipe (FIFO) this process may write to: opened
// without blocking, as the media engine opens it, such a pipe fails only
// when no process reads it.
bool IsWritablePipe(const std::string& path) {
  struct stat file {};
  return stat(path.c_str(), &file) == 0 && S_ISFIFO(file.st_mode) && access(path.c_str(), W_OK) == 0;
}

// Set by SIGINT and SIGTERM, which may land on any thread of the process
// (the library's and FFmpeg's threads do not block them), and read by the
// main thread: a lock-free atomic, both safe in a handler and ordered
// between threads, where a volatile flag is only the former.
std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the interrupt flag must be usable in a signal handler");
void OnInterrupt(int) { g_interrupted.store(true); }

// ---- the session the host signs in with -------------------------------------

// A session made up for a run against the fake server, which takes any
// ticket and key.
Session MadeUpSession() {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::mt19937_64 random{std::random_device{}()};
  auto text = [&](size_t length) {
    std::string out;
    for (size_t i = 0; i < length; ++i) out += kAlphabet[random() % (sizeof kAlphabet - 1)];
    return out;
  };
  Session s;
  s.userId = 4294967298ull;
  s.gameId = 77;
  s.keyIndex = 1;
  s.ticketA = text(48);
  s.ticketB = text(32);
  s.clientKey = text(32);
  return s;
}

// ---- the host callback ------------------------------------------------------

// What the engine reported, in arrival order. Most reports arrive on this
// thread from GLRunQueue or from inside an engine call; the camera frames and
// the media engine's figures arrive on their own threads and only update
// counters.
struct Report {
  enum Kind {
    kEnterInHall, kEnterRoom, kOpenVideoAuth, kLeave, kHttpShare, kMibbleShare, kFenwixShare,
    kFriends, kChat, kUserCount, kGiftCount, kChargeGift
  };
  Kind kind;
  int a = 0, b = 0;
  std::string text, text2;
  std::vector<FriendListRow> rows;
};

class Host : public ILiveEngineEvent {
 public:
  std::vector<Report> Take() {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<Report> out;
    out.swap(reports_);
    return out;
  }

  std::atomic<uint64_t> cameraFrames{0};
  std::atomic<uint32_t> cameraWidth{0}, cameraHeight{0};
  // The media engine's latest figures.
  std::atomic<uint32_t> encoded{0}, lost{0}, bytes{0}, kbps{0};
  std::atomic<bool> haveMediaData{false};
  // Why the stream failed (the media engine's fourth value), 0 while sound.
  std::atomic<uint32_t> outputError{0};

  void OnEnterInHallResult(int stage, int code) override { Add({Report::kEnterInHall, stage, code}); }
  void OnEnterRoomResult(int stage, int code, const char16_t* message) override {
    Report r{Report::kEnterRoom, stage, code};
    r.text = Utf8(message);
    Add(std::move(r));
  }
  void OnOpenVideoAuthResult(int stage, int code) override { Add({Report::kOpenVideoAuth, stage, code}); }
  void OnLeaveRoomResult(int result) override { Add({Report::kLeave, result}); }
  void OnHttpShareResult(int kind, int code, const char16_t* message) override {
    Report r{Report::kHttpShare, kind, code};
    r.text = Utf8(message);
    Add(std::move(r));
  }
  void OnShareToMibbleFriendsResult(int result) override { Add({Report::kMibbleShare, result}); }
  void OnShareToFenwixResult(int result) override { Add({Report::kFenwixShare, result}); }
  void OnFriendList(const FriendListRow* rows, unsigned count) override {
    Report r{Report::kFriends, static_cast<int>(count)};
    if (rows != nullptr) r.rows.assign(rows, rows + count);
    Add(std::move(r));
  }
  void OnCameraFrame(const void* data, int width, int height, int) override {
    if (data == nullptr) return;
    cameraWidth = static_cast<uint32_t>(width);
    cameraHeight = static_cast<uint32_t>(height);
    cameraFrames.fetch_add(1);
  }
  void OnChatMsg(const ChatMsgRecord* record) override {
    if (record == nullptr) return;
    Report r{Report::kChat};
    r.text = Utf8(record->nick, 260);
    r.text2 = Utf8(record->text, 260);
    Add(std::move(r));
  }
  void OnRoomUserCount(int count) override { Add({Report::kUserCount, count}); }
  void OnGiftCount(unsigned total) override { Add({Report::kGiftCount, static_cast<int>(total)}); }
  void OnChargeGift(const char16_t* user, const char16_t* gift, unsigned count) override {
    Report r{Report::kChargeGift, static_cast<int>(count)};
    r.text = Utf8(user);
    r.text2 = Utf8(gift);
    Add(std::move(r));
  }
  void OnMediaEngineData(uint32_t framesEncoded, uint32_t framesLost, uint32_t bytesWritten, uint32_t streamError,
                         uint32_t outKbps) override {
    encoded = framesEncoded;
    lost = framesLost;
    bytes = bytesWritten;
    kbps = outKbps;
    if (streamError != 0 && outputError.load() == 0) outputError = streamError;
    haveMediaData = true;
  }

 private:
  void Add(Report r) {
    std::lock_guard<std::mutex> hold(lock_);
    reports_.push_back(std::move(r));
  }

  std::mutex lock_;
  std::vector<Report> reports_;
};

// ---- the library, loaded the way a plug-in host loads it ---------------------

struct Library {
  ILiveEngine* (*create)() = nullptr;
  void (*release)() = nullptr;
  int (*queueFd)() = nullptr;
  int (*runQueue)() = nullptr;
};

bool LoadLibrary(Library* lib, std::string* error) {
  const std::string path = ProgramDir() + "/libvornic.so";
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    *error = std::string("cannot load libvornic.so: ") + dlerror() + ".";
    return false;
  }
  lib->create = reinterpret_cast<ILiveEngine* (*)()>(dlsym(handle, "GLCreateLiveEngine"));
  lib->release = reinterpret_cast<void (*)()>(dlsym(handle, "GLReleaseLiveEngine"));
  lib->queueFd = reinterpret_cast<int (*)()>(dlsym(handle, "GLGetQueueEventFd"));
  lib->runQueue = reinterpret_cast<int (*)()>(dlsym(handle, "GLRunQueue"));
  if (!lib->create || !lib->release || !lib->queueFd || !lib->runQueue) {
    *error = "libvornic.so lacks one of GLCreateLiveEngine, GLReleaseLiveEngine, GLGetQueueEventFd, GLRunQueue.";
    return false;
  }
  return true;  // never unloaded: the process ends soon after the session
}

// ---- the settings file of this run -------------------------------------------

// The library's settings for this run only, in a private folder named by
// VORNIC_SETTINGS_FILE, so that the file beside the library (which other
// programs, tests among them, read) is never changed.
class RunSettings {
 public:
  ~RunSettings() {
    if (!file_.empty()) unlink(file_.c_str());
    if (!dir_.empty()) rmdir(dir_.c_str());
  }
  bool Write(const std::string& output, const std::string& shareBaseUrl, std::string* error) {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/vornic-host-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    if (mkdtemp(name.data()) == nullptr) {
      *error = std::string("cannot make a folder for the run's settings: ") + std::strerror(errno) + ".";
      return false;
    }
    dir_ = name.data();
    file_ = dir_ + "/ViridOdev.ini";
    std::ofstream out(file_);
    out << "[MediaEngine]\nOutput=" << output << "\n";
    if (!shareBaseUrl.empty()) out << "[Share]\nBaseUrl=" << shareBaseUrl << "\n";
    out.close();
    if (!out) {
      *error = "cannot write the run's settings file.";
      return false;
    }
    setenv("VORNIC_SETTINGS_FILE", file_.c_str(), 1);
    return true;
  }

 private:
  std::string dir_, file_;
};

// ---- the session --------------------------------------------------------------

class Run {
 public:
  Run(const Options& o, const Session& session, Console& console)
      : o_(o), console_(console), scene_(o.gameWidth, o.gameHeight), session_(session) {}

  int Main();

 private:
  enum class Phase { kEntering, kAuthorising, kStreaming, kLeaving, kDone };

  // A result code as a user reads it. Code 100 is the library's "no answer
  // in time", which is also what a refused connection ends in; a refused
  // proxy server is named as such.
  std::string CodeText(int code) const {
    if (code != 100) return std::to_string(code);
    if (ConnectionRefused(proxy_)) return "100: the proxy server " + proxy_ + " refused the connection";
    return "100, no answer in time";
  }
  int Fail(const std::string& sentence) {
    // A failed run leaves no empty video or log of its own behind.
    if (removeEmptyVideo_) RemoveIfEmpty(output_);
    if (removeEmptyLog_) RemoveIfEmpty(logPath_);
    console_.EndStatus();
    std::fprintf(stderr, "vornic-host: %s\n", sentence.c_str());
    return 1;
  }
  bool Prepare(std::string* error);
  void SignIn();
  void ListDevices();
  void Enter();
  void Handle(const Report& r);
  void Step(int64_t now);
  void FriendTreeComplete();
  void PushFrame(int64_t now);
  void ShowStatus(int64_t now);
  // failed: the stream failed; what it did is shown all the same.
  void Summary(bool failed);
  std::string StreamFailure(uint32_t error) const;
  bool WriteStats(std::string* error);

  const Options& o_;
  Console& console_;
  Scene scene_;
  Library lib_;
  FakeServer fake_;
  RunSettings settings_;
  const Session session_;
  Host host_;
  ILiveEngine* engine_ = nullptr;
  Stats stats_;
  int64_t nextMemorySample_ = 0;

  std::string output_, snapshotPath_, logPath_, proxyNote_, proxy_;
  bool removeEmptyVideo_ = false, removeEmptyLog_ = false;
  bool isFile_ = true;
  CameraDevice camera_;
  bool haveCamera_ = false;

  Phase phase_ = Phase::kEntering;
  std::string failure_;
  int64_t phaseDeadline_ = 0;
  int64_t streamStart_ = 0, streamEnd_ = 0;
  int64_t nextFrame_ = 0;
  uint64_t framesPushed_ = 0;
  uint64_t slot_ = 0;  // the frame slot due next
  std::vector<uint8_t> snapshot_;
  bool snapshotTaken_ = false, snapshotSaved_ = false;
  int64_t lastStatus_ = 0, lastDraw_ = 0;
  uint64_t framesAtLastStatus_ = 0;
  std::string shownFps_ = kDash;

  // What the audience and the steps did.
  bool fakeAudience_ = false;  // the fake live server's, which is never silent
  int viewers_ = -1;
  uint64_t chats_ = 0, paidGifts_ = 0, freeGiftReports_ = 0;
  int giftTotal_ = 0;
  bool webShareSent_ = false, webShareDone_ = false;
  bool friendsAsked_ = false, friendsDone_ = false;
  int friendReports_ = 0;
  std::vector<FriendListRow> friendRows_;  // the latest tree
  int64_t friendsDeadline_ = 0, webShareDeadline_ = 0;
  bool friendShareSent_ = false, friendShareDone_ = false;
  std::vector<ShareFriendItem> shareTo_;
  int leaveResult_ = 0;
  bool left_ = false;
};

// The one sentence of a failed stream, from the reason the media engine
// reported. A handshake given up because the host was interrupted is the
// interruption's doing, not the receiver's; a pipe that could not be opened
// had no reader (it is opened without blocking).
std::string Run::StreamFailure(uint32_t error) const {
  const std::string more = " (the library log " + logPath_ + " says more).";
  if (error == kStreamTimedOut && g_interrupted) {
    return "the stream to " + output_ + " was interrupted before the receiver answered" + more;
  }
  if (error == kStreamOpenFailed && isFile_ && IsWritablePipe(output_)) {
    return "the stream to " + output_ + " failed: it could not be opened, as no process reads the pipe" + more;
  }
  return "the stream to " + output_ + " failed: " + StreamErrorText(error) + more;
}

bool Run::Prepare(std::string* error) {
  isFile_ = o_.output.find("://") == std::string::npos;
  output_ = isFile_ ? Absolute(o_.output) : o_.output;
  std::string stem = isFile_ ? output_ : Absolute("vornic-live");
  const size_t slash = stem.rfind('/'), dot = stem.rfind('.');
  if (dot != std::string::npos && dot > slash + 1) stem.resize(dot);
  snapshotPath_ = stem + "-snapshot.jpg";
  if (isFile_) {
    // The file was checked when the options were read (ParseOptions); a run
    // that fails removes it only when it made it and left it empty.
    struct stat file {};
    removeEmptyVideo_ = stat(output_.c_str(), &file) != 0;
  }
  // The library's log: where VORNIC_LOG_FILE says, else beside the video.
  const char* logFile = getenv("VORNIC_LOG_FILE");
  if (logFile != nullptr && *logFile != 0) {
    logPath_ = logFile;
  } else {
    logPath_ = stem + ".log";
    if (FILE* f = std::fopen(logPath_.c_str(), "w")) std::fclose(f);  // this run's lines only
    removeEmptyLog_ = true;
    setenv("VORNIC_LOG_FILE", logPath_.c_str(), 1);
  }

  // The proxy server: --proxy, else VORNIC_PROXY_SERVER, else the fake.
  std::string proxy = o_.proxy;
  const char* fromEnvironment = getenv("VORNIC_PROXY_SERVER");
  if (proxy.empty() && fromEnvironment != nullptr && *fromEnvironment != 0) {
    proxy = fromEnvironment;
    proxyNote_ = "Proxy server " + proxy + " from VORNIC_PROXY_SERVER; the fake live server is not started.";
  }
  std::string shareBaseUrl;
  if (!proxy.empty()) {
    if (!ValidProxy(proxy)) {
      *error = "the proxy server address " + proxy + " is not of the form a.b.c.d:port.";
      return false;
    }
    if (proxyNote_.empty()) proxyNote_ = "Proxy server " + proxy + "; the fake live server is not started.";
  } else {
    std::vector<std::string> fakeArgs;
    fakeAudience_ = true;
    if (o_.chatRate > 0) fakeArgs.insert(fakeArgs.end(), {"--chat-rate", std::to_string(o_.chatRate)});
    if (o_.giftRate > 0) fakeArgs.insert(fakeArgs.end(), {"--gift-rate", std::to_string(o_.giftRate)});
    if (!fake_.Start(ProgramDir() + "/fake-live-server", fakeArgs, error)) return false;
    proxy = fake_.proxy();
    shareBaseUrl = fake_.share();
    proxyNote_ = "Fake live server: proxy channel " + fake_.proxy() + ", room channel " + fake_.room() +
                 ", share service " + fake_.share();
  }
  setenv("VORNIC_PROXY_SERVER", proxy.c_str(), 1);
  proxy_ = proxy;
  if (!settings_.Write(output_, shareBaseUrl, error)) return false;
  // The snapshot's room is taken (and touched) now, not in the middle of
  // the stream, where it would read as growth of the process.
  snapshot_.assign(static_cast<size_t>(scene_.stride()) * scene_.height(), 0);
  if (!o_.statsFile.empty()) {
    // A call time per frame slot and a memory sample per second, with room
    // for the 15 s the session's last steps may take.
    const double seconds = o_.durationSeconds + 60;
    stats_.Reserve(static_cast<size_t>(seconds * o_.frameRate), static_cast<size_t>(seconds) + 1);
  }
  return LoadLibrary(&lib_, error);
}

void Run::SignIn() {
  engine_->SetUserInfo(session_.userId, session_.gameId, 5, u"Host");
  engine_->UpdateSSOTicket(kSsoResultSucceeded, static_cast<int>(session_.ticketA.size()),
                           reinterpret_cast<const uint8_t*>(session_.ticketA.data()),
                           static_cast<int>(session_.ticketB.size()),
                           reinterpret_cast<const uint8_t*>(session_.ticketB.data()));
  const std::u16string key = Utf16(session_.clientKey);
  engine_->SetClientKey(key.c_str(), session_.keyIndex);
  console_.Report(Format("Signed in as user %" PRIu64 " for game %u.", session_.userId, session_.gameId));
}

void Run::ListDevices() {
  std::unique_ptr<DeviceList> devices(new DeviceList());
  engine_->GetDeviceList(devices.get());
  std::string names;
  for (uint32_t i = 0; i < std::min(devices->count, DeviceList::kMaxDevices); ++i) {
    names += (i ? ", " : "") + Utf8(devices->names[i], 1024);
  }
  console_.Report("Audio devices: " + (names.empty() ? std::string("none") : names));

  std::unique_ptr<CameraDevice[]> cameras(new CameraDevice[8]);
  engine_->GetCameraList(cameras.get(), 8);
  names.clear();
  for (int i = 0; i < 8 && cameras[i].id != -1; ++i) {
    const std::string name = Utf8(cameras[i].name, 512), path = Utf8(cameras[i].path, 512);
    names += (i ? ", " : "") + name + " (" + path + ")";
    if (!haveCamera_ && path == "test://pattern") {
      camera_ = cameras[i];
      haveCamera_ = true;
    }
  }
  console_.Report("Cameras: " + (names.empty() ? std::string("none") : names));
}

void Run::Enter() {
  std::unique_ptr<EnterRoomParam> p(new EnterRoomParam());
  p->room.userId = session_.userId;
  p->room.gameId = session_.gameId;
  p->room.clientType = 40;
  SetText(p->room.userNick, "vornic host");
  SetText(p->room.roomName, "vornic demo room");
  SetText(p->room.gameType, "demo");
  SetText(p->room.gameMode, "synthetic");
  p->stream.frameRate = o_.frameRate;
  p->stream.bitRate = o_.bitRateKbps;
  p->stream.width = o_.muxWidth;
  p->stream.height = o_.muxHeight;
  p->stream.micFlag = 0;
  p->stream.cameraFlag = haveCamera_ ? 1 : 0;
  if (haveCamera_) p->stream.camera = camera_;
  phaseDeadline_ = NowMs() + 30000;
  if (o_.hallMode) {
    engine_->EnterRoomInHall(*p);
  } else {
    engine_->EnterRoom(*p);
  }
}

void Run::Handle(const Report& r) {
  switch (r.kind) {
    case Report::kEnterInHall:
    case Report::kOpenVideoAuth:
      if (phase_ != Phase::kEntering && phase_ != Phase::kAuthorising) break;
      if (r.a != 0 || r.b != 0) {
        failure_ = Format("entering the room failed at %s (code %s).", StageName(r.a), CodeText(r.b).c_str());
        phase_ = Phase::kDone;
        break;
      }
      phase_ = Phase::kStreaming;
      streamStart_ = NowMs();
      streamEnd_ = streamStart_ + static_cast<int64_t>(o_.durationSeconds * 1000);
      nextFrame_ = streamStart_;
      nextMemorySample_ = streamStart_;
      lastStatus_ = lastDraw_ = streamStart_;
      console_.Report(Format("Entered the room (%s mode); streaming %ux%u frames into a %ux%u video at %u fps, "
                             "%u kbit/s.",
                             o_.hallMode ? "hall" : "normal", o_.gameWidth, o_.gameHeight, o_.muxWidth,
                             o_.muxHeight, o_.frameRate, o_.bitRateKbps));
      break;
    case Report::kEnterRoom:
      if (phase_ != Phase::kEntering) break;
      if (r.a != 0 || r.b != 0) {
        failure_ = Format("entering the room failed at %s (code %s%s%s).", StageName(r.a), CodeText(r.b).c_str(),
                          r.text.empty() ? "" : ": ", r.text.c_str());
        phase_ = Phase::kDone;
        break;
      }
      console_.Report("Room entered; asking for the open-video authorisation.");
      phase_ = Phase::kAuthorising;
      phaseDeadline_ = NowMs() + 30000;
      engine_->OpenVideoAuth();
      break;
    case Report::kLeave:
      leaveResult_ = r.a;
      left_ = true;
      console_.Report(Format("Left the room (result %d).", r.a));
      break;
    case Report::kHttpShare:
      if (r.a == 4) {
        console_.Report(Format("Share to friends failed (code %d: %s).", r.b, r.text.c_str()));
        friendShareDone_ = true;
      } else {
        console_.Report(Format("Share to the %s: code %d (%s).", r.a == 1 ? "microblog" : "personal space", r.b,
                               r.text.c_str()));
        webShareDone_ = true;
      }
      break;
    case Report::kMibbleShare:
    case Report::kFenwixShare:
      console_.Report(Format("Share to friends: result %d.", r.a));
      friendShareDone_ = true;
      break;
    case Report::kFriends:
      // The tree comes in two reports, each the whole tree so far: once the
      // messenger groups are in and once the friends of every folder are.
      // It is shown and used once, when both came (or at the step's
      // deadline, with what came).
      if (friendsDone_) break;
      friendRows_ = r.rows;
      if (++friendReports_ >= 2) FriendTreeComplete();
      break;
    case Report::kChat:
      ++chats_;
      console_.Report("Chat  " + r.text + ": " + r.text2);
      break;
    case Report::kUserCount:
      if (r.a != viewers_) console_.Report(Format("Viewers: %d", r.a));
      viewers_ = r.a;
      break;
    case Report::kGiftCount:
      ++freeGiftReports_;
      giftTotal_ = r.a;
      console_.Report(Format("Gifts  the room's free-gift total is %d.", r.a));
      break;
    case Report::kChargeGift:
      ++paidGifts_;
      console_.Report(Format("Gifts  %s gave %d x %s.", r.text.c_str(), r.a, r.text2.c_str()));
      break;
  }
}

// The session's steps while streaming: a web share once the audience has
// spoken, then the friend tree, then a share to the first friend in it;
// leaving once the time is up and the steps are done (or 15 s later). With
// the fake live server, hearing its audience is a step too: its first chat
// message, gift and viewer count (its script has each within seconds of the
// room's first moment), so that what a run shows before it leaves is decided
// by what came, not by how fast the server's audience thread ran.
void Run::Step(int64_t now) {
  if (phase_ == Phase::kEntering || phase_ == Phase::kAuthorising) {
    if (now >= phaseDeadline_) {
      failure_ = "the room did not answer within 30 seconds.";
      phase_ = Phase::kDone;
    }
    return;
  }
  if (phase_ == Phase::kStreaming) {
    const int64_t elapsed = now - streamStart_;
    if (!webShareSent_ && (chats_ > 0 || elapsed * 2 >= streamEnd_ - streamStart_)) {
      webShareSent_ = true;
      webShareDeadline_ = now + 10000;
      engine_->ShareToTarnlet();
    }
    if (webShareSent_ && !webShareDone_ && now >= webShareDeadline_) {
      console_.Report("Share to the microblog: no answer.");
      webShareDone_ = true;
    }
    if (webShareDone_ && !friendsAsked_) {
      friendsAsked_ = true;
      friendsDeadline_ = now + 10000;
      engine_->GetFriendList();
    }
    if (friendsAsked_ && !friendsDone_ && now >= friendsDeadline_) FriendTreeComplete();
    if (friendsDone_ && !friendShareSent_) {
      friendShareSent_ = true;
      if (shareTo_.empty()) {
        friendShareDone_ = true;
      } else {
        engine_->ShareToMibbleFriends(shareTo_.data(), static_cast<unsigned>(shareTo_.size()));
      }
    }
    const bool audienceHeard = !fakeAudience_ || (chats_ > 0 && freeGiftReports_ + paidGifts_ > 0 && viewers_ >= 0);
    const bool stepsDone = webShareDone_ && friendsDone_ && friendShareDone_ && audienceHeard;
    if (g_interrupted || (now >= streamEnd_ && (stepsDone || now >= streamEnd_ + 15000))) {
      console_.EndStatus();
      phase_ = Phase::kLeaving;
      phaseDeadline_ = now + 20000;
      streamEnd_ = now;
      engine_->LeaveRoom();
    }
    return;
  }
  if (phase_ == Phase::kLeaving && (left_ || now >= phaseDeadline_)) phase_ = Phase::kDone;
}

// Prints the friend tree once and picks the first friend in it to share to.
void Run::FriendTreeComplete() {
  friendsDone_ = true;
  if (friendReports_ == 0) {
    console_.Report("Friends: no answer.");
    return;
  }
  std::string line;
  size_t groups = 0, members = 0;
  for (const FriendListRow& row : friendRows_) {
    if (row.rowKind == FriendListRow::kGroupRow) {
      ++groups;
      line += std::string(groups > 1 ? "; " : "") + "[" + Utf8(row.group.groupName, 50) + "]";
    } else {
      ++members;
      line += " " + Utf8(row.member.secondName, 50);
      if (shareTo_.empty() && row.member.kind == 1) {
        ShareFriendItem item;
        item.kind = 1;
        item.id = row.member.id;
        std::copy(row.member.secondName, row.member.secondName + 50, item.secondName);
        shareTo_.push_back(item);
      }
    }
  }
  console_.Report(Format("Friends: %zu groups, %zu members: ", groups, members) + line);
}

void Run::PushFrame(int64_t now) {
  // Frames are due on a fixed grid of slots from the stream's start; a host
  // that fell behind skips the slots it missed instead of pushing a burst.
  const uint8_t* pixels = scene_.Draw(slot_, o_.frameRate);
  timespec before{}, after{};
  clock_gettime(CLOCK_MONOTONIC, &before);
  engine_->SendRawData(pixels, scene_.width(), scene_.height(), scene_.stride());
  clock_gettime(CLOCK_MONOTONIC, &after);
  stats_.AddCallTime((after.tv_sec - before.tv_sec) * 1000000000ll + (after.tv_nsec - before.tv_nsec));
  ++framesPushed_;
  // One pushed frame from the middle of the stream is kept as the snapshot.
  if (!snapshotTaken_ && now - streamStart_ >= (streamEnd_ - streamStart_) / 2) {
    snapshotTaken_ = true;
    std::copy(pixels, pixels + snapshot_.size(), snapshot_.begin());
  }
  ++slot_;
  const uint64_t due = static_cast<uint64_t>(now - streamStart_) * o_.frameRate / 1000;
  if (due > slot_) slot_ = due;
  nextFrame_ = streamStart_ + static_cast<int64_t>(slot_ * 1000 / o_.frameRate);
}

void Run::ShowStatus(int64_t now) {
  // Refreshed four times a second on a terminal, a plain line every five
  // seconds otherwise; the rate is measured over the last second or more.
  const int64_t every = console_.terminal() ? 250 : 5000;
  if (now - lastDraw_ < every) return;
  lastDraw_ = now;
  // A figure not measured yet shows as a dash.
  if (now - lastStatus_ >= 1000) {
    shownFps_ = Format("%5.1f", (framesPushed_ - framesAtLastStatus_) * 1000.0 / (now - lastStatus_));
    framesAtLastStatus_ = framesPushed_;
    lastStatus_ = now;
  }
  const std::string kbps = host_.haveMediaData ? std::to_string(host_.kbps.load()) : kDash;
  console_.Status(Format("%6.1f s | %" PRIu64 " frames | %s fps | %s kbit/s | %s viewers | %" PRIu64 " chat",
                         (now - streamStart_) / 1000.0, framesPushed_, shownFps_.c_str(), kbps.c_str(),
                         viewers_ < 0 ? kDash : std::to_string(viewers_).c_str(), chats_));
}

void Run::Summary(bool failed) {
  const double seconds = std::max<int64_t>(1, streamEnd_ - streamStart_) / 1000.0;
  console_.Always(failed ? "Summary (the stream failed)" : "Summary");
  console_.Always(Format("  streamed        %.1f s (%s mode)", seconds, o_.hallMode ? "hall" : "normal"));
  console_.Always(Format("  frames pushed   %" PRIu64 " (%ux%u into %ux%u), dropped %u", framesPushed_,
                         o_.gameWidth, o_.gameHeight, o_.muxWidth, o_.muxHeight, host_.lost.load()));
  console_.Always(Format("  mean rate       %.1f frames/s of %u asked", framesPushed_ / seconds, o_.frameRate));
  console_.Always(Format("  frames encoded  %u", host_.encoded.load()));
  console_.Always("  bytes written   " + Megabytes(host_.bytes.load()));
  console_.Always(Format("  camera          %" PRIu64 " frames of %ux%u", host_.cameraFrames.load(),
                         host_.cameraWidth.load(), host_.cameraHeight.load()));
  console_.Always(Format("  audience        %" PRIu64 " chat messages, free-gift total %d, %" PRIu64
                         " paid gifts, %d viewers",
                         chats_, giftTotal_, paidGifts_, std::max(viewers_, 0)));
  console_.Always("  video           " + output_);
  if (snapshotSaved_) console_.Always("  snapshot        " + snapshotPath_);
  console_.Always("  library log     " + logPath_);
}

// The figures a soak run reads: the media engine's counters as last
// reported, what the host pushed and received, and the fake server's report.
bool Run::WriteStats(std::string* error) {
  stats_.Add("duration_s", Format("%.1f", std::max<int64_t>(0, streamEnd_ - streamStart_) / 1000.0));
  stats_.Add("game_size", Format("%ux%u", o_.gameWidth, o_.gameHeight));
  stats_.Add("mux_size", Format("%ux%u", o_.muxWidth, o_.muxHeight));
  stats_.Add("frame_rate", std::to_string(o_.frameRate));
  stats_.Add("chat_rate", std::to_string(o_.chatRate));
  stats_.Add("gift_rate", std::to_string(o_.giftRate));
  stats_.Add("frames_pushed", std::to_string(framesPushed_));
  stats_.Add("frames_encoded", std::to_string(host_.encoded.load()));
  stats_.Add("frames_lost", std::to_string(host_.lost.load()));
  stats_.Add("chat_received", std::to_string(chats_));
  stats_.Add("gifts_received", std::to_string(freeGiftReports_ + paidGifts_));
  stats_.Add("left_room", left_ && leaveResult_ == 0 ? "1" : "0");
  stats_.Add("server", fake_.report().empty() ? "none" : fake_.report());
  return stats_.Write(o_.statsFile, error);
}

int Run::Main() {
  std::string error;
  if (!Prepare(&error)) return Fail(error);
  console_.Report(proxyNote_);
  engine_ = lib_.create();
  if (engine_ == nullptr) return Fail("GLCreateLiveEngine gave no engine.");
  engine_->Init(&host_);
  SignIn();
  ListDevices();
  Enter();

  const int queueFd = lib_.queueFd();
  if (queueFd < 0) failure_ = "the library's queue descriptor cannot be made.";
  // A failed stream leaves the room before the loop ends; any other failure
  // ends it at once.
  while (phase_ != Phase::kDone && (failure_.empty() || phase_ == Phase::kLeaving)) {
    int64_t now = NowMs();
    int timeout = 100;
    if (phase_ == Phase::kStreaming) {
      timeout = static_cast<int>(std::clamp<int64_t>(nextFrame_ - now, 0, 100));
    }
    pollfd p = {queueFd, POLLIN, 0};
    poll(&p, 1, timeout);
    lib_.runQueue();
    const std::vector<Report> reports = host_.Take();
    for (const Report& r : reports) Handle(r);
    if (!reports.empty() && console_.terminal()) lastDraw_ = 0;  // show the new counts at once
    if (g_interrupted && phase_ != Phase::kStreaming && phase_ != Phase::kLeaving) {
      failure_ = "interrupted before the stream started.";
      break;
    }
    now = NowMs();
    if (phase_ == Phase::kStreaming && now >= nextFrame_) PushFrame(now);
    // One sample for every second of the stream, even when the loop came
    // late for some: each is labelled with the second it was due.
    while (phase_ == Phase::kStreaming && !o_.statsFile.empty() && now >= nextMemorySample_) {
      stats_.SampleMemory(nextMemorySample_ - streamStart_);
      nextMemorySample_ += 1000;
    }
    Step(now);
    if (phase_ == Phase::kStreaming) ShowStatus(NowMs());
    // A stream that failed ends the session at once, nothing more would
    // reach the audience: the room is left (the leave is answered, or times
    // out, within the leaving deadline) and the run ends with the summary.
    if (const uint32_t error = host_.outputError.load();
        error != 0 && failure_.empty() && phase_ != Phase::kLeaving && phase_ != Phase::kDone) {
      failure_ = StreamFailure(error);
      console_.EndStatus();
      if (phase_ == Phase::kStreaming) streamEnd_ = now;
      phase_ = Phase::kLeaving;
      phaseDeadline_ = now + 20000;
      engine_->LeaveRoom();
    }
  }
  console_.EndStatus();
  for (const Report& r : host_.Take()) Handle(r);

  engine_->Uninit();
  lib_.release();
  engine_ = nullptr;
  // What the library posted while it stopped is run, so that it frees what
  // it holds.
  while (lib_.runQueue() > 0) {
  }
  fake_.Stop();

  // The media engine has stopped: a failure of its output while the session
  // ended (a trailer that could not be written, a handshake given up at the
  // stop) is known now.
  if (const uint32_t error = host_.outputError.load(); error != 0 && failure_.empty()) {
    failure_ = StreamFailure(error);
  }
  const bool streamed = streamStart_ != 0;
  if (!failure_.empty()) {
    // A stream that ran and failed still shows what it did, marked failed,
    // before the sentence that says why.
    if (streamed && host_.outputError.load() != 0) Summary(true);
    return Fail(failure_);
  }
  if (snapshotTaken_ && !SaveJpeg(snapshotPath_, snapshot_.data(), scene_.width(), scene_.height(),
                                  scene_.stride(), &error)) {
    return Fail("cannot save the snapshot: " + error + ".");
  }
  snapshotSaved_ = snapshotTaken_;
  Summary(false);
  if (!o_.statsFile.empty() && !WriteStats(&error)) return Fail(error);
  if (!left_) return Fail("the room did not answer the leave request.");
  if (leaveResult_ != 0) return Fail(Format("the room refused the leave request (result %d).", leaveResult_));
  if (framesPushed_ > 0 && host_.bytes.load() == 0) {
    return Fail("the media engine wrote nothing to " + output_ + "; the library log " + logPath_ + " says why.");
  }
  return 0;
}

}  // namespace
}  // namespace vornic_host

int main(int argc, char** argv) {
  vornic_host::Options options;
  std::string error;
  if (!vornic_host::ParseOptions(argc, argv, &options, &error)) {
    std::fprintf(stderr, "vornic-host: %s\n", error.c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(vornic_host::UsageText(), stdout);
    return 0;
  }
  signal(SIGPIPE, SIG_IGN);
  struct sigaction interrupt = {};
  interrupt.sa_handler = vornic_host::OnInterrupt;
  sigaction(SIGINT, &interrupt, nullptr);
  sigaction(SIGTERM, &interrupt, nullptr);
  vornic_host::Session session = vornic_host::MadeUpSession();
  if (!options.sessionFile.empty() && !vornic_host::ReadSessionFile(options.sessionFile, &session, &error)) {
    std::fprintf(stderr, "vornic-host: %s\n", error.c_str());
    return 2;
  }
  vornic_host::Console console(options.quiet);
  vornic_host::Run run(options, session, console);
  return run.Main();
}
