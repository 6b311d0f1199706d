// Real ingest servers a test streams to, each a process of its own started
// from the system's packages with a configuration the fixture writes: nginx
// with its RTMP module, recording every stream it is sent, and SRT's
// srt-live-transmit as a listener, writing what it receives to a file.
//
// Guarantees: a server listens on 127.0.0.1 only, on a port that was free
// when it started, and keeps every file it writes (configuration, pid, logs,
// recordings, temporary files) in a folder of its own, removed with the
// object; nothing is written under the system's folders and nothing needs
// root. Start returns once the server listens (nginx: a TCP connection to
// its port succeeds; srt-live-transmit: its UDP port is bound and it said
// it listens), or false with a reason; a program or module that is not
// installed is named in the reason with the package that brings it, so that
// a test fails with it instead of skipping. Every wait is bounded by the
// tests' patience (support/patience.h). Stop ends the server by its process
// id and reaps it; the destructor stops a server still running, so no test
// leaves one behind, whatever it asserted.
//
// Not guaranteed: use from more than one thread; a port taken by another
// program between the choice and the server's bind fails the start (it is
// tried again on a new port a few times first). A server with worker
// processes whose master is killed (the test process ended by a signal)
// may leave its workers running; Stop and the destructor end the whole
// process group.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace vornic_test {

class IngestServer {
 public:
  virtual ~IngestServer();
  IngestServer(const IngestServer&) = delete;
  IngestServer& operator=(const IngestServer&) = delete;

  // Starts the server; true once it listens.
  bool Start(std::string* reason);
  // Where a sender streams to.
  virtual std::string Url() const = 0;
  // The file the server writes what it received to.
  virtual std::string Recording() const = 0;
  // Waits until the server has taken the whole stream of a sender that has
  // gone and written it to the recording; false when patience ran out.
  virtual bool WaitUntilStreamEnded() = 0;
  // What the server logged so far.
  std::string Log() const;
  // Sends the signal (by default an immediate end that drops its
  // connections) and waits until the process is gone; it is killed when
  // patience runs out. True when it ended by that signal or by itself.
  bool Stop(int signal = SIGTERM);
  // Sends the signal to the server's whole process group (nginx's workers,
  // which hold the connections, with their master) and returns at once
  // (SIGSTOP freezes the server with its connections open, SIGCONT lets it
  // go on); false when not running.
  bool Signal(int signal) const { return pid_ > 0 && kill(-pid_, signal) == 0; }
  bool running() const { return pid_ > 0; }
  uint16_t port() const { return port_; }
  const std::string& folder() const { return folder_.path(); }

 protected:
  // socketType: the kind of port the server binds (SOCK_STREAM or
  // SOCK_DGRAM); its standard output goes to the file outputName of the
  // folder, its standard error to logName.
  IngestServer(int socketType, const char* outputName, const char* logName);
  // The program's command line for a server on port_; false with a reason
  // when something it needs is missing.
  virtual bool CommandLine(std::vector<std::string>* argv, std::string* reason) = 0;
  // True once the server on port_ takes senders.
  virtual bool Listening() const = 0;
  // Waits until the process ends on its own; false when patience ran out.
  bool WaitForExit();

  std::string OutputFile() const { return folder() + "/" + outputName_; }
  std::string LogFile() const { return folder() + "/" + logName_; }

  uint16_t port_ = 0;

 private:
  // *again: worth another try on a new port.
  bool StartOnce(bool* again, std::string* reason);
  bool Reap(bool wait);  // true once the process is gone

  const int socketType_;
  const char* const outputName_;
  const char* const logName_;
  TempDir folder_;
  pid_t pid_ = -1;
};

// The nginx configuration file the README gives: the fenced ```nginx block
// after the README's line that starts "<!-- ingest-test: nginx-rtmp"; empty
// when there is none.
std::string NginxBlockOfReadme(const std::string& readme);

// That block of this tree's README.md, read once.
const std::string& ReadmeNginxConf();

// nginx with the RTMP module, serving a configuration file as a user saves
// it (the README's): as written, with its master and worker processes, but
// for the lines that name its module, pid file, logs, address
// (127.0.0.1:1935) and record folder (/var/lib/nginx/rtmp), which name the
// server's own port and folder instead, and its user www-data, who becomes
// root when the tests run as root; a file without one of those lines fails
// the start and names it. The file is expected to record stream "stream" of
// application "live" whole as <folder>/record/stream.flv.
class NginxRtmpServer : public IngestServer {
 public:
  explicit NginxRtmpServer(std::string conf);
  std::string Url() const override;  // rtmp://127.0.0.1:<port>/live/stream
  std::string Recording() const override;
  // nginx logged the end of the publisher's connection, after the last of
  // its recording was written.
  bool WaitUntilStreamEnded() override;

 protected:
  bool CommandLine(std::vector<std::string>* argv, std::string* reason) override;
  bool Listening() const override;

 private:
  const std::string conf_;
};

// srt-live-transmit listening for one SRT caller and writing what it sends
// (an MPEG-TS stream) to <folder>/received.ts, skipping none of it; it ends
// when the caller goes. `options` (such as "passphrase=..."), when given,
// are added to its listener's.
class SrtListenerServer : public IngestServer {
 public:
  explicit SrtListenerServer(std::string options = std::string());
  std::string Url() const override;  // srt://127.0.0.1:<port>
  std::string Recording() const override;
  // srt-live-transmit ended after its caller disconnected.
  bool WaitUntilStreamEnded() override;

 protected:
  bool CommandLine(std::vector<std::string>* argv, std::string* reason) override;
  bool Listening() const override;

 private:
  const std::string options_;
};

}  // namespace vornic_test
