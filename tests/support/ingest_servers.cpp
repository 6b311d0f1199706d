#include "support/ingest_servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <cstring>
#include <sstream>
#include <utility>

#include "support/patience.h"
#include "support/run_program.h"

extern char** environ;

namespace vornic_test {
namespace {

constexpr int kStartAttempts = 5;

bool IsExecutable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

// The program's path: one of the folders given, else a folder of PATH;
// empty when none has it.
std::string FindProgram(const std::string& name, const std::vector<std::string>& folders) {
  std::vector<std::string> where = folders;
  const char* path = std::getenv("PATH");
  std::istringstream parts(path != nullptr ? path : "");
  for (std::string folder; std::getline(parts, folder, ':');) {
    if (!folder.empty()) where.push_back(folder);
  }
  for (const std::string& folder : where) {
    if (IsExecutable(folder + "/" + name)) return folder + "/" + name;
  }
  return std::string();
}

// A loopback port of that socket type that nothing is bound to now.
uint16_t FreePort(int type) {
  const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  uint16_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

// The last lines of a log, for a reason.
std::string Tail(const std::string& text) {
  constexpr size_t kTail = 1500;
  return text.size() <= kTail ? text : "..." + text.substr(text.size() - kTail);
}

}  // namespace

IngestServer::IngestServer(int socketType, const char* outputName, const char* logName)
    : socketType_(socketType), outputName_(outputName), logName_(logName) {}

IngestServer::~IngestServer() { Stop(); }

std::string IngestServer::Log() const { return ReadAll(LogFile()); }

bool IngestServer::Start(std::string* reason) {
  bool again = true;
  for (int attempt = 1; attempt <= kStartAttempts && again; ++attempt) {
    if (StartOnce(&again, reason)) return true;
  }
  return false;
}

bool IngestServer::StartOnce(bool* again, std::string* reason) {
  *again = false;
  port_ = FreePort(socketType_);
  if (port_ == 0) {
    *reason = "no free loopback port";
    return false;
  }
  std::vector<std::string> args;
  if (!CommandLine(&args, reason)) return false;
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);

  // Each attempt starts its log afresh, so a line of an earlier one never
  // passes for this one's; appended to, as nginx writes it through its own
  // descriptor too.
  // Forked rather than spawned, so that the server is killed with the test
  // process however that ends (a failed assertion, a sanitizer, ctest's
  // time limit): a server left behind would keep its port and its folder.
  const std::string output = OutputFile(), log = LogFile();
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    // A group of its own, so that a server's worker processes end with it.
    if (setpgid(0, 0) != 0 || prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(126);
    if (in < 0 || out < 0 || err < 0 || dup2(in, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0 ||
        dup2(err, STDERR_FILENO) < 0) {
      _exit(126);
    }
    execve(argv[0], argv.data(), environ);
    _exit(127);
  }
  if (pid < 0) {
    *reason = "cannot start " + args[0] + ": " + strerror(errno);
    return false;
  }
  pid_ = pid;
  bool listening = false;
  WaitUntil([&] { return (listening = Listening()) || Reap(false); });
  if (listening) return true;
  // Ended at its start: most likely the port was taken meanwhile. Still
  // running without listening: a hang, which another port would not mend.
  *again = pid_ <= 0;
  *reason = args[0] + (pid_ > 0 ? " did not listen on port " : " ended without listening on port ") +
            std::to_string(port_) + "; its log:\n" + Tail(Log());
  return false;
}

bool IngestServer::Reap(bool wait) {
  if (pid_ <= 0) return true;
  int status = 0;
  const pid_t done = waitpid(pid_, &status, wait ? 0 : WNOHANG);
  if (done == pid_ || (done < 0 && errno == ECHILD)) pid_ = -1;
  return pid_ <= 0;
}

bool IngestServer::WaitForExit() { return WaitUntil([&] { return Reap(false); }); }

bool IngestServer::Stop(int signal) {
  if (pid_ <= 0) return true;
  const pid_t group = pid_;
  kill(pid_, signal);
  const bool ended = WaitForExit();
  if (!ended) {
    kill(pid_, SIGKILL);
    Reap(true);
  }
  // Whatever of its group outlived it (a worker its master could not end).
  kill(-group, SIGKILL);
  return ended;
}

// ---- nginx ------------------------------------------------------------------

namespace {

// The RTMP module's shared object, by its absolute path; empty when the
// package is not installed.
std::string RtmpModule() {
  const char* candidates[] = {"/usr/lib/nginx/modules/ngx_rtmp_module.so",
                              "/usr/share/nginx/modules/ngx_rtmp_module.so"};
  for (const char* path : candidates) {
    if (access(path, R_OK) == 0) return path;
  }
  // Debian's snippet names it relative to nginx's own prefix.
  std::istringstream snippet(ReadAll("/usr/share/nginx/modules-available/mod-rtmp.conf"));
  for (std::string word; snippet >> word;) {
    if (word == "load_module" && snippet >> word) {
      if (!word.empty() && word.back() == ';') word.pop_back();
      const std::string path = word[0] == '/' ? word : "/usr/share/nginx/" + word;
      if (access(path.c_str(), R_OK) == 0) return path;
    }
  }
  return std::string();
}

}  // namespace

std::string NginxBlockOfReadme(const std::string& readme) {
  const size_t marker = readme.find("\n<!-- ingest-test: nginx-rtmp");
  if (marker == std::string::npos) return std::string();
  const size_t open = readme.find("\n```nginx\n", marker);
  if (open == std::string::npos) return std::string();
  const size_t start = open + 10, close = readme.find("\n```", start - 1);
  if (close == std::string::npos) return std::string();
  return readme.substr(start, close + 1 - start);
}

const std::string& ReadmeNginxConf() {
  static const std::string conf = NginxBlockOfReadme(ReadAll(VORNIC_README));
  return conf;
}

NginxRtmpServer::NginxRtmpServer(std::string conf)
    : IngestServer(SOCK_STREAM, "console.log", "error.log"), conf_(std::move(conf)) {}

std::string NginxRtmpServer::Url() const { return "rtmp://127.0.0.1:" + std::to_string(port_) + "/live/stream"; }

std::string NginxRtmpServer::Recording() const { return folder() + "/record/stream.flv"; }

bool NginxRtmpServer::CommandLine(std::vector<std::string>* argv, std::string* reason) {
  const std::string nginx = FindProgram("nginx", {"/usr/sbin"});
  if (nginx.empty()) {
    *reason = "nginx is not installed (Debian package nginx; scripts/install-deps.sh installs it)";
    return false;
  }
  const std::string module = RtmpModule();
  if (module.empty()) {
    *reason = "nginx's RTMP module is not installed (Debian package libnginx-mod-rtmp; scripts/install-deps.sh "
              "installs it)";
    return false;
  }
  const std::string& dir = folder();
  mkdir((dir + "/record").c_str(), 0700);
  // The file as a user saves it, on this server's port and with every path
  // in the folder; the error log at "info", where nginx logs each
  // connection. Run as root, the workers stay root, who owns the folder.
  const std::pair<std::string, std::string> serve[] = {
      {"load_module modules/ngx_rtmp_module.so;", "load_module \"" + module + "\";"},
      {"pid /run/nginx-rtmp.pid;", "pid \"" + dir + "/nginx.pid\";"},
      {"error_log /var/log/nginx/rtmp-error.log;", "error_log \"" + LogFile() + "\" info;"},
      {"access_log /var/log/nginx/rtmp-access.log;", "access_log \"" + dir + "/access.log\";"},
      {"listen 127.0.0.1:1935;", "listen 127.0.0.1:" + std::to_string(port_) + ";"},
      {"record_path /var/lib/nginx/rtmp;", "record_path \"" + dir + "/record\";"},
      {"user www-data;", geteuid() == 0 ? "user root;" : "user www-data;"},
  };
  std::string conf = conf_;
  for (const auto& [from, to] : serve) {
    const size_t at = conf.find(from);
    if (at == std::string::npos || conf.find(from, at + 1) != std::string::npos) {
      *reason = "the nginx configuration does not have the line \"" + from + "\" once:\n" + conf_;
      return false;
    }
    conf.replace(at, from.size(), to);
  }
  // In the foreground, with its lock file in the folder too; without an
  // http block nginx needs none of its temporary folders.
  std::ofstream(dir + "/nginx.conf") << "daemon off;\n"
                                     << "lock_file \"" << dir << "/nginx.lock\";\n"
                                     << conf;
  *argv = {nginx, "-p", dir + "/", "-c", dir + "/nginx.conf", "-e", LogFile()};
  return true;
}

bool NginxRtmpServer::Listening() const {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port_);
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  return connected;
}

bool NginxRtmpServer::WaitUntilStreamEnded() {
  // The publisher's connection ("<pid>#<tid>: *<n> publish: ..., client:
  // 127.0.0.1") is the one whose end closes the recording; a line of a
  // player's or a relay's connection says nothing about it.
  return WaitUntil([&] {
    const std::string log = Log();
    std::istringstream lines(log);
    std::string connection;
    for (std::string line; std::getline(lines, line);) {
      const size_t published = line.find(" publish: "), tag = line.find("] ");
      if (published != std::string::npos && tag != std::string::npos && tag < published &&
          line.find(", client: 127.0.0.1,", published) != std::string::npos) {
        connection = line.substr(tag + 2, published - tag - 2);  // "<pid>#<tid>: *<n>"
      }
    }
    return !connection.empty() && log.find(" " + connection + " disconnect, ") != std::string::npos;
  });
}

// ---- srt-live-transmit ------------------------------------------------------

SrtListenerServer::SrtListenerServer(std::string options)
    : IngestServer(SOCK_DGRAM, "received.ts", "srt-live-transmit.log"), options_(std::move(options)) {}

std::string SrtListenerServer::Url() const { return "srt://127.0.0.1:" + std::to_string(port_); }

std::string SrtListenerServer::Recording() const { return OutputFile(); }

bool SrtListenerServer::CommandLine(std::vector<std::string>* argv, std::string* reason) {
  const std::string program = FindProgram("srt-live-transmit", {"/usr/bin"});
  if (program.empty()) {
    *reason = "srt-live-transmit is not installed (Debian package srt-tools; scripts/install-deps.sh installs it)";
    return false;
  }
  // -v: it says when it listens and when its caller comes and goes; -a:no:
  // it ends when the caller goes instead of waiting for the next one;
  // tlpktdrop=0: a packet lost on the way (a datagram the kernel dropped
  // while the machine was busy) is waited for until it is sent again, never
  // skipped once its play time has passed, so that the file holds all that
  // was sent however loaded the machine is.
  // It writes the stream to its standard output through stdio, which holds
  // up to a block (4 KiB, a third of a second of a 100 kbit/s link) before
  // the file grows; stdbuf -o0 (coreutils) makes each packet reach the file
  // as it is received, so that the file's growth is when the viewer had it.
  const std::string unbuffered = FindProgram("stdbuf", {"/usr/bin", "/bin"});
  if (unbuffered.empty()) {
    *reason = "stdbuf is not installed (Debian package coreutils)";
    return false;
  }
  *argv = {unbuffered, "-o0", program, "-v", "-a:no",
           "srt://127.0.0.1:" + std::to_string(port_) + "?mode=listener&tlpktdrop=0" +
               (options_.empty() ? std::string() : "&" + options_),
           "file://con"};
  return true;
}

bool SrtListenerServer::Listening() const {
  if (Log().find(" listen...") == std::string::npos) return false;
  // Its UDP socket, bound to 127.0.0.1:port ("0100007F:PORT" in hex).
  char local[32];
  std::snprintf(local, sizeof(local), "0100007F:%04X ", port_);
  return ReadAll("/proc/net/udp").find(local) != std::string::npos;
}

bool SrtListenerServer::WaitUntilStreamEnded() { return WaitForExit(); }

}  // namespace vornic_test
