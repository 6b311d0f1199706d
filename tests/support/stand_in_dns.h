// A DNS server on 127.0.0.1 for the tests of name lookups, over UDP and TCP
// on one port of the system's choosing, that a resolver is pointed at
// ("127.0.0.1:port", Servers()). It answers A and AAAA queries for the names
// it was given, NXDOMAIN for any other name, and can hold the queries of a
// name the way a hostile or broken name server does: never answering, or
// answering over UDP with the truncated (TC) bit alone, so that the resolver
// moves to TCP, and then holding the TCP connection open without a word.
// Released, a name is answered again from the next query on. It counts the
// queries it sees, per name and transport, and the TCP connections open.
//
// Guarantees: listening on both transports once constructed (listening());
// the queries are served by one thread of its own, which the destructor
// stops and joins, closing every connection; every function may be called
// from any thread. Names are matched without regard to case.
//
// Not guaranteed: anything beyond one question per query, classes other
// than IN, or record types other than A and AAAA (answered with no records);
// a query it cannot read is dropped. A test-only parser: it reads only what
// the resolver under test sends.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vornic_test {

class StandInDns {
 public:
  // How the queries of a held name go unanswered.
  enum class Hold {
    kSilent,              // no answer over UDP or TCP
    kTruncatedThenSilent  // TC over UDP; over TCP the connection stays open, unanswered
  };

  StandInDns();
  ~StandInDns();
  StandInDns(const StandInDns&) = delete;
  StandInDns& operator=(const StandInDns&) = delete;

  bool listening() const { return port_ != 0; }
  uint16_t port() const { return port_; }
  // What a resolver is given as its name servers.
  std::string Servers() const { return "127.0.0.1:" + std::to_string(port_); }

  // `name` has these addresses (numeric; either list may be empty, which
  // answers that type with no records).
  void Answer(const std::string& name, std::vector<std::string> ipv4, std::vector<std::string> ipv6 = {});
  // The queries of `name` go unanswered, as `how` says, until Release.
  void HoldName(const std::string& name, Hold how);
  // Every held name is answered again (or NXDOMAIN) from the next query on.
  void ReleaseAll();

  // Queries seen for `name` so far (both transports, both types).
  int Queries(const std::string& name) const;
  // Queries seen for `name` over TCP.
  int TcpQueries(const std::string& name) const;
  // The names asked for, in order, one entry per query.
  std::vector<std::string> Asked() const;
  // TCP connections open now (the held ones among them).
  int OpenConnections() const;

 private:
  struct Connection {
    int fd;
    std::string pending;  // bytes of queries not yet whole
  };
  struct Names {
    std::vector<std::string> ipv4, ipv6;
  };

  void Run();
  // The reply to one query, or empty for none; `overTcp` says how it came.
  std::string Reply(const std::string& query, bool overTcp);
  void ServeUdp();
  void Accept();
  // False when the connection ended.
  bool ServeTcp(Connection& c);

  int udp_ = -1, tcp_ = -1, wake_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::vector<std::unique_ptr<Connection>> connections_;  // the thread's only

  mutable std::mutex lock_;
  std::map<std::string, Names> names_;
  std::map<std::string, Hold> held_;
  std::vector<std::string> asked_;
  std::map<std::string, int> tcpQueries_;
  int open_ = 0;

  std::thread thread_;
};

}  // namespace vornic_test
