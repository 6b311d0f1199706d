// Host-name lookups of the media engine's outputs (mediaengine/Resolve.h),
// called directly: callers of a name being looked up share its lookup and
// its answer, and the lookups in flight are capped, so a resolver that never
// answers holds a bounded number of threads and descriptors however often it
// is asked.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "mediaengine/Resolve.h"
#include "support/patience.h"
#include "support/process_counts.h"
#include "support/stand_in_resolver.h"

namespace {

using mediaengine::kMaxLookupsInFlight;
using mediaengine::Lookup;
using mediaengine::ResolveHost;
using vornic_test::StandInResolver;
using vornic_test::WaitUntil;

// The stand-in resolver in place, holding every lookup at its gate, for the
// scope; at its end the gate opens and the lookups end.
class HeldLookups {
 public:
  explicit HeldLookups(const std::string& answer) {
    vornic_test::SettleThreads();
    threadsBefore_ = vornic_test::ThreadCount();
    StandInResolver::gate.Close();
    StandInResolver::Set(0, answer, true);
    mediaengine::SetResolverForTesting(&StandInResolver::Resolve);
  }
  ~HeldLookups() {
    Open();
    mediaengine::SetResolverForTesting(nullptr);
  }
  // Lets the lookups answer and waits until their threads have ended.
  void Open() {
    StandInResolver::gate.Open();
    EXPECT_TRUE(WaitUntil([&] { return vornic_test::ThreadCount() == threadsBefore_; }));
  }

 private:
  int threadsBefore_ = 0;
};

TEST(Resolve, ACallerOfANameBeingLookedUpWaitsForThatLookupAndGetsItsAnswer) {
  HeldLookups held("192.0.2.7");
  struct Caller {
    std::atomic<bool> waiting{false};
    Lookup result = Lookup::kGaveUp;
    std::string address, error;
  } first, second;
  const auto ask = [](Caller* c) {
    c->result = ResolveHost("ingest.example.invalid", SOCK_STREAM,
                            [c] {
                              c->waiting = true;
                              return false;
                            },
                            &c->address, &c->error);
  };
  std::thread a(ask, &first);
  EXPECT_TRUE(WaitUntil([] { return StandInResolver::gate.inside() == 1; }));
  std::thread b(ask, &second);
  // The second caller is waiting (its giveUp is being polled) while the
  // first lookup is still unanswered: it started none of its own.
  EXPECT_TRUE(WaitUntil([&] { return second.waiting.load(); }));
  EXPECT_EQ(StandInResolver::gate.inside(), 1);
  held.Open();
  a.join();
  b.join();
  for (const Caller* c : {&first, &second}) {
    EXPECT_EQ(c->result, Lookup::kResolved) << c->error;
    EXPECT_EQ(c->address, "192.0.2.7");
  }
  EXPECT_EQ(StandInResolver::Hosts(), std::vector<std::string>{"ingest.example.invalid"});
}

TEST(Resolve, LookupsThatNeverAnswerStopAtTheCapAndCallersOfOtherNamesFailAtOnce) {
  vornic_test::SettleThreads();
  const int descriptorsBefore = vornic_test::DescriptorCount();
  const int threadsBefore = vornic_test::ThreadCount();
  HeldLookups held("192.0.2.7");
  // Fifty rounds of callers toward ten names, each giving up at its first
  // poll, as a stream start does that is stopped at once.
  constexpr int kRounds = 50, kNames = 10;
  int gaveUp = 0, busy = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (int n = 0; n < kNames; ++n) {
      bool polled = false;
      std::string address, error;
      const Lookup result = ResolveHost("name" + std::to_string(n) + ".example.invalid", SOCK_STREAM,
                                        [&] {
                                          polled = true;
                                          return true;
                                        },
                                        &address, &error);
      if (result == Lookup::kGaveUp) {
        ++gaveUp;
      } else {
        EXPECT_EQ(result, Lookup::kNoSuchName);
        EXPECT_EQ(error, "the resolver is busy");
        EXPECT_FALSE(polled) << "a caller past the cap waits for nothing";
        ++busy;
      }
    }
  }
  EXPECT_EQ(gaveUp, kRounds * static_cast<int>(kMaxLookupsInFlight));
  EXPECT_EQ(busy, kRounds * (kNames - static_cast<int>(kMaxLookupsInFlight)));
  // One lookup for each of the first names, still held, and nothing more.
  EXPECT_TRUE(WaitUntil([] { return StandInResolver::gate.inside() == static_cast<int>(kMaxLookupsInFlight); }));
  std::vector<std::string> asked = StandInResolver::Hosts();
  std::sort(asked.begin(), asked.end());
  std::vector<std::string> first;
  for (size_t n = 0; n < kMaxLookupsInFlight; ++n) first.push_back("name" + std::to_string(n) + ".example.invalid");
  EXPECT_EQ(asked, first);
  EXPECT_EQ(vornic_test::ThreadCount(), threadsBefore + static_cast<int>(kMaxLookupsInFlight));
  EXPECT_EQ(vornic_test::DescriptorCount(), descriptorsBefore + static_cast<int>(kMaxLookupsInFlight));

  // Once they answer, their places are free again.
  held.Open();
  std::string address, error;
  EXPECT_EQ(ResolveHost("name9.example.invalid", SOCK_STREAM, [] { return false; }, &address, &error),
            Lookup::kResolved)
      << error;
  EXPECT_EQ(address, "192.0.2.7");
}

}  // namespace
