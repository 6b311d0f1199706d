// Host-name lookups of the media engine's outputs (mediaengine/Resolve.h),
// called directly against a stand-in DNS server on the loopback: answers as
// the name servers and /etc/hosts give them, a lookup that ends in bounded
// time whatever the name server does, and one that leaves nothing behind, so
// that the next lookup asks afresh and a stuck name holds back no other.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mediaengine/Resolve.h"
#include "support/patience.h"
#include "support/process_counts.h"
#include "support/stand_in_dns.h"

namespace {

using mediaengine::Lookup;
using mediaengine::ResolveHost;
using vornic_test::StandInDns;
using vornic_test::WaitUntil;

// Every lookup of the test asks the stand-in DNS server.
class Resolve : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dns_.listening());
    ASSERT_TRUE(mediaengine::SetNameServersForTesting(dns_.Servers().c_str()));
  }
  void TearDown() override { mediaengine::SetNameServersForTesting(nullptr); }

  struct Result {
    Lookup lookup = Lookup::kGaveUp;
    std::string address, error;
  };
  static Result Ask(const std::string& name, const std::function<bool()>& giveUp = [] { return false; }) {
    Result r;
    r.lookup = ResolveHost(name, SOCK_STREAM, giveUp, &r.address, &r.error);
    return r;
  }

  StandInDns dns_;
};

TEST_F(Resolve, ANameResolvesAsTheNameServerAndTheHostsFileSay) {
  dns_.Answer("v4.example.test", {"192.0.2.7"});
  dns_.Answer("v6.example.test", {}, {"2001:db8::7"});
  dns_.Answer("both.example.test", {"192.0.2.8"}, {"2001:db8::8"});
  dns_.Answer("empty.example.test", {});
  struct Case {
    const char* name;
    Lookup lookup;
    const char* expected;  // the address, or the error
    bool asksTheServer;
  };
  const Case cases[] = {
      {"v4.example.test", Lookup::kResolved, "192.0.2.7", true},
      {"v6.example.test", Lookup::kResolved, "2001:db8::7", true},
      {"both.example.test", Lookup::kResolved, "192.0.2.8", true},  // IPv4 first
      {"missing.example.test", Lookup::kNoSuchName, "no such name", true},
      {"empty.example.test", Lookup::kNoSuchName, "the name has no address", true},
      // From /etc/hosts, without asking the name server.
      {"localhost", Lookup::kResolved, "127.0.0.1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = Ask(c.name);
    EXPECT_EQ(r.lookup, c.lookup) << r.error;
    EXPECT_EQ(c.lookup == Lookup::kResolved ? r.address : r.error, c.expected);
    EXPECT_EQ(dns_.Queries(c.name) > 0, c.asksTheServer);
  }
}

TEST_F(Resolve, AShortNameIsLookedUpInTheSearchDomains) {
  // The search list as /etc/resolv.conf's search line gives it, here through
  // the variable that overrides that line for a process.
  const char* before = getenv("LOCALDOMAIN");
  const std::string saved = before != nullptr ? before : "";
  setenv("LOCALDOMAIN", "corp.example.test", 1);
  dns_.Answer("ingest.corp.example.test", {"192.0.2.9"});
  const Result r = Ask("ingest");
  if (before != nullptr) {
    setenv("LOCALDOMAIN", saved.c_str(), 1);
  } else {
    unsetenv("LOCALDOMAIN");
  }
  EXPECT_EQ(r.lookup, Lookup::kResolved) << r.error;
  EXPECT_EQ(r.address, "192.0.2.9");
}

TEST_F(Resolve, ANameServerThatNeverAnswersEndsTheLookupOnItsOwn) {
  // No answer over UDP to any query: the lookup ends after its rounds of
  // queries, as no answer, without the caller giving up.
  dns_.HoldName("silent.example.test", StandInDns::Hold::kSilent);
  const Result r = Ask("silent.example.test");
  EXPECT_EQ(r.lookup, Lookup::kNoAnswer) << r.error;
  EXPECT_GE(dns_.Queries("silent.example.test"), mediaengine::kTries) << "each round asks again";
}

TEST_F(Resolve, ALookupHeldOverTcpEndsWhenItsCallerGivesUpAndTheNextOneAsksAfresh) {
  // The answer moved to TCP (TC over UDP), the TCP connection then silent:
  // the lookup ends as soon as its caller gives up, closing its sockets,
  // and once the name server answers again the next lookup of the same
  // name asks it and resolves.
  const std::string name = "stuck.example.test";
  dns_.Answer(name, {"192.0.2.10"});
  dns_.HoldName(name, StandInDns::Hold::kTruncatedThenSilent);
  vornic_test::SettleThreads();
  const int descriptorsBefore = vornic_test::DescriptorCount();
  const Result stuck = Ask(name, [&] { return dns_.TcpQueries(name) > 0; });
  EXPECT_EQ(stuck.lookup, Lookup::kGaveUp);
  // The server, in this process, closes its end once it sees the lookup's.
  EXPECT_TRUE(WaitUntil([&] { return dns_.OpenConnections() == 0; })) << "the TCP connection is closed";
  EXPECT_EQ(vornic_test::DescriptorCount(), descriptorsBefore) << "the lookup's sockets are closed";

  dns_.ReleaseAll();
  const int asked = dns_.Queries(name);
  const Result r = Ask(name);
  EXPECT_EQ(r.lookup, Lookup::kResolved) << r.error;
  EXPECT_EQ(r.address, "192.0.2.10");
  EXPECT_GT(dns_.Queries(name), asked) << "the name server was asked again";
}

TEST_F(Resolve, StuckNamesHoldBackNoOtherNameAndNoThreadOrDescriptorOutlivesTheirCallers) {
  // Four names whose lookups are held over TCP, each on a caller's thread
  // of its own that waits until the test lets it give up; meanwhile a fifth
  // name resolves at once. The lookups start no thread, hold only their
  // own sockets while their callers wait, and leave nothing behind.
  constexpr int kStuck = 4;
  vornic_test::SettleThreads();
  const int threadsBefore = vornic_test::ThreadCount();
  const int descriptorsBefore = vornic_test::DescriptorCount();
  std::atomic<bool> letGo{false};
  std::vector<std::string> names;
  std::vector<Result> results(kStuck);
  std::vector<std::thread> callers;
  for (int n = 0; n < kStuck; ++n) {
    names.push_back("stuck" + std::to_string(n) + ".example.test");
    dns_.Answer(names.back(), {"192.0.2.11"});
    dns_.HoldName(names.back(), StandInDns::Hold::kTruncatedThenSilent);
  }
  for (int n = 0; n < kStuck; ++n) {
    callers.emplace_back([&, n] { results[n] = Ask(names[n], [&] { return letGo.load(); }); });
  }
  for (const std::string& name : names) {
    EXPECT_TRUE(WaitUntil([&] { return dns_.TcpQueries(name) > 0; })) << name;
  }
  dns_.Answer("fifth.example.test", {"192.0.2.12"});
  const Result fifth = Ask("fifth.example.test");
  EXPECT_EQ(fifth.lookup, Lookup::kResolved) << fifth.error;
  EXPECT_EQ(fifth.address, "192.0.2.12");
  // The callers' own threads and nothing more; per stuck lookup its UDP
  // socket and its TCP connection, and the server's end of that connection
  // (the server runs in this process).
  EXPECT_EQ(vornic_test::ThreadCount(), threadsBefore + kStuck);
  EXPECT_LE(vornic_test::DescriptorCount(), descriptorsBefore + 3 * kStuck);

  letGo = true;
  for (std::thread& t : callers) t.join();
  for (const Result& r : results) EXPECT_EQ(r.lookup, Lookup::kGaveUp);
  EXPECT_TRUE(WaitUntil([&] { return vornic_test::ThreadCount() == threadsBefore; }));
  EXPECT_TRUE(WaitUntil([&] { return dns_.OpenConnections() == 0; }));
  EXPECT_EQ(vornic_test::DescriptorCount(), descriptorsBefore);

  // Released, each stuck name resolves at its next lookup.
  dns_.ReleaseAll();
  for (const std::string& name : names) {
    const Result r = Ask(name);
    EXPECT_EQ(r.lookup, Lookup::kResolved) << name << ": " << r.error;
  }
}

}  // namespace
