#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "uzo/UzoLog.h"
#include "win32/win32.h"
#include "win32/win32_window.h"

namespace {

struct Captured {
  int level;
  int line;
  std::string file, function, tag, text;
};

void Capture(const UzoLogEntry& e, void* ctx) {
  static_cast<std::vector<Captured>*>(ctx)->push_back(
      {e.level, e.line, win32::ToUtf8(e.file), win32::ToUtf8(e.function), win32::ToUtf8(e.tag),
       win32::ToUtf8(e.text)});
}

class UzoLogTest : public ::testing::Test {
 protected:
  void SetUp() override { UzoLog_SetSink(&Capture, &got); }
  void TearDown() override { UzoLog_SetSink(nullptr, nullptr); }
  std::vector<Captured> got;
};

TEST_F(UzoLogTest, RecordReachesTheSinkWithItsFields) {
  tagLogObj rec{};
  rec.level = 2;
  rec.line = 77;
  rec.file = u"a.cpp";
  rec.function = u"C::F";
  UzoLog_DoUzoLogVW(&rec, u"", u"n=%d %s", uzo::FormatArgs<int, const char16_t*>(3, u"x").list());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].level, 2);
  EXPECT_EQ(got[0].line, 77);
  EXPECT_EQ(got[0].file, "a.cpp");
  EXPECT_EQ(got[0].function, "C::F");
  EXPECT_EQ(got[0].text, "n=3 x");
}

TEST_F(UzoLogTest, NullPartsAreHarmless) {
  UzoLog_DoUzoLogVW(nullptr, u"", u"x", {});
  tagLogObj rec{};
  UzoLog_DoUzoLogVW(&rec, nullptr, nullptr, {});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text, "");
  EXPECT_EQ(got[0].file, "");
}

TEST_F(UzoLogTest, AssertIsRecordedAndNeverAsksForABreak) {
  EXPECT_EQ(UzoAssert(u"p != NULL", u"m.cpp", 12), 0);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].tag, "Assert");
  EXPECT_EQ(got[0].text, "p != NULL (m.cpp:12)");
}

// A flood from one log point writes a bounded number of records a second of
// the queue's clock, and says how many it left out; other points are not
// held back by it.
TEST_F(UzoLogTest, ALogPointWritesAtMostItsRatePerSecondAndCountsTheRest) {
  Win32SetClockForTesting(TRUE, 1000000);
  const unsigned rate = uzo::kLogRecordsPerPointPerSecond;
  auto write = [](int line, const char16_t* text) {
    const tagLogObj rec = UzoLog_MakeRecord(2, line, u"flood.cpp", u"Flood::Point");
    UzoLog_DoUzoLogVW(&rec, u"", u"%s", uzo::FormatArgs<const char16_t*>(text).list());
  };
  for (unsigned i = 0; i < rate + 50; ++i) write(10, u"again");
  write(11, u"elsewhere");
  ASSERT_EQ(got.size(), rate + 1);
  EXPECT_EQ(got.back().text, "elsewhere");

  // Within the same second nothing more is written; the next second begins
  // with the count.
  Win32AdvanceClockForTesting(999);
  write(10, u"again");
  EXPECT_EQ(got.size(), rate + 1);
  Win32AdvanceClockForTesting(1);
  write(10, u"after");
  ASSERT_EQ(got.size(), rate + 3);
  EXPECT_EQ(got[rate + 1].text, "51 more records of this log point were left out (at most " + std::to_string(rate) +
                                    " a second are written).");
  EXPECT_EQ(got[rate + 1].line, 10);
  EXPECT_EQ(got[rate + 1].function, "Flood::Point");
  EXPECT_EQ(got[rate + 2].text, "after");
  Win32SetClockForTesting(FALSE, 0);
}

}  // namespace

// The default sink's file is rotated at its size: the log never takes more
// than the current file and the kept older ones, each within the size, and
// the newest records are in the current file, older ones in .1, .2, .3.
TEST(UzoLogDefaultSink, TheLogFileIsRotatedAtItsSizeKeepingThreeOlderFiles) {
  vornic_test::TempDir dir;
  const std::string path = dir.path() + "/vornic.log";
  UzoLog_SetSink(nullptr, nullptr);
  UzoLog_SetFileForTesting(path.c_str());
  // Distinct lines, so that no log point reaches its rate; 1 KiB a record.
  const std::u16string filler(1000, u'x');
  const uint64_t records = uzo::kLogFileRotateBytes * 9 / 2 / 1024;
  for (uint64_t i = 0; i < records; ++i) {
    const tagLogObj rec = UzoLog_MakeRecord(2, static_cast<int>(i), u"rotate.cpp", u"Rotate");
    UzoLog_DoUzoLogVW(&rec, u"", u"record %u %s",
                      uzo::FormatArgs<uint64_t, const char16_t*>(i, filler.c_str()).list());
  }
  UzoLog_SetFileForTesting(nullptr);

  // The number of the first record in a file; -1 when it is missing.
  auto firstRecord = [](const std::string& file) -> long long {
    std::ifstream in(file);
    std::string line;
    if (!std::getline(in, line)) return -1;
    const size_t at = line.find("record ");
    return at == std::string::npos ? -1 : std::atoll(line.c_str() + at + 7);
  };
  auto size = [](const std::string& file) -> long long {
    struct stat st {};
    return stat(file.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
  };
  const std::vector<std::string> files = {path + ".3", path + ".2", path + ".1", path};
  long long previous = -1;
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    ASSERT_GE(size(file), 0);
    EXPECT_LT(size(file), static_cast<long long>(uzo::kLogFileRotateBytes + 2048));
    const long long first = firstRecord(file);
    EXPECT_GT(first, previous) << "older records sit in higher-numbered files";
    previous = first;
  }
  for (const std::string& full : {path + ".3", path + ".2", path + ".1"}) {
    EXPECT_GE(size(full), static_cast<long long>(uzo::kLogFileRotateBytes)) << full;
  }
  EXPECT_EQ(size(path + ".4"), -1) << "no fourth older file is kept";
  std::ifstream current(path);
  std::string line, last;
  while (std::getline(current, line)) last = line;
  EXPECT_NE(last.find("record " + std::to_string(records - 1) + " "), std::string::npos);
}

// With no sink set, a log file that cannot be opened is said once on
// standard error, and the records follow there.
TEST(UzoLogDefaultSink, UnopenableLogFileIsSaidOnceThenRecordsGoToStandardError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: the file is tried once per process
  EXPECT_EXIT(
      {
        setenv("VORNIC_LOG_FILE", "/nonexistent-folder-of-the-log-test/vornic.log", 1);
        UzoLog_SetSink(nullptr, nullptr);
        for (const char16_t* text : {u"first", u"second"}) {
          const tagLogObj rec = UzoLog_MakeRecord(2, 1, u"f.cpp", u"F");
          UzoLog_DoUzoLogVW(&rec, u"", u"%s", uzo::FormatArgs<const char16_t*>(text).list());
        }
        std::exit(0);
      },
      ::testing::ExitedWithCode(0),
      "^The log file named by VORNIC_LOG_FILE cannot be opened \\([^)]+\\); the log goes to standard "
      "error\\.\n[^\n]* first\n[^\n]* second\n$");
}
