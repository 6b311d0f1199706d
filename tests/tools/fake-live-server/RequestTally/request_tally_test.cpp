// The fake server's count of the requests it received: counts by kind, and
// for the kinds whose times it keeps, how many came within a window and the
// longest time without one.
#include "fakelive/RequestTally.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using fakelive::RequestTally;

const RequestTally::Kind kHello{0, 785, 3};
const RequestTally::Kind kPoll{1, 789, 7};

livedatachnl::Request Of(const RequestTally::Kind& kind) {
  livedatachnl::Request r;
  r.channel = kind.channel;
  r.command = kind.command;
  r.subCommand = kind.subCommand;
  return r;
}

TEST(RequestTally, CountsEveryKindAndKeepsTimesOnlyWhereAsked) {
  RequestTally tally;
  tally.KeepTimes(kHello);
  tally.Record(Of(kPoll), 10);
  tally.Record(Of(kHello), 20);
  tally.Record(Of(kPoll), 30);
  tally.Record(Of({1, 13337, 18}), 40);
  tally.Record(Of({0, 785, 1}), 50);
  EXPECT_EQ(tally.CountsText(), "0:785/1=1,0:785/3=1,1:789/7=2,1:13337/18=1");
  EXPECT_EQ(tally.FirstAt(kHello, 0), 20);
  EXPECT_EQ(tally.FirstAt(kHello, 21), -1);
  EXPECT_EQ(tally.FirstAt(kPoll, 0), -1) << "no times kept for polls";
  EXPECT_EQ(tally.Between(kPoll, 0, 100).count, 0u);
}

TEST(RequestTally, ScheduleWithinAWindowCountsTheGapsAtItsEnds) {
  RequestTally tally;
  tally.KeepTimes(kHello);
  for (int64_t at : {5, 100, 130, 160, 250, 400}) tally.Record(Of(kHello), at);
  struct Case {
    int64_t from, to;
    size_t count;
    int64_t maxGap;
  };
  const Case cases[] = {
      {100, 160, 3, 30},   // both ends on a request
      {90, 170, 3, 30},    // 10 before the first, 10 after the last
      {100, 250, 4, 90},   // the gap inside: 160 -> 250
      {100, 390, 4, 140},  // the gap after the last: 250 -> 390
      {0, 1000, 6, 600},   // 400 -> 1000
      {300, 390, 0, 90},   // none inside: the whole window
      {200, 100, 0, 0},    // an empty window
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << ".." << c.to);
    const RequestTally::Schedule s = tally.Between(kHello, c.from, c.to);
    EXPECT_EQ(s.count, c.count);
    EXPECT_EQ(s.maxGapMs, c.maxGap);
  }
  EXPECT_EQ(tally.FirstAt(kHello, 101), 130);
}

}  // namespace
