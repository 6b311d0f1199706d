/*
 * Runs a small DNS server on loopback for tests. The constructor binds a TCP listener and a UDP
 * socket to one port and starts a single thread in Run. Run polls a wake pipe, both sockets and
 * every accepted connection. UDP datagrams and length-prefixed TCP messages both go through Reply,
 * which parses the question, records it under lock_ and builds the answer from names_ and held_.
 * The public setters and counters take lock_ as well. connections_ is touched only by the serving
 * thread, and by the destructor once that thread is joined.
 */
#include "support/stand_in_dns.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

namespace vornic_test {
namespace {

// Record type codes of the DNS wire format, and the fixed size of its header (id, flags and four
// section counts of two bytes each).
constexpr uint16_t kTypeA = 1, kTypeAaaa = 28;
constexpr size_t kHeaderBytes = 12;

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Big-endian 16-bit read; the caller must ensure that at + 1 is inside the buffer, as both callers
// check the size first.
uint16_t Read16(const std::string& b, size_t at) {
  return static_cast<uint16_t>((static_cast<uint8_t>(b[at]) << 8) | static_cast<uint8_t>(b[at + 1]));
}

// Appends v big-endian: 0xc00c becomes the bytes 0xc0, 0x0c.
void Put16(std::string* b, uint16_t v) {
  b->push_back(static_cast<char>(v >> 8));
  b->push_back(static_cast<char>(v & 0xff));
}

// The question of a query: its name (dotted, lower case), its type, and
// where the question section ends; false when it cannot be read.
bool Question(const std::string& query, std::string* name, uint16_t* type, size_t* end) {
  // The question count at offset 4 must be at least one, and only the first question is read. Each
  // label is a length byte then that many bytes, and a zero length ends the name; for example 3
  // 'a' 'b' 'c' 0 gives "abc". A length above 63, which includes a compression pointer, refuses
  // the query.
  if (query.size() < kHeaderBytes || Read16(query, 4) < 1) return false;
  size_t at = kHeaderBytes;
  name->clear();
  for (;;) {
    if (at >= query.size()) return false;
    const size_t label = static_cast<uint8_t>(query[at++]);
    if (label == 0) break;
    if (label > 63 || at + label > query.size()) return false;
    if (!name->empty()) name->push_back('.');
    name->append(query, at, label);
    at += label;
  }
  // Four bytes follow the name, type then class; the class is not checked, and the question ends
  // after it.
  if (at + 4 > query.size()) return false;
  *type = Read16(query, at);
  *end = at + 4;
  *name = Lower(*name);
  return true;
}

// Port 0 lets the system choose. Non-blocking is what lets ServeUdp and Accept drain their socket
// in a loop and return on EAGAIN instead of blocking the serving thread.
int BoundSocket(int type, uint16_t port) {
  const int fd = socket(AF_INET, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      (type == SOCK_STREAM && listen(fd, 64) != 0)) {
    close(fd);
    return -1;
  }
  return fd;
}

// Returns 0 on failure, which the constructor takes as "no port".
uint16_t PortOf(int fd) {
  sockaddr_in address = {};
  socklen_t size = sizeof(address);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
  return ntohs(address.sin_port);
}

}  // namespace

StandInDns::StandInDns() {
  // The same port for both transports, as a resolver asks one address over
  // UDP and TCP; a UDP port taken meanwhile is tried again on a new one.
  for (int attempt = 0; attempt < 20 && port_ == 0; ++attempt) {
    tcp_ = BoundSocket(SOCK_STREAM, 0);
    const uint16_t port = tcp_ >= 0 ? PortOf(tcp_) : 0;
    udp_ = port != 0 ? BoundSocket(SOCK_DGRAM, port) : -1;
    if (udp_ >= 0) {
      port_ = port;
    } else if (tcp_ >= 0) {
      close(tcp_);
      tcp_ = -1;
    }
  }
  // Without the wake pipe the thread could not be stopped, so no thread is started and listening()
  // reports false; any sockets still open are closed by the destructor.
  if (port_ == 0 || pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    port_ = 0;
    return;
  }
  thread_ = std::thread(&StandInDns::Run, this);
}

// One byte on the pipe makes Run return at its next poll, and the write is retried if a signal
// interrupts it. Connections are closed only after the join, so the thread never sees a closed
// descriptor; if construction failed there is no thread and only descriptors are closed.
StandInDns::~StandInDns() {
  if (thread_.joinable()) {
    const char stop = 1;
    while (write(wake_[1], &stop, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
  }
  for (const auto& c : connections_) close(c->fd);
  for (int fd : {udp_, tcp_, wake_[0], wake_[1]}) {
    if (fd >= 0) close(fd);
  }
}

void StandInDns::Answer(const std::string& name, std::vector<std::string> ipv4, std::vector<std::string> ipv6) {
  std::lock_guard<std::mutex> hold(lock_);
  // Keys are lowercased because Question lowercases every queried name; a second call replaces the
  // name's earlier addresses.
  names_[Lower(name)] = Names{std::move(ipv4), std::move(ipv6)};
}

void StandInDns::HoldName(const std::string& name, Hold how) {
  std::lock_guard<std::mutex> hold(lock_);
  // A later call replaces the earlier hold for the same name.
  held_[Lower(name)] = how;
}

void StandInDns::ReleaseAll() {
  std::lock_guard<std::mutex> hold(lock_);
  // Answers given by Answer stay; only the holds go.
  held_.clear();
}

int StandInDns::Queries(const std::string& name) const {
  std::lock_guard<std::mutex> hold(lock_);
  // A linear count over every recorded query, since asked_ keeps one entry per query.
  return static_cast<int>(std::count(asked_.begin(), asked_.end(), Lower(name)));
}

int StandInDns::TcpQueries(const std::string& name) const {
  std::lock_guard<std::mutex> hold(lock_);
  const auto it = tcpQueries_.find(Lower(name));
  return it == tcpQueries_.end() ? 0 : it->second;
}

std::vector<std::string> StandInDns::Asked() const {
  std::lock_guard<std::mutex> hold(lock_);
  return asked_;
}

int StandInDns::OpenConnections() const {
  std::lock_guard<std::mutex> hold(lock_);
  return open_;
}

std::string StandInDns::Reply(const std::string& query, bool overTcp) {
  std::string name;
  uint16_t type = 0;
  size_t end = 0;
  // An unreadable query is dropped before anything is recorded, so it shows in no counter.
  if (!Question(query, &name, &type, &end)) return "";
  bool truncate = false, known = false;
  Names found;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Recorded before the hold check, so held queries still count.
    asked_.push_back(name);
    if (overTcp) ++tcpQueries_[name];
    const auto h = held_.find(name);
    if (h != held_.end()) {
      // A silent hold answers nothing on either transport. A truncating hold answers nothing over
      // TCP, where ServeTcp keeps the connection open, and over UDP sends only TC.
      if (h->second == Hold::kSilent || overTcp) return "";
      truncate = true;
    }
    const auto n = names_.find(name);
    known = n != names_.end();
    // Copied under the lock so that the reply can be built after releasing it.
    if (known) found = n->second;
  }
  std::vector<std::string> rdata;
  // Only A and AAAA produce records. A known name with an empty list, or any other type, gets
  // NOERROR with no answers, and text that inet_pton rejects is skipped.
  if (!truncate) {
    const bool v6 = type == kTypeAaaa;
    if (type == kTypeA || v6) {
      for (const std::string& text : v6 ? found.ipv6 : found.ipv4) {
        unsigned char bytes[16];
        if (inet_pton(v6 ? AF_INET6 : AF_INET, text.c_str(), bytes) == 1) {
          rdata.emplace_back(reinterpret_cast<const char*>(bytes), v6 ? 16 : 4);
        }
      }
    }
  }
  std::string reply = query.substr(0, 2);  // the query's id
  // QR, the query's opcode and RD; AA, RA; TC when truncated; NXDOMAIN
  // for a name it does not know.
  const uint8_t flags1 = static_cast<uint8_t>(0x80 | (query[2] & 0x79) | 0x04 | (truncate ? 0x02 : 0));
  // A truncated reply carries rcode 0 even for an unknown name. The second flags byte is RA plus
  // the rcode, so an unknown name gives 0x83.
  const uint8_t rcode = truncate || known ? 0 : 3;
  reply.push_back(static_cast<char>(flags1));
  reply.push_back(static_cast<char>(0x80 | rcode));
  // Question count 1, answer count, and no authority or additional records.
  Put16(&reply, 1);
  Put16(&reply, static_cast<uint16_t>(rdata.size()));
  Put16(&reply, 0);
  Put16(&reply, 0);
  // The question is copied as sent, in its original case; anything after it in the query is
  // dropped.
  reply.append(query, kHeaderBytes, end - kHeaderBytes);
  for (const std::string& r : rdata) {
    // 0xc000 | 12 is 0xc00c, a compression pointer to offset 12, where the copied question's name
    // starts.
    Put16(&reply, 0xc000 | kHeaderBytes);  // the question's name
    Put16(&reply, type);
    Put16(&reply, 1);  // IN
    // The TTL is 32 bits: this zero high half and the 60 below make 60 seconds.
    Put16(&reply, 0);
    Put16(&reply, 60);  // TTL
    Put16(&reply, static_cast<uint16_t>(r.size()));
    reply += r;
  }
  return reply;
}

void StandInDns::ServeUdp() {
  for (;;) {
    char buffer[1500];
    sockaddr_in from = {};
    socklen_t size = sizeof(from);
    // The loop ends when recvfrom fails, normally with EAGAIN once the non-blocking socket is
    // drained.
    const ssize_t n = recvfrom(udp_, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &size);
    if (n < 0) return;
    const std::string reply = Reply(std::string(buffer, static_cast<size_t>(n)), false);
    if (!reply.empty()) sendto(udp_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), size);
  }
}

void StandInDns::Accept() {
  for (;;) {
    // Each connection gets its own buffer for partial messages. open_ is raised under the lock
    // because OpenConnections reads it from other threads.
    const int fd = accept4(tcp_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    connections_.push_back(std::make_unique<Connection>(Connection{fd, ""}));
    std::lock_guard<std::mutex> hold(lock_);
    ++open_;
  }
}

bool StandInDns::ServeTcp(Connection& c) {
  char buffer[4096];
  for (;;) {
    // Reads until EAGAIN or EINTR ends this round. End of file or any other error reports the
    // connection as ended.
    const ssize_t n = read(c.fd, buffer, sizeof(buffer));
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return false;
    if (n < 0) break;
    c.pending.append(buffer, static_cast<size_t>(n));
  }
  while (c.pending.size() >= 2) {
    // Each TCP message is a two-byte length and then the query; a message not yet whole waits in
    // pending for the next read. For example, 00 1d plus 29 bytes is one query.
    const size_t length = Read16(c.pending, 0);
    if (c.pending.size() < 2 + length) break;
    const std::string reply = Reply(c.pending.substr(2, length), true);
    c.pending.erase(0, 2 + length);
    // A held query is consumed without a reply, so the connection stays open and silent.
    if (reply.empty()) continue;
    std::string framed;
    Put16(&framed, static_cast<uint16_t>(reply.size()));
    framed += reply;
    // A reply this small fits the socket's buffer whole.
    if (write(c.fd, framed.data(), framed.size()) != static_cast<ssize_t>(framed.size())) return false;
  }
  return true;
}

void StandInDns::Run() {
  for (;;) {
    // The poll set is rebuilt each round because connections come and go; the pipe, UDP and TCP
    // always sit at indices 0 to 2.
    std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {udp_, POLLIN, 0}, {tcp_, POLLIN, 0}};
    for (const auto& c : connections_) fds.push_back({c->fd, POLLIN, 0});
    // A failed poll, such as one interrupted by a signal, is simply retried.
    if (poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents != 0) return;
    if (fds[1].revents != 0) ServeUdp();
    if (fds[2].revents != 0) Accept();
    for (size_t i = 3; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      // Looked up by descriptor, not by index, because Accept may have added connections this
      // round and an erase shifts the rest.
      const auto it = std::find_if(connections_.begin(), connections_.end(),
                                   [&](const std::unique_ptr<Connection>& c) { return c->fd == fds[i].fd; });
      if (it == connections_.end() || ServeTcp(**it)) continue;
      close((*it)->fd);
      connections_.erase(it);
      std::lock_guard<std::mutex> hold(lock_);
      --open_;
    }
  }
}

}  // namespace vornic_test
