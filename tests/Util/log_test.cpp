/*
 * Checks the debug log and the base log that the log macros feed. CDebugLog reads an on/off switch
 * from a settings file, puts a prefix of process id and clock time before each line, sends it to
 * the debugger output and, once given a file name, appends it to a file beside the library. The
 * fixture captures debugger output through a hook and base-log records through a sink in SetUp,
 * and removes both, with the global debug log, in TearDown. FixedClockLog pins the clock so whole
 * lines compare exactly. The last tests cover turning a source path into a unit name and a
 * function signature into a qualified name.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Util/DebugLog.h"
#include "Util/LogHelper.h"
#include "Util/PathUtil.h"
#include "support/temp_dir.h"

namespace {

struct Record {
  int level;
  int line;
  int64_t perf;
  std::string file, function, tag, text;
};

// Where CaptureDebug stores lines; set only while a LogTest runs, so output outside a test is
// dropped.
std::vector<std::string>* g_debugOut = nullptr;

void CaptureDebug(const char* text, void*) {
  if (g_debugOut) g_debugOut->push_back(text);
}

// Converts each wide field of the entry to UTF-8 and appends the record to the vector passed as
// ctx.
void CaptureRecord(const UzoLogEntry& e, void* ctx) {
  static_cast<std::vector<Record>*>(ctx)->push_back({e.level, e.line, e.perfCounter, win32::ToUtf8(e.file),
                                                     win32::ToUtf8(e.function), win32::ToUtf8(e.tag),
                                                     win32::ToUtf8(e.text)});
}

// A debug log whose clock stands at 09:07:03 on 5 March 2014.
class FixedClockLog : public CDebugLog {
 public:
  using CDebugLog::CDebugLog;

 protected:
  // Milliseconds and weekday stay zero, so every prefix comes out the same on each run.
  SYSTEMTIME Now() const override {
    SYSTEMTIME t{};
    t.wYear = 2014;
    t.wMonth = 3;
    t.wDay = 5;
    t.wHour = 9;
    t.wMinute = 7;
    t.wSecond = 3;
    return t;
  }
};

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_debugOut = &debugOut;
    Win32SetDebugOutputHook(&CaptureDebug, nullptr);
    UzoLog_SetSink(&CaptureRecord, &records);
  }
  void TearDown() override {
    // Tests point g_pDebugLog at a log on their own stack; clearing it keeps later code from
    // reaching a destroyed object.
    g_pDebugLog = nullptr;
    Win32SetDebugOutputHook(nullptr, nullptr);
    UzoLog_SetSink(nullptr, nullptr);
    g_debugOut = nullptr;
  }
  // A settings file with the given content; returns its path.
  std::u16string Settings(const std::string& content) {
    // The same file name is rewritten on each call, so a log created afterwards reads only the
    // latest content.
    std::string path = dir.path() + "/ViridOdev.ini";
    std::ofstream(path) << content;
    return win32::FromUtf8(path.c_str());
  }

  vornic_test::TempDir dir;
  std::vector<std::string> debugOut;
  std::vector<Record> records;
};

TEST_F(LogTest, PrefixHasTheExactForm) {
  SYSTEMTIME t{};
  t.wYear = 2014, t.wMonth = 3, t.wDay = 5, t.wHour = 9, t.wMinute = 7, t.wSecond = 3;
  // The wide prefix has a space after the PID bracket and the narrow one does not; the month is
  // padded to two places with a space, the day with a zero, the hour not at all, and minutes and
  // seconds with zeros.
  EXPECT_EQ(win32::ToUtf8(CDebugLog::PrefixW(1234, t).c_str()), "[Grevan] [PID 1234] 2014 305_9:07:03  ");
  EXPECT_EQ(CDebugLog::PrefixA(1234, t), "[Grevan] [PID 1234]2014 305_9:07:03  ");
  t.wMonth = 12, t.wDay = 25, t.wHour = 23;
  EXPECT_EQ(win32::ToUtf8(CDebugLog::PrefixW(7, t).c_str()), "[Grevan] [PID 7] 20141225_23:07:03  ");
  // An all-zero time keeps the same widths: year 0, month padded with a space, day 00.
  EXPECT_EQ(win32::ToUtf8(CDebugLog::PrefixW(1, SYSTEMTIME{}).c_str()), "[Grevan] [PID 1] 0 000_0:00:00  ");
}

TEST_F(LogTest, SwitchIsOnOnlyForExactlyOne) {
  struct {
    const char* content;
    bool on;
  } cases[] = {
      {"[EnableLog]\nEnable=1\n", true},
      {"[enablelog]\r\n enable = 1 \r\n", true},
      {"[EnableLog]\nEnable=0\n", false},
      {"[EnableLog]\nEnable=2\n", false},
      {"[EnableLog]\n", false},
      {"[Other]\nEnable=1\n", false},
      {"", false},
      {"\x01\x02\xff garbage", false},
  };
  // Section and key match in any case, spaces around key and value and CR LF endings are accepted,
  // and only the value 1 turns logging on; other values, a missing key, another section, empty or
  // unreadable content leave it off.
  for (const auto& c : cases) {
    CDebugLog log(Settings(c.content).c_str());
    EXPECT_EQ(log.IsEnabledForTesting(), c.on) << c.content;
  }
  std::u16string missing = win32::FromUtf8((dir.path() + "/none.ini").c_str());
  // A settings file that does not exist also leaves logging off.
  EXPECT_FALSE(CDebugLog(missing.c_str()).IsEnabledForTesting());
}

TEST_F(LogTest, DisabledLogWritesNothing) {
  CDebugLog log(Settings("[EnableLog]\nEnable=2\n").c_str());
  log.LogW(u"x=%d", 5);
  log.LogA("y");
  // While off, neither wide nor narrow logging reaches the debugger output.
  EXPECT_TRUE(debugOut.empty());
}

TEST_F(LogTest, LineIsPrefixThenText) {
  FixedClockLog log(Settings("[EnableLog]\nEnable=1\n").c_str());
  log.LogW(u"x=%d", 5);
  log.LogA("n=%s", "a");
  const std::string pid = std::to_string(getpid());
  ASSERT_EQ(debugOut.size(), 2u);
  // As in PrefixW and PrefixA, the wide line keeps the space after the PID bracket and the narrow
  // line lacks it.
  EXPECT_EQ(debugOut[0], "[Grevan] [PID " + pid + "] 2014 305_9:07:03  x=5");
  EXPECT_EQ(debugOut[1], "[Grevan] [PID " + pid + "]2014 305_9:07:03  n=a");
}

TEST_F(LogTest, LongTextIsCut) {
  FixedClockLog log(Settings("[EnableLog]\nEnable=1\n").c_str());
  std::u16string text(2000, u'w');
  log.LogW(u"%s", text);
  std::string narrow(2000, 'n');
  log.LogA("%s", narrow);
  ASSERT_EQ(debugOut.size(), 2u);
  const std::string prefix = "[Grevan] [PID " + std::to_string(getpid()) + "] 2014 305_9:07:03  ";
  // 2000 wide characters are cut to 1024; the narrow line keeps 1023 after a prefix one character
  // shorter, so its length is prefix.size() - 1 + 1023.
  EXPECT_EQ(debugOut[0], prefix + std::string(1024, 'w'));
  EXPECT_EQ(debugOut[1].size(), prefix.size() - 1 + 1023);
}

TEST_F(LogTest, LinesAreAppendedToTheNamedFileBesideTheLibrary) {
  FixedClockLog log(Settings("[EnableLog]\nEnable=1\n").c_str());
  const std::u16string name = u"debuglog_test_" + win32::FromUtf8(std::to_string(getpid()).c_str()) + u".log";
  const std::string path = win32::ToUtf8((GetLibraryDir() + u"/" + name.c_str()).GetString());
  // Removes a file left by an earlier run, so the content check sees only this run's lines.
  unlink(path.c_str());
  log.LogW(u"before");  // no file yet: only the debugger output
  EXPECT_NE(access(path.c_str(), F_OK), 0);
  // From here each line is also appended to the named file in the library's folder.
  log.SetFileName(name.c_str());
  log.LogW(u"one");
  log.LogW(u"\u4e2d");
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  const std::string prefix = "[Grevan] [PID " + std::to_string(getpid()) + "] 2014 305_9:07:03  ";
  // Each line ends with CR LF, and wide text is stored as UTF-8.
  EXPECT_EQ(all.str(), prefix + "one\r\n" + prefix + "\xE4\xB8\xAD\r\n");
  // Each write to the file is announced in the debugger output.
  ASSERT_EQ(debugOut.size(), 5u);
  // Outputs 0, 1 and 3 are the logged lines; 2 and 4 are the same announcement, one after each of
  // the two file writes.
  EXPECT_EQ(debugOut[2], "\xE6\x97\xA5\xE5\xBF\x97 \xE5\x86\x99");
  EXPECT_EQ(debugOut[4], "\xE6\x97\xA5\xE5\xBF\x97 \xE5\x86\x99");
  unlink(path.c_str());
}

int g_assertLine = 0;
void FailingPrecondition() {
  // Records the line the macro sits on, the one just below.
  g_assertLine = __LINE__ + 1;
  LOG_ASSERT(u"Share name is NULL.");
}

TEST_F(LogTest, AssertionFormInBothLogs) {
  FixedClockLog log(Settings("[EnableLog]\nEnable=1\n").c_str());
  // The assertion reaches the debugger output only because g_pDebugLog points at this log.
  g_pDebugLog = &log;
  FailingPrecondition();
  const std::string where = "tests\\Util\\log_test:" + std::to_string(g_assertLine);
  // The expected text is the macro's argument in negated _T(...) form, followed by the unit name
  // and line in parentheses.
  const std::string text = "!_T(\"Share name is NULL.\") (" + where + ")";
  ASSERT_EQ(debugOut.size(), 1u);
  EXPECT_EQ(debugOut[0], "[Grevan] [PID " + std::to_string(getpid()) + "] 2014 305_9:07:03  " + text);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text, text);
  EXPECT_EQ(records[0].tag, "Assert");
  // Level 2 and tag "Assert"; the file field is the unit name rather than a full path, and the
  // function field uses the {anonymous} spelling.
  EXPECT_EQ(records[0].level, 2);
  EXPECT_EQ(records[0].line, g_assertLine);
  EXPECT_EQ(records[0].file, "tests\\Util\\log_test");
  EXPECT_EQ(records[0].function, "{anonymous}::FailingPrecondition");
}

TEST_F(LogTest, LogPointsWriteBothLogsAndNeverTakeTextAsFormat) {
  FixedClockLog log(Settings("[EnableLog]\nEnable=1\n").c_str());
  g_pDebugLog = &log;
  // With no arguments a percent sign in the text comes out unchanged.
  LOG_POINT(u"100% done");
  const char16_t* outside = u"%s%d%n";
  // The argument's own % sequences are inserted as they are and never expanded a second time.
  LOG_POINT(u"peer said %s, code %d", outside, 7);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].text, "100% done");
  EXPECT_EQ(records[0].tag, "");
  EXPECT_EQ(records[0].level, 2);
  EXPECT_EQ(records[1].text, "peer said %s%d%n, code 7");
  ASSERT_EQ(debugOut.size(), 2u);
  EXPECT_NE(debugOut[1].find("peer said %s%d%n, code 7"), std::string::npos);
  // Without a debug log only the base log is written.
  g_pDebugLog = nullptr;
  LOG_POINT(u"quiet");
  EXPECT_EQ(records.size(), 3u);
  EXPECT_EQ(debugOut.size(), 2u);
}

TEST_F(LogTest, PerformanceCounterOnlyFromLevelFour) {
  // A point-level entry carries a zero performance counter and a timed entry a nonzero one.
  LogWrite(u"f.cpp", 1, u"F", uzo::kLogLevelPoint, u"", u"a");
  LogWrite(u"f.cpp", 2, u"F", uzo::kLogLevelTimed, u"", u"b");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].perf, 0);
  EXPECT_NE(records[1].perf, 0);
}

// The unit name of a path, as the log macros compute it.
struct UnitCase {
  std::string path, got, want;
};
template <size_t N>
UnitCase Unit(const char16_t (&path)[N], const char* want) {
  return {win32::ToUtf8(path), win32::ToUtf8(vornic::log::MakeUnitName(path).text), want};
}

// The name does not depend on where the tree was checked out or built, nor
// on whether the compiler was handed an absolute or a relative path.
TEST(UnitName, IsThePathBelowTheSourceRootWithoutExtension) {
  // MakeUnitName works in a constant expression, so the name is fixed at compile time.
  static_assert(vornic::log::MakeUnitName(u"src/A/B.cpp").text[0] == u'A', "computed at compile time");
  // The name starts after the last component that is exactly src, or at tests, which wins even
  // after an earlier src; separators become backslashes and only the final extension is dropped.
  // With neither, as with mysrc or src.d, only the file name stays, so a.b.cpp gives a.b; a name
  // without an extension or with only a leading dot stays whole.
  const UnitCase cases[] = {
      Unit(u"/home/builder/vornic/src/AppBase/MsgCenter.cpp", "AppBase\\MsgCenter"),
      Unit(u"../../src/AppBase/IPCDataChnl.cpp", "AppBase\\IPCDataChnl"),
      Unit(u"src/Util/UtilDataChnl.cpp", "Util\\UtilDataChnl"),
      Unit(u"/work/src/checkout/src/AppBase/ObjtFactory.h", "AppBase\\ObjtFactory"),
      Unit(u"C:\\build\\src\\Vornic\\Vornic.cpp", "Vornic\\Vornic"),
      Unit(u"/x/src/Model/ChatMsgModel/ChatMsgModel.cpp", "Model\\ChatMsgModel\\ChatMsgModel"),
      Unit(u"/x/mysrc/srcs/src.d/Util/a.b.cpp", "a.b"),
      Unit(u"/home/builder/vornic/tests/Util/log_test.cpp", "tests\\Util\\log_test"),
      Unit(u"/home/src/vornic/tests/AppBase/x_test.cpp", "tests\\AppBase\\x_test"),
      Unit(u"/elsewhere/generated/unit.cc", "unit"),
      Unit(u"plain.cpp", "plain"),
      Unit(u"/x/src/Makefile", "Makefile"),
      Unit(u"/x/src/.hidden", ".hidden"),
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.path;
}

TEST(QualifiedName, KeepsClassAndFunctionAndDropsReturnTypeArgumentsAndTemplateNotes) {
  struct {
    const char* pretty;
    const char* name;
  } cases[] = {
      {"void CIPCDataChnl::OpenIPC(int)", "CIPCDataChnl::OpenIPC"},
      {"static CMsgCenter* CMsgCenter::GetMsgCenter()", "CMsgCenter::GetMsgCenter"},
      {"std::vector<int> ns::C<T>::Get(const std::map<int, int>&) [with T = int]", "ns::C<T>::Get"},
      {"bool C::operator()(int)", "C::operator()"},
      {"int main()", "main"},
      // An anonymous namespace reads the same whichever compiler wrote it.
      {"void {anonymous}::FailingPrecondition()", "{anonymous}::FailingPrecondition"},
      {"void (anonymous namespace)::FailingPrecondition()", "{anonymous}::FailingPrecondition"},
      {"int (anonymous namespace)::Reader::Next((anonymous namespace)::Kind)", "{anonymous}::Reader::Next"},
  };
  // Return types, argument lists and "[with ...]" notes are dropped while class, template
  // parameters in the class name and operator() stay; both spellings of an anonymous namespace
  // become {anonymous}.
  for (const auto& c : cases) {
    EXPECT_EQ(win32::ToUtf8(vornic::log::QualifiedName(c.pretty).c_str()), c.name);
  }
}

}  // namespace
