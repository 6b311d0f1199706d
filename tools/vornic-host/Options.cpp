#include "Options.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <sstream>
#include <vector>

#include "Avformat.h"
#include "Text.h"

namespace vornic_host {
namespace {

const char kUsage[] =
    "Usage: vornic-host [options]\n"
    "Streams one live-room session through libvornic.so: enters a room, streams\n"
    "synthetic game frames and the test-pattern camera into a video, follows the\n"
    "audience's chat, gifts and viewer count, fetches the friend list, shares the\n"
    "room, leaves. Unless --proxy is given, the room's servers are the fake live\n"
    "server, started on 127.0.0.1 for the run; then the session also waits for\n"
    "its audience's first chat message, gift and viewer count before it leaves\n"
    "(at most 15 s past the duration, like its other steps, and not at all once\n"
    "the room's server stopped answering). With --proxy no share service is\n"
    "known: the room is not shared, and the session leaves at the time asked.\n"
    "\n"
    "  --duration SECONDS  how long to stream (default 20)\n"
    "  --game-size WxH     size of the game frames pushed (default 1920x1080)\n"
    "  --mux-size WxH      size of the video written (default 1280x720)\n"
    "  --frame-rate N      frames per second (default 30)\n"
    "  --bit-rate KBPS     video bit rate in kbit/s (default 2500)\n"
    "  --output PATH|URL   the video: a .mkv, .mp4 or .flv file (file:PATH\n"
    "                      names PATH), or an\n"
    "                      rtmp://host[:port]/application/stream (rtmps://,\n"
    "                      where FFmpeg has TLS) or srt://host:port address\n"
    "                      (default vornic-live.mkv);\n"
    "                      a file that exists is refused unless -y is given,\n"
    "                      and one another run writes always; the extension\n"
    "                      chooses the container, so a pipe or a device is\n"
    "                      named through a link that has one (null.mkv)\n"
    "  -y, --overwrite     replace an --output or --stats file that exists (a\n"
    "                      pipe or a device named so is written to without it)\n"
    "  --mode hall|normal  hall: the library authorises and starts the stream by\n"
    "                      itself; normal: the host asks for it (default hall)\n"
    "  --proxy ADDR:PORT   use a real proxy server instead of the fake one\n"
    "                      (default: VORNIC_PROXY_SERVER when set)\n"
    "  --session FILE      sign in with the lines user_id=, ticket_a=, client_key=\n"
    "                      (required) and game_id=, ticket_b=, key_index= (0 or\n"
    "                      empty when absent), each at most once, of FILE, a\n"
    "                      regular file of at most 64 KiB (default: a session\n"
    "                      made up for the run against the fake server)\n"
    "  --chat-rate N       the fake audience sends N more chat messages a second\n"
    "                      (default 0: only its script)\n"
    "  --gift-rate N       and N more gifts a second, free and paid in turn (default 0)\n"
    "  --stats FILE        write the run's figures to FILE: resident memory once a\n"
    "                      second, the time of each SendRawData call, frames, the\n"
    "                      audience received and the fake server's report (a\n"
    "                      file that exists is refused unless -y is given; never\n"
    "                      the run's own video, log or snapshot); --stats -\n"
    "                      writes them to standard output, after the summary\n"
    "  --quiet             print only the summary and errors\n"
    "  --help              this text\n"
    "\n"
    "The library's log goes to the file VORNIC_LOG_FILE names, else beside the video\n"
    "(<video>.log; for an rtmp:// or srt:// output, a file named after the address\n"
    "in the working folder), else to vornic/vornic.log in the user's state folder;\n"
    "a line says so when a place cannot be opened. A log or snapshot of another run\n"
    "is never replaced: the next free name (-2, -3, ...) is taken instead.\n"
    "Ctrl-C (SIGINT or SIGTERM) ends the stream: the room is left and the summary\n"
    "written (while the room is being entered, the session ends there, and a line\n"
    "says so); a second one ends the program at once.\n"
    "Exit status: 0 after a whole session (also when ended by one Ctrl-C, streaming\n"
    "or entering the room), 1 when it failed, 2 for a wrong command line, 130 (143\n"
    "for SIGTERM) when a second signal ended it at once.\n";

// A session file is a few short lines; anything longer is not one.
constexpr size_t kMaxSessionFileBytes = 64 * 1024;

// Decimal digits only (no sign, blank or base prefix) from low to high.
bool ParseUnsigned64(const std::string& text, uint64_t low, uint64_t high, uint64_t* out) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  if (errno != 0 || *end != 0 || value < low || value > high) return false;
  *out = value;
  return true;
}

bool ParseUnsigned(const std::string& text, uint32_t low, uint32_t high, uint32_t* out) {
  uint64_t value = 0;
  if (!ParseUnsigned64(text, low, high, &value)) return false;
  *out = static_cast<uint32_t>(value);
  return true;
}

// A decimal number of seconds (a fraction allowed) from low to high.
bool ParseSeconds(const std::string& text, double low, double high, double* out) {
  char* end = nullptr;
  errno = 0;
  const double seconds = std::strtod(text.c_str(), &end);
  if (text.empty() || errno != 0 || *end != 0 || !std::isfinite(seconds) || seconds < low || seconds > high) {
    return false;
  }
  *out = seconds;
  return true;
}

// What the media engine writes to: a file of one of its containers, named by
// its extension, or an address of one of its streaming schemes, in any case
// (RTMP:// is rtmp://).
bool ValidOutput(const std::string& text) {
  for (const char* scheme : {"rtmp://", "rtmps://", "srt://"}) {
    if (text.size() > strlen(scheme) && StartsWith(text, scheme)) return true;
  }
  if (text.find("://") != std::string::npos) return false;
  const std::string name = text.substr(text.rfind('/') + 1);
  for (const char* extension : {".mkv", ".mp4", ".flv"}) {
    if (name.size() > 4 && EndsWith(name, extension)) return true;
  }
  return false;
}

// For an output refused for its name that is a pipe or a device (such as
// /dev/null): the media engine chooses the container by the name's
// extension, so such a file is written through a name that has one. Empty
// for anything else.
std::string DeviceAdvice(const std::string& path) {
  struct stat st {};
  if (path.find("://") != std::string::npos || stat(path.c_str(), &st) != 0) return std::string();
  if (!S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode)) return std::string();
  return std::string("; the name's extension chooses the container, so a ") +
         (S_ISFIFO(st.st_mode) ? "pipe" : "device") + " is written through a name that has one (ln -s " + path +
         " out.mkv, then --output out.mkv)";
}

// The host and the port of an address's authority (what follows "scheme://"
// up to its path or query; "user@" dropped, "[v6]" kept whole); the port
// is empty when none is given. True when a ':' follows the host, with a
// port after it or none.
bool SplitAuthority(const std::string& rest, std::string* host, std::string* port) {
  std::string authority = rest.substr(0, rest.find_first_of("/?#"));
  authority.erase(0, authority.rfind('@') + 1);  // npos + 1 is 0: nothing to drop
  const size_t close = !authority.empty() && authority[0] == '[' ? authority.find(']') : 0;
  const size_t colon = authority.find(':', close == std::string::npos ? authority.size() : close);
  *host = authority.substr(0, colon);
  *port = colon == std::string::npos ? std::string() : authority.substr(colon + 1);
  return colon != std::string::npos;
}

// What an srt:// address lacks of srt://host:port (options after '?' are
// allowed), as the end of a sentence; empty when it lacks nothing. A caller
// needs both: SRT has no default port, and without a host the caller would
// send into nothing.
std::string MissingFromSrt(const std::string& rest) {
  std::string host, port;
  SplitAuthority(rest, &host, &port);
  uint32_t number = 0;
  const bool portValid = ParseUnsigned(port, 1, 65535, &number);
  if (host.empty() && port.empty()) return "the host and the port";
  if (host.empty()) return "the host";
  if (port.empty()) return "the port";
  if (!portValid) return "a port from 1 to 65535";
  return std::string();
}

// What an rtmp:// address lacks of rtmp://host[:port]/application/stream
// (a query after the stream is allowed), as the end of a sentence; empty
// when it lacks nothing. A server records or plays a stream only under an
// application and a stream name; one without would be taken by a server
// under a name nobody plays.
std::string MissingFromRtmp(const std::string& rest) {
  std::string host, port;
  const bool colon = SplitAuthority(rest, &host, &port);
  if (host.empty()) return "the host";
  // A ':' with nothing after it names no port, and no server listens there.
  if (colon && port.empty()) return "the port after its ':'";
  uint32_t number = 0;
  if (!port.empty() && !ParseUnsigned(port, 1, 65535, &number)) return "a port from 1 to 65535";
  const size_t slash = rest.find('/');
  std::string path = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
  path.resize(std::min(path.size(), path.find('?')));
  const size_t last = path.rfind('/');
  const bool application = !path.empty() && path[0] != '/';
  const bool stream = last != std::string::npos && last + 1 < path.size();
  if (!application && !stream) return "the application and the stream name";
  if (!application) return "the application";
  if (!stream) return "the stream name";
  return std::string();
}

// What a host of an address may be: a name of ASCII letters, digits, '-'
// and '.' (an IPv4 address is one too), or an IPv6 address in brackets, as
// the system reads one (inet_pton). Anything else (a blank, '_', '%', a
// byte beyond ASCII, an unclosed bracket, "[:]") would reach the resolver
// as something that no name server answers, or as another host.
bool ValidHost(const std::string& host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    in6_addr address{};
    return inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &address) == 1;
  }
  return !host.empty() && host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-.") ==
                              std::string::npos;
}

// The sentence that refuses an address of a streaming scheme for a space or
// a control character anywhere in it (a URL writes them escaped, %20), for
// what it lacks, for a host that is not a host name, or, for rtmps://, for
// a libavformat without TLS, which the media engine could not open it with;
// empty when none of these holds or it is a file.
std::string RefusedAddress(const std::string& text) {
  struct Scheme {
    const char* prefix;
    std::string (*missing)(const std::string&);
    const char* form;
  };
  static const Scheme kSchemes[] = {
      {"rtmp://", MissingFromRtmp, "rtmp://host[:port]/application/stream, such as rtmp://127.0.0.1:1935/live/test"},
      {"rtmps://", MissingFromRtmp,
       "rtmps://host[:port]/application/stream, such as rtmps://ingest.example/live/test"},
      {"srt://", MissingFromSrt, "srt://host:port, such as srt://127.0.0.1:9000"},
  };
  for (const Scheme& scheme : kSchemes) {
    const std::string prefix = scheme.prefix;
    if (!StartsWith(text, prefix)) continue;
    const auto unsafe = std::find_if(text.begin(), text.end(), [](char c) {
      const unsigned char u = static_cast<unsigned char>(c);
      return u <= 0x20 || u == 0x7F;
    });
    if (unsafe != text.end()) {
      return "--output \"" + text + "\" holds " + (*unsafe == ' ' ? "a space" : "a control character") +
             ", which no " + prefix + " address may hold as it is (a URL writes it escaped, as " +
             Format("%%%02X", static_cast<unsigned char>(*unsafe)) + ").";
    }
    const std::string rest = text.substr(prefix.size());
    const std::string missing = scheme.missing(rest);
    if (!missing.empty()) {
      return "--output " + text + " lacks " + missing + ": an " + prefix + " address is " + scheme.form + ".";
    }
    std::string host, port;
    SplitAuthority(rest, &host, &port);
    if (!ValidHost(host)) {
      return "--output " + text + " names the host \"" + host + "\", which is no host name: a host is letters, "
             "digits, '-' and '.', or an IPv6 address in brackets, such as [::1].";
    }
    if (prefix == "rtmps://" && !AvformatWrites("rtmps")) {
      return "--output " + text + " needs TLS, which is not supported here: the system's FFmpeg (libavformat), "
             "which the media engine writes with, was built without it; stream to rtmp:// instead.";
    }
    return std::string();
  }
  return std::string();
}

}  // namespace

bool ParseProxy(const std::string& text, sockaddr_in* out) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  if (inet_pton(AF_INET, text.substr(0, colon).c_str(), &address.sin_addr) != 1) return false;
  uint32_t port = 0;
  if (!ParseUnsigned(text.substr(colon + 1), 1, 65535, &port)) return false;
  address.sin_port = htons(static_cast<uint16_t>(port));
  *out = address;
  return true;
}

bool ValidProxy(const std::string& text) {
  sockaddr_in address{};
  return ParseProxy(text, &address);
}

bool ReadProxyVariable(Options* out, std::string* error) {
  const char* value = std::getenv("VORNIC_PROXY_SERVER");
  if (!out->proxy.empty() || value == nullptr || *value == 0) return true;
  if (!ValidProxy(value)) {
    *error = std::string("VORNIC_PROXY_SERVER takes an address of the form a.b.c.d:port, not \"") + value + "\".";
    return false;
  }
  out->proxy = value;
  out->proxyFromVariable = true;
  return true;
}

bool ReadSessionFile(const std::string& file, Session* out, std::string* error) {
  // Opened without blocking (a pipe without a writer, a device), taken only
  // when it is a regular file, and read no further than a session file can
  // be: a FIFO, /dev/urandom or /dev/zero is refused at once.
  const int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    *error = "cannot read the session file " + file + ": " + std::strerror(errno) + ".";
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    *error = "the session file " + file + " is not a regular file.";
    return false;
  }
  std::string text;
  char buffer[4096];
  bool tooLarge = false, failed = false;
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;
    if (n <= 0) break;
    if (text.size() + static_cast<size_t>(n) > kMaxSessionFileBytes) {
      tooLarge = true;
      break;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  const int readError = errno;
  close(fd);
  if (tooLarge) {
    *error = "the session file " + file + " is larger than " + std::to_string(kMaxSessionFileBytes / 1024) +
             " KiB, more than a session takes.";
    return false;
  }
  if (failed) {
    *error = "cannot read the session file " + file + ": " + std::strerror(readError) + ".";
    return false;
  }
  std::istringstream in(text);
  return ParseSession(in, file, out, error);
}

namespace {

// Without blanks (spaces and tabs) at either end.
std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

bool ParseSession(std::istream& in, const std::string& file, Session* out, std::string* error) {
  static const char* const kKeys[] = {"user_id", "ticket_a", "client_key", "game_id", "ticket_b", "key_index"};
  Session s;
  bool haveUser = false;
  std::vector<std::string> seen;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A UTF-8 byte-order mark, which some editors write first, is not text.
    static const char kByteOrderMark[] = "\xEF\xBB\xBF";
    if (number == 1 && line.compare(0, 3, kByteOrderMark) == 0) line.erase(0, 3);
    const std::string content = Trimmed(line);
    if (content.empty() || content[0] == '#') continue;
    const std::string where = "line " + std::to_string(number) + " of the session file " + file;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) {
      *error = where + " is not of the form key=value.";
      return false;
    }
    const std::string key = Trimmed(line.substr(0, eq)), value = Trimmed(line.substr(eq + 1));
    bool known = false;
    for (const char* k : kKeys) known = known || key == k;
    if (!known) {
      *error = where + ": \"" + key + "\" is not a session key (user_id, ticket_a, client_key, game_id, ticket_b, "
               "key_index).";
      return false;
    }
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) {
      *error = where + ": " + key + " is given a second time.";
      return false;
    }
    seen.push_back(key);
    uint64_t n = 0;
    if (key == "user_id") {
      if (!ParseUnsigned64(value, 1, UINT64_MAX, &n)) {
        *error = where + ": user_id takes a whole number from 1 to " + std::to_string(UINT64_MAX) + ".";
        return false;
      }
      s.userId = n;
      haveUser = true;
    } else if (key == "game_id") {
      // 0 is what an absent game_id gives too: no game.
      if (!ParseUnsigned64(value, 0, UINT32_MAX, &n)) {
        *error = where + ": game_id takes a whole number from 0 to " + std::to_string(UINT32_MAX) + ".";
        return false;
      }
      s.gameId = static_cast<uint32_t>(n);
    } else if (key == "key_index") {
      if (!ParseUnsigned64(value, 0, INT32_MAX, &n)) {
        *error = where + ": key_index takes a whole number from 0 to " + std::to_string(INT32_MAX) + ".";
        return false;
      }
      s.keyIndex = static_cast<int>(n);
    } else if (key == "ticket_a") {
      s.ticketA = value;
    } else if (key == "ticket_b") {
      s.ticketB = value;
    } else if (key == "client_key") {
      s.clientKey = value;
    }
  }
  if (!haveUser || s.ticketA.empty() || s.clientKey.empty()) {
    *error = "the session file " + file + " needs a user_id, a ticket_a and a client_key.";
    return false;
  }
  *out = s;
  return true;
}

namespace {

// "WxH" with even sides from 16 to 7680 (the encoder takes even sizes).
bool ParseSize(const std::string& text, uint32_t* width, uint32_t* height) {
  const size_t x = text.find('x');
  if (x == std::string::npos) return false;
  uint32_t w = 0, h = 0;
  if (!ParseUnsigned(text.substr(0, x), 16, 7680, &w) || !ParseUnsigned(text.substr(x + 1), 16, 7680, &h)) {
    return false;
  }
  if (w % 2 != 0 || h % 2 != 0) return false;
  *width = w;
  *height = h;
  return true;
}

}  // namespace

const char* UsageText() { return kUsage; }

bool ReadPauseForTesting(Options* out, std::string* error) {
  const char* value = std::getenv("VORNIC_HOST_PAUSE_FOR_TESTING");
  if (value == nullptr || *value == 0) return true;
  const std::string text = value;
  const size_t comma = text.find(',');
  double start = 0, length = 0;
  if (comma == std::string::npos || !ParseSeconds(text.substr(0, comma), 0, 86400, &start) ||
      !ParseSeconds(text.substr(comma + 1), 0, 86400, &length) || length <= 0) {
    *error = "VORNIC_HOST_PAUSE_FOR_TESTING takes <start seconds>,<length seconds> with a length above 0, not \"" +
             text + "\".";
    return false;
  }
  out->pauseStartForTesting = start;
  out->pauseLengthForTesting = length;
  return true;
}

bool ParseOptions(int argc, char** argv, Options* out, std::string* error) {
  Options o = *out;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      o.help = true;
      continue;
    }
    if (arg == "--quiet") {
      o.quiet = true;
      continue;
    }
    if (arg == "-y" || arg == "--overwrite") {
      o.overwrite = true;
      continue;
    }
    static const char* const kValued[] = {"--duration", "--game-size", "--mux-size", "--frame-rate", "--bit-rate",
                                          "--output",   "--mode",      "--proxy",    "--session",
                                          "--chat-rate", "--gift-rate", "--stats"};
    bool known = false;
    for (const char* name : kValued) known = known || arg == name;
    if (!known) {
      *error = "unknown option " + arg + "; see --help.";
      return false;
    }
    if (i + 1 >= argc) {
      *error = "option " + arg + " needs a value; see --help.";
      return false;
    }
    std::string value = argv[++i];
    if (arg == "--duration") {
      if (!ParseSeconds(value, 1, 86400, &o.durationSeconds)) {
        *error = "--duration takes a number of seconds from 1 to 86400.";
        return false;
      }
    } else if (arg == "--game-size" || arg == "--mux-size") {
      const bool game = arg == "--game-size";
      if (!ParseSize(value, game ? &o.gameWidth : &o.muxWidth, game ? &o.gameHeight : &o.muxHeight)) {
        *error = arg + " takes WIDTHxHEIGHT with even sides from 16 to 7680, such as 1280x720.";
        return false;
      }
    } else if (arg == "--frame-rate") {
      if (!ParseUnsigned(value, 1, 120, &o.frameRate)) {
        *error = "--frame-rate takes a whole number of frames per second from 1 to 120.";
        return false;
      }
    } else if (arg == "--bit-rate") {
      if (!ParseUnsigned(value, 50, 100000, &o.bitRateKbps)) {
        *error = "--bit-rate takes a whole number of kbit/s from 50 to 100000.";
        return false;
      }
    } else if (arg == "--output") {
      // "file:" and a path names that path, as the media engine (and FFmpeg)
      // read it: the run claims, writes and measures the file itself.
      const bool fileUrl = StartsWith(value, "file:");
      if (fileUrl) value.erase(0, 5);
      if (fileUrl && value.find("://") != std::string::npos) {
        // The engine would take it for a file of that name, never a stream.
        *error = "--output file:" + value + " names a file, and \"" + value +
                 "\" is no file's name: give a stream's address without file:.";
        return false;
      }
      if (!ValidOutput(value)) {
        *error = "--output takes a .mkv, .mp4 or .flv file or an rtmp://, rtmps:// or srt:// address, not \"" + value +
                 "\"" +
                 DeviceAdvice(value) + ".";
        return false;
      }
      if (const std::string refused = RefusedAddress(value); !refused.empty()) {
        *error = refused;
        return false;
      }
      o.output = value;
    } else if (arg == "--mode") {
      if (value != "hall" && value != "normal") {
        *error = "--mode takes hall or normal.";
        return false;
      }
      o.hallMode = value == "hall";
    } else if (arg == "--proxy") {
      if (!ValidProxy(value)) {
        *error = "--proxy takes an address of the form a.b.c.d:port, not \"" + value + "\".";
        return false;
      }
      o.proxy = value;
    } else if (arg == "--session") {
      o.sessionFile = value;
    } else if (arg == "--chat-rate" || arg == "--gift-rate") {
      if (!ParseUnsigned(value, 0, 10000, arg == "--chat-rate" ? &o.chatRate : &o.giftRate)) {
        *error = arg + " takes a whole number of messages a second from 0 to 10000.";
        return false;
      }
    } else if (arg == "--stats") {
      if (value.empty()) {
        *error = "--stats takes a file name.";
        return false;
      }
      o.statsFile = value;
    }
  }
  *out = o;
  return true;
}

}  // namespace vornic_host
