#include "MACReaderEx/ChildOutput.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/patience.h"

namespace {

// The deadline of a program that ends by itself (or is cut by its output
// cap): one only a hang reaches, so that a loaded machine never turns its
// outcome into a cut. Only the test of the deadline itself uses a short one,
// for a program that never ends.
const int kEnds = vornic_test::kPatienceMs;

TEST(ChildOutput, ArgumentsReachTheProgramLiterallyWithoutAShell) {
  const char* const argv[] = {"echo", "$HOME; ls `id` | cat", nullptr};
  std::string out;
  EXPECT_EQ(RunProgramForOutput("/bin/echo", argv, kEnds, 1024, &out), ChildOutputResult::kComplete);
  EXPECT_EQ(out, "$HOME; ls `id` | cat\n");
}

TEST(ChildOutput, EnvironmentIsOnlyTheFixedLocale) {
  const char* const argv[] = {"env", nullptr};
  std::string out;
  EXPECT_EQ(RunProgramForOutput("/usr/bin/env", argv, kEnds, 1024, &out), ChildOutputResult::kComplete);
  EXPECT_EQ(out, "LC_ALL=C\n");
}

TEST(ChildOutput, OnlyAnAbsolutePathToAnExistingProgramStarts) {
  const char* const argv[] = {"echo", "x", nullptr};
  std::string out = "stale";
  EXPECT_EQ(RunProgramForOutput("echo", argv, kEnds, 1024, &out), ChildOutputResult::kNotStarted);
  EXPECT_EQ(out, "");
  EXPECT_EQ(RunProgramForOutput("/nonexistent/echo", argv, kEnds, 1024, &out), ChildOutputResult::kNotStarted);
}

TEST(ChildOutput, ProgramThatDoesNotFinishIsCutAtTheDeadline) {
  const char* const argv[] = {"sleep", "60", nullptr};
  std::string out;
  EXPECT_EQ(RunProgramForOutput("/bin/sleep", argv, 50, 1024, &out), ChildOutputResult::kCut);
  EXPECT_EQ(out, "");
}

TEST(ChildOutput, OutputBeyondTheCapIsNotKept) {
  const char* const argv[] = {"yes", nullptr};
  std::string out;
  EXPECT_EQ(RunProgramForOutput("/usr/bin/yes", argv, kEnds, 3000, &out), ChildOutputResult::kCut);
  EXPECT_EQ(out.size(), 3000u);
  EXPECT_EQ(out.compare(0, 4, "y\ny\n"), 0);
}

}  // namespace
