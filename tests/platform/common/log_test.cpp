#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "uzo/UzoLog.h"
#include "win32/win32.h"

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

}  // namespace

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
