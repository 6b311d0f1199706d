#include "Options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace vornic_host {
namespace {

const char kUsage[] =
    "Usage: vornic-host [options]\n"
    "Streams one live-room session through libvornic.so: enters a room, streams\n"
    "synthetic game frames and the test-pattern camera into a video, follows the\n"
    "audience's chat, gifts and viewer count, fetches the friend list, shares the\n"
    "room, leaves. Unless --proxy is given, the room's servers are the fake live\n"
    "server, started on 127.0.0.1 for the run.\n"
    "\n"
    "  --duration SECONDS  how long to stream (default 20)\n"
    "  --game-size WxH     size of the game frames pushed (default 1920x1080)\n"
    "  --mux-size WxH      size of the video written (default 1280x720)\n"
    "  --frame-rate N      frames per second (default 30)\n"
    "  --bit-rate KBPS     video bit rate in kbit/s (default 2500)\n"
    "  --output PATH|URL   the video: a .mkv, .mp4 or .flv file, or an rtmp:// or\n"
    "                      srt:// address (default vornic-live.mkv)\n"
    "  --mode hall|normal  hall: the library authorises and starts the stream by\n"
    "                      itself; normal: the host asks for it (default hall)\n"
    "  --proxy ADDR:PORT   use a real proxy server instead of the fake one\n"
    "                      (default: VORNIC_PROXY_SERVER when set)\n"
    "  --session FILE      sign in with the lines user_id=, game_id=, ticket_a=,\n"
    "                      ticket_b=, client_key=, key_index= of FILE (default: a\n"
    "                      session made up for the run)\n"
    "  --chat-rate N       the fake audience sends N more chat messages a second\n"
    "                      (default 0: only its script)\n"
    "  --gift-rate N       and N more gifts a second, free and paid in turn (default 0)\n"
    "  --stats FILE        write the run's figures to FILE: resident memory once a\n"
    "                      second, the time of each SendRawData call, frames, the\n"
    "                      audience received and the fake server's report\n"
    "  --quiet             print only the summary and errors\n"
    "  --help              this text\n"
    "\n"
    "The library's log goes to the file VORNIC_LOG_FILE names, else beside the video\n"
    "(<video>.log). Exit status: 0 after a whole session, 1 when it failed, 2 for a\n"
    "wrong command line.\n";

bool ParseUnsigned(const std::string& text, uint32_t low, uint32_t high, uint32_t* out) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  if (errno != 0 || *end != 0 || value < low || value > high) return false;
  *out = static_cast<uint32_t>(value);
  return true;
}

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
    const std::string value = argv[++i];
    if (arg == "--duration") {
      char* end = nullptr;
      errno = 0;
      const double seconds = std::strtod(value.c_str(), &end);
      if (value.empty() || errno != 0 || *end != 0 || !std::isfinite(seconds) || seconds < 1 || seconds > 86400) {
        *error = "--duration takes a number of seconds from 1 to 86400.";
        return false;
      }
      o.durationSeconds = seconds;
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
      if (value.empty()) {
        *error = "--output takes a file name or a streaming address.";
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
