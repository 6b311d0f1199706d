// The command line of vornic-host.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <iosfwd>
#include <string>

namespace vornic_host {

struct Options {
  double durationSeconds = 20;
  uint32_t gameWidth = 1920, gameHeight = 1080;  // the frames pushed
  uint32_t muxWidth = 1280, muxHeight = 720;     // the video written
  uint32_t frameRate = 30;
  uint32_t bitRateKbps = 2500;
  std::string output = "vornic-live.mkv";  // a file, or a streaming URL
  bool hallMode = true;
  std::string proxy;        // a real proxy server, "a.b.c.d:port"; empty: the fake
  bool proxyFromVariable = false;  // proxy came from VORNIC_PROXY_SERVER
  std::string sessionFile;  // user id, tickets and client key; empty: made up
  uint32_t chatRate = 0;  // the fake audience's extra chat messages a second
  uint32_t giftRate = 0;  // and gifts a second
  // Where the run's figures go; empty: nowhere; "-": standard output,
  // after the summary.
  std::string statsFile;
  // -y, --overwrite: an output or a figures file that is an existing
  // regular file is replaced, the output with the log and snapshot named
  // after it; without it such a file is refused (RunFiles).
  bool overwrite = false;
  bool quiet = false;
  bool help = false;
  // For tests only (ReadPauseForTesting): from pauseStartForTesting seconds
  // into the stream, for pauseLengthForTesting seconds, the host pushes no
  // frame, as a game on a loading screen does, while the rest of the run
  // goes on; -1: no pause.
  double pauseStartForTesting = -1, pauseLengthForTesting = 0;
};

// What the host signs in with.
struct Session {
  uint64_t userId = 0;
  uint32_t gameId = 0;
  std::string ticketA, ticketB;  // bytes
  std::string clientKey;
  int keyIndex = 0;
};

// The text --help prints.
const char* UsageText();

// Reads argv. False with one sentence in *error for a wrong command line
// (an output that is not a .mkv, .mp4 or .flv file nor an rtmp://, rtmps://
// or srt:// address (schemes in any case), an rtmp:// or rtmps:// address
// without its host, application or stream name, an srt:// address without
// its host or port, an address that holds a space or a control character,
// whose host is not a host name (letters, digits, '-' and '.') nor an IPv6
// address in brackets, or whose port is empty or not a number from 1 to
// 65535; an rtmps:// address when the system's libavformat has no TLS). Options may
// repeat; the last one counts. The files named are checked, and claimed,
// after it (RunFiles, ClaimedFile.h). This and the readers below quote
// values as given; whoever prints a sentence escapes it (Escaped, Text.h).
bool ParseOptions(int argc, char** argv, Options* out, std::string* error);

// Without --proxy, the proxy server VORNIC_PROXY_SERVER names, when set and
// not empty. False with one sentence in *error that names the variable when
// it is not "a.b.c.d:port", as --proxy would be refused.
bool ReadProxyVariable(Options* out, std::string* error);

// For tests only: the host's own pause from the environment variable
// VORNIC_HOST_PAUSE_FOR_TESTING, "<start>,<length>" in seconds (decimals
// allowed) from the stream's start; unset or empty: no pause. Any other
// value (not two numbers, a start below 0, a length of 0 or less, either
// above 86400) is refused with one sentence in *error that names the
// variable, as a wrong option is, so that a test that asked for a pause
// never runs without one. No help text names the variable.
bool ReadPauseForTesting(Options* out, std::string* error);

// "a.b.c.d:port" with a port from 1 to 65535.
bool ValidProxy(const std::string& text);
// The same, read into an IPv4 socket address.
bool ParseProxy(const std::string& text, sockaddr_in* out);

// The lines key=value of a session file (blanks around the key and the value
// are dropped; blank lines and lines starting with '#' are skipped; a UTF-8
// byte-order mark that opens the file is skipped).
// user_id, ticket_a and client_key are required; a line that is not
// key=value, an unknown or repeated key, a number out of its range, or a
// missing required key is refused with one sentence in *error that names the
// line. Keys the file leaves out stay 0 or empty (game_id=0 is the same as no
// game_id): nothing is made up. The file is opened without blocking and must
// be a regular file of at most 64 KiB, so that a FIFO or a device is refused
// at once instead of holding the program or filling its memory.
bool ReadSessionFile(const std::string& file, Session* out, std::string* error);
// The same for text already open; file names it in the sentences.
bool ParseSession(std::istream& in, const std::string& file, Session* out, std::string* error);

}  // namespace vornic_host
