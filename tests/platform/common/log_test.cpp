#include <gtest/gtest.h>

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
