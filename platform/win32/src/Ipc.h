// What the sockets of cross-process WM_COPYDATA and the named file mappings
// rely on: the user's private directory, the names derived from handles and
// mapping names, the byte layout of a copy-data request and its reply, and
// the checks a receiver makes before it believes a request.
//
// Everything here is a pure function of its arguments (plus the file system
// for EnsurePrivateDir), so the checks can be exercised with forged
// credentials and hand-made frames.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "win32/win32.h"

namespace win32 {
namespace detail {
namespace ipc {

// ---- names ----------------------------------------------------------------

// The environment variable that gives every socket directory and shared
// memory name a prefix, so that programs run side by side never meet.
constexpr char kNamespaceVariable[] = "VORNIC_TEST_NAMESPACE";

// Largest payload of one WM_COPYDATA between processes. Both sides refuse
// more before anything is allocated.
constexpr uint32_t kMaxCopyData = 8u << 20;

// The process id a window handle carries (high 22 bits).
inline uint32_t HandleProcessId(uint32_t hwnd) { return hwnd >> 10; }

// Bytes kept as they are in a file or shared-memory name; every other byte
// becomes %XX, so distinct names stay distinct and none holds a '/' or '+'.
inline std::string EncodeName(const std::string& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    bool keep =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// The namespace as it appears in names: encoded, and when long cut and
// completed with a hash of the whole ('~' never comes out of EncodeName), so
// that socket paths stay within the 107 bytes a socket address holds.
inline std::string NamespaceToken(const std::string& nameSpace) {
  constexpr size_t kLongest = 32;
  std::string encoded = EncodeName(nameSpace);
  if (encoded.size() <= kLongest) return encoded;
  uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a
  for (unsigned char c : nameSpace) hash = (hash ^ c) * 0x100000001b3ull;
  char tail[18];
  snprintf(tail, sizeof tail, "~%016llx", static_cast<unsigned long long>(hash));
  return encoded.substr(0, kLongest - 17) + tail;
}

// The user's private directory: "$XDG_RUNTIME_DIR/vornic" when that variable
// holds an absolute path, else "/tmp/vornic-<uid>".
inline std::string UserDirectory(uid_t uid, const char* xdgRuntimeDir) {
  if (xdgRuntimeDir != nullptr && xdgRuntimeDir[0] == '/') return std::string(xdgRuntimeDir) + "/vornic";
  return "/tmp/vornic-" + std::to_string(uid);
}

// The directory of sockets and lock files for a namespace (empty: none).
inline std::string NamespaceDirectory(const std::string& userDirectory, const std::string& nameSpace) {
  if (nameSpace.empty()) return userDirectory;
  return userDirectory + "/ns+" + NamespaceToken(nameSpace);
}

// The socket a window listens on.
inline std::string SocketPath(const std::string& directory, uint32_t hwnd) {
  char name[16];
  snprintf(name, sizeof name, "/w+%08x", hwnd);
  return directory + name;
}

// The handle whose socket a file name of the folder is: the name SocketPath
// gives it ("w+" and eight lower-case hexadecimal digits), exactly; 0 for
// any other name (other processes of the user may put anything there).
inline uint32_t SocketHandle(const std::string& name) {
  if (name.size() != 10 || name[0] != 'w' || name[1] != '+') return 0;
  uint32_t hwnd = 0;
  for (size_t i = 2; i < name.size(); ++i) {
    const char c = name[i];
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return 0;
    hwnd = hwnd << 4 | static_cast<uint32_t>(digit);
  }
  return hwnd;
}

// The POSIX shared-memory object of a named mapping (UTF-8 name).
inline std::string SharedMemoryName(uid_t uid, const std::string& nameSpace, const std::string& name) {
  return "/vornic+" + std::to_string(uid) + "+" + NamespaceToken(nameSpace) + "+" + EncodeName(name);
}

// The lock file whose shared locks count a mapping's users.
inline std::string UsersLockPath(const std::string& directory, const std::string& name) {
  return directory + "/m+" + EncodeName(name) + ".users";
}

// Creates the directory with mode 0700 when it is missing, then accepts it
// only when it is a real directory (not a link) owned by uid that neither
// group nor others may enter. A directory someone else prepared is never
// used, nor is its mode changed: the caller gives up instead.
// The folder is looked at first and made only when it is missing, so that
// the usual case (it is there) costs one system call.
inline bool EnsurePrivateDir(const std::string& path, uid_t uid) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return false;
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (lstat(path.c_str(), &st) != 0) return false;
  }
  return S_ISDIR(st.st_mode) && st.st_uid == uid && (st.st_mode & 077) == 0;
}

// ---- frames -----------------------------------------------------------------

// A request: the head below, then cbData payload bytes. All integers are
// little-endian. The reply: magic, status, result.
constexpr uint32_t kRequestMagic = 0x44435756;  // "VWCD"
constexpr uint32_t kReplyMagic = 0x52435756;    // "VWCR"
constexpr size_t kRequestHeadSize = 32;
constexpr size_t kReplySize = 16;

struct RequestHead {
  uint32_t magic = kRequestMagic;
  uint32_t senderPid = 0;  // the process that sends
  uint32_t target = 0;     // the window addressed
  uint64_t wParam = 0;     // the sending window, or 0
  uint64_t dwData = 0;
  uint32_t cbData = 0;
};

enum class ReplyStatus : uint32_t { kDelivered = 0, kNoWindow = 1 };

struct Reply {
  ReplyStatus status = ReplyStatus::kNoWindow;
  int64_t result = 0;
};

inline void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void Put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint32_t Get32(const uint8_t* p) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}
inline uint64_t Get64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

inline void EncodeRequestHead(const RequestHead& h, uint8_t* out) {
  Put32(out, h.magic);
  Put32(out + 4, h.senderPid);
  Put32(out + 8, h.target);
  Put64(out + 12, h.wParam);
  Put64(out + 20, h.dwData);
  Put32(out + 28, h.cbData);
}

inline RequestHead DecodeRequestHead(const uint8_t* in) {
  RequestHead h;
  h.magic = Get32(in);
  h.senderPid = Get32(in + 4);
  h.target = Get32(in + 8);
  h.wParam = Get64(in + 12);
  h.dwData = Get64(in + 20);
  h.cbData = Get32(in + 28);
  return h;
}

inline void EncodeReply(const Reply& r, uint8_t* out) {
  Put32(out, kReplyMagic);
  Put32(out + 4, static_cast<uint32_t>(r.status));
  Put64(out + 8, static_cast<uint64_t>(r.result));
}

// False for bytes that are not a reply.
inline bool DecodeReply(const uint8_t* in, Reply* r) {
  uint32_t status = Get32(in + 4);
  if (Get32(in) != kReplyMagic || status > static_cast<uint32_t>(ReplyStatus::kNoWindow)) return false;
  r->status = static_cast<ReplyStatus>(status);
  r->result = static_cast<int64_t>(Get64(in + 8));
  return true;
}

// ---- checks -------------------------------------------------------------------

// Who is at the other end of a connection, as the kernel reports it
// (SO_PEERCRED), never as the peer claims.
struct PeerCredentials {
  uint32_t pid = 0;
  uint32_t uid = 0;
};

inline bool PeerIsOurUser(const PeerCredentials& peer, uid_t ourUid) { return peer.uid == ourUid; }

enum class Verdict {
  kAccept,
  kOtherUser,     // the connecting process runs as another user
  kBadMagic,      // not a request of this protocol
  kForgedSender,  // the head names another process than the one connected
  kForgedWindow,  // wParam names a window of another process
  kWrongTarget,   // the head addresses another window than the socket's
  kTooLarge,      // the payload would exceed kMaxCopyData
};

// The receiver's decision on a request head, made before the payload is read
// or any memory reserved for it.
inline Verdict CheckRequest(const RequestHead& h, const PeerCredentials& peer, uid_t ourUid, uint32_t listeningHwnd) {
  if (!PeerIsOurUser(peer, ourUid)) return Verdict::kOtherUser;
  if (h.magic != kRequestMagic) return Verdict::kBadMagic;
  if (h.senderPid != peer.pid) return Verdict::kForgedSender;
  // The sending window of WM_COPYDATA carries its process id like every
  // handle, so a receiver can trust that wParam names the sender's window.
  if (h.wParam != 0 && (h.wParam > 0xFFFFFFFFu || HandleProcessId(static_cast<uint32_t>(h.wParam)) != peer.pid)) {
    return Verdict::kForgedWindow;
  }
  if (h.target != listeningHwnd) return Verdict::kWrongTarget;
  if (h.cbData > kMaxCopyData) return Verdict::kTooLarge;
  return Verdict::kAccept;
}

// ---- the running process ----------------------------------------------------

// The current namespace (the variable's value; empty when it is unset).
std::string CurrentNamespace();

// The name of the directory of sockets and lock files for the current
// namespace, with nothing checked or made.
std::string DirectoryName();

// The directory of sockets and lock files for the current namespace, created
// when missing; false (with ERROR_ACCESS_DENIED set) when it, or the user's
// directory above it, is not private to this user.
bool PrivateDirectory(std::string* directory);

// Removes, once per process and directory (the first call for a directory
// does the work, later ones return at once), the window sockets "w+<handle>"
// in directory that processes which have ended left behind: a process
// killed, or ended at once by _exit, never destroys its windows, and their
// sockets would stay in the folder for good. A socket is removed only when
// the process its handle names does not exist (kill(pid, 0) says so, before
// and after the check below) and a connection to it is refused (nothing
// listens on it); this process's own sockets, those of a live process
// (listening or not yet), those of a process another user runs, and
// anything that is not a socket are left alone.
// Not guaranteed: that a process of another pid namespace sharing the folder
// keeps a socket it has bound but not yet listens on (it is swept as its
// id names no process here).
void SweepStaleSockets(const std::string& directory);

// The kernel's credentials of the process at the other end of a connected
// Unix-domain socket; false when it gives none.
bool PeerOf(int fd, PeerCredentials* peer);

// The socket address of path; false when the path does not fit in one.
bool ToAddress(const std::string& path, struct sockaddr_un* address);

}  // namespace ipc
}  // namespace detail
}  // namespace win32
