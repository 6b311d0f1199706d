#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/temp_dir.h"
#include "support/gate.h"
#include "support/held_log_writes.h"
#include "support/patience.h"
#include "support/process_counts.h"
#include "support/run_program.h"
#include "support/watchdog.h"
#include "uzo/Platform.h"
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

// A flush writes the count of every log point that left records out since
// its last count, to any sink, under the point's names even when the names
// its records carried are gone by then (a library unloaded meanwhile, a
// name destroyed at exit); a count once written is not written again.
TEST_F(UzoLogTest, AFlushWritesEachPointsCountUnderItsNamesThoughTheyAreGone) {
  Win32SetClockForTesting(TRUE, 1000000);
  static int line = 0;  // a point of its own in each run (the names' memory may be reused)
  ++line;
  {
    const std::u16string file = u"library-unloaded/gone.cpp";
    const std::u16string function = u"Gone::PointOfAnUnloadedLibrary";
    for (unsigned i = 0; i < uzo::kLogRecordsPerPointPerSecond + 7; ++i) {
      const tagLogObj rec = UzoLog_MakeRecord(3, line, file.c_str(), function.c_str());
      UzoLog_DoUzoLogVW(&rec, u"", u"again", {});
    }
  }
  got.clear();
  ASSERT_TRUE(UzoLog_Flush(0));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text, "7 more records of this log point were left out (at most " +
                             std::to_string(uzo::kLogRecordsPerPointPerSecond) + " a second are written).");
  EXPECT_EQ(got[0].file, "library-unloaded/gone.cpp");
  EXPECT_EQ(got[0].function, "Gone::PointOfAnUnloadedLibrary");
  EXPECT_EQ(got[0].line, line);
  EXPECT_EQ(got[0].level, 3);
  ASSERT_TRUE(UzoLog_Flush(0));
  EXPECT_EQ(got.size(), 1u);
  Win32SetClockForTesting(FALSE, 0);
}

// A wait for the log's writer that only a hang reaches.
const uint32_t kFlushPatienceMs =
    static_cast<uint32_t>(vornic_test::kPatienceMs);

// Writes numbered records of 1 KiB each through the default sink, from
// distinct log points so that none reaches its rate, and lets the writer
// catch up after every 512 (half its queue's byte bound), so that none is
// dropped for want of room.
void WriteNumberedRecords(uint64_t records) {
  const std::u16string filler(1000, u'x');
  for (uint64_t i = 0; i < records; ++i) {
    const tagLogObj rec = UzoLog_MakeRecord(2, static_cast<int>(i), u"rotate.cpp", u"Rotate");
    UzoLog_DoUzoLogVW(&rec, u"", u"record %u %s",
                      uzo::FormatArgs<uint64_t, const char16_t*>(i, filler.c_str()).list());
    if (i % 512 == 511) {
      ASSERT_TRUE(UzoLog_Flush(kFlushPatienceMs));
    }
  }
  ASSERT_TRUE(UzoLog_Flush(kFlushPatienceMs));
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
  const uint64_t records = uzo::kLogFileRotateBytes * 9 / 2 / 1024;
  WriteNumberedRecords(records);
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


namespace {

// The environment the default sink chooses its place by, set for one case
// (a null value unsets the name) and restored afterwards; the sink chooses
// afresh at the next record, and once more after the case.
class LogPlace {
 public:
  LogPlace(std::vector<std::pair<std::string, const char*>> values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());
      saved_.push_back({name, old != nullptr, old ? old : ""});
      if (value) {
        setenv(name.c_str(), value, 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    UzoLog_SetSink(nullptr, nullptr);
    UzoLog_SetFileForTesting(nullptr);
  }
  ~LogPlace() {
    UzoLog_SetFileForTesting(nullptr);
    for (const Saved& s : saved_) {
      if (s.set) {
        setenv(s.name.c_str(), s.value.c_str(), 1);
      } else {
        unsetenv(s.name.c_str());
      }
    }
  }
  LogPlace(const LogPlace&) = delete;
  LogPlace& operator=(const LogPlace&) = delete;

 private:
  struct Saved {
    std::string name;
    bool set;
    std::string value;
  };
  std::vector<Saved> saved_;
};

// Writes one record per text through the default sink, waits until they
// are written, and returns what appeared on standard error meanwhile. A
// record that does not return within the patience ends the program (the
// watchdog).
std::string WriteRecords(const std::vector<std::string>& texts) {
  ::testing::internal::CaptureStderr();
  {
    vornic_test::Watchdog hang("a log record");
    for (const std::string& text : texts) {
      const std::u16string wide = win32::FromUtf8(text.c_str());
      const tagLogObj rec = UzoLog_MakeRecord(2, 1, u"place.cpp", u"Place");
      UzoLog_DoUzoLogVW(&rec, u"", u"%s", uzo::FormatArgs<const char16_t*>(wide.c_str()).list());
    }
    EXPECT_TRUE(UzoLog_Flush(kFlushPatienceMs));
  }
  return ::testing::internal::GetCapturedStderr();
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line + "\n");
  return lines;
}

// The permission bits of a path; -1 when it is missing.
int Mode(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// The text as a pattern that matches just it.
std::string Quoted(const std::string& text) {
  return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

// Whether the text holds one record line per text, in order, and nothing else.
bool HoldsJustTheRecords(const std::string& text, const std::vector<std::string>& records) {
  std::string pattern;
  for (const std::string& r : records) pattern += "[^\n]* Place \\(place\\.cpp:1\\) " + Quoted(r) + "\n";
  return std::regex_match(text, std::regex(pattern));
}

}  // namespace

// With no file named, the log goes to "vornic/vornic.log" in the user's
// state folder: $XDG_STATE_HOME when it is an absolute path, else
// ~/.local/state. Missing folders are made private (0700), one that exists
// keeps its mode, the file is private (0600); nothing goes to standard error.
TEST(UzoLogDefaultSink, WithoutANamedFileTheLogGoesToTheUsersStateFolder) {
  const mode_t oldMask = umask(0);  // the modes are the log's own, not the umask's
  const std::string relative = "vornic-log-test-relative-state";
  struct Case {
    const char* what;
    const char* xdg;      // relative to the case's folder when it starts with '/'; null: unset
    bool xdgExists;       // made beforehand with mode 0755
    const char* named;    // VORNIC_LOG_FILE, under the case's folder; null: unset
    const char* expected; // the log file, under the case's folder
    std::vector<const char*> made;  // folders the log must make, mode 0700
  } cases[] = {
      {"XDG_STATE_HOME names a missing folder", "/xdg", false, nullptr, "/xdg/vornic/vornic.log",
       {"/xdg", "/xdg/vornic"}},
      {"XDG_STATE_HOME names a folder that exists", "/xdg", true, nullptr, "/xdg/vornic/vornic.log", {"/xdg/vornic"}},
      {"XDG_STATE_HOME unset", nullptr, false, nullptr, "/home/.local/state/vornic/vornic.log",
       {"/home/.local", "/home/.local/state", "/home/.local/state/vornic"}},
      {"XDG_STATE_HOME empty", "", false, nullptr, "/home/.local/state/vornic/vornic.log",
       {"/home/.local", "/home/.local/state", "/home/.local/state/vornic"}},
      {"XDG_STATE_HOME relative, so ignored", relative.c_str(), false, nullptr, "/home/.local/state/vornic/vornic.log",
       {"/home/.local", "/home/.local/state", "/home/.local/state/vornic"}},
      {"VORNIC_LOG_FILE names a file", "/xdg", false, "/named.log", "/named.log", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vornic_test::TempDir dir;
    const std::string home = dir.path() + "/home";
    ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
    std::string xdg;
    if (c.xdg) xdg = c.xdg[0] == '/' ? dir.path() + c.xdg : c.xdg;
    if (c.xdgExists) {
      ASSERT_EQ(mkdir(xdg.c_str(), 0755), 0);
    }
    const std::string named = c.named ? dir.path() + c.named : "";
    std::string err;
    {
      LogPlace place({{"VORNIC_LOG_FILE", c.named ? named.c_str() : nullptr},
                      {"XDG_STATE_HOME", c.xdg ? xdg.c_str() : nullptr},
                      {"HOME", home.c_str()}});
      err = WriteRecords({"first", "second"});
    }
    EXPECT_EQ(err, "");
    const std::string file = dir.path() + c.expected;
    EXPECT_TRUE(HoldsJustTheRecords(ReadFile(file), {"first", "second"})) << ReadFile(file);
    EXPECT_EQ(Mode(file), 0600);
    for (const char* folder : c.made) EXPECT_EQ(Mode(dir.path() + folder), 0700) << folder;
    if (c.xdgExists) {
      EXPECT_EQ(Mode(xdg), 0755) << "a folder that exists keeps its mode";
    }
    if (c.named) {
      EXPECT_FALSE(Exists(xdg)) << "a named file is the only place written";
    }
    EXPECT_FALSE(Exists(relative)) << "a relative XDG_STATE_HOME is never made";
  }
  umask(oldMask);
}

// A named file that cannot be opened, or that is neither a regular file, a
// pipe with a reader nor a character device, is passed over for the state
// folder's file; with no file at all, the records go to standard error.
// Either way one line on standard error says so, once. A pipe nobody reads
// is refused at once: the first record returns.
TEST(UzoLogDefaultSink, ANamedFileThatCannotBeOpenedIsSaidOnceAndTheNextPlaceTakesTheLog) {
  vornic_test::TempDir dir;
  const std::string fifo = dir.path() + "/nobody-reads";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string notAFolder = dir.path() + "/a-file";
  std::ofstream(notAFolder) << "x";
  const std::string state = dir.path() + "/state";
  const std::string stateFile = state + "/vornic/vornic.log";
  const std::string missing = dir.path() + "/no-such-folder/vornic.log";
  struct Case {
    const char* what;
    const char* named;  // VORNIC_LOG_FILE; null: unset
    const char* xdg;    // null: unset
    const char* home;   // null: unset
    std::string line;   // the one line, a pattern
    bool toState;       // the records go to the state folder's file, else to standard error
  } cases[] = {
      {"a pipe nobody reads, then the state folder", fifo.c_str(), state.c_str(), nullptr,
       "The log file named by VORNIC_LOG_FILE cannot be opened \\(a pipe without a reader\\); the log goes to " +
           Quoted(stateFile) + "\\.",
       true},
      {"a pipe nobody reads, no state folder", fifo.c_str(), nullptr, nullptr,
       "The log file named by VORNIC_LOG_FILE cannot be opened \\(a pipe without a reader\\), and neither "
       "XDG_STATE_HOME nor HOME names a folder for one; the log goes to standard error\\.",
       false},
      {"a missing folder, then the state folder", missing.c_str(), state.c_str(), nullptr,
       "The log file named by VORNIC_LOG_FILE cannot be opened \\([^)]+\\); the log goes to " + Quoted(stateFile) +
           "\\.",
       true},
      {"a folder, then an unusable home", dir.path().c_str(), nullptr, notAFolder.c_str(),
       "The log file named by VORNIC_LOG_FILE cannot be opened \\([^)]+\\), nor can " +
           Quoted(notAFolder + "/.local/state/vornic/vornic.log") +
           " \\([^)]+\\); the log goes to standard error\\.",
       false},
      {"nothing named, an unusable home", nullptr, nullptr, notAFolder.c_str(),
       "The log file " + Quoted(notAFolder + "/.local/state/vornic/vornic.log") +
           " cannot be opened \\([^)]+\\); the log goes to standard error\\.",
       false},
      {"nothing named, no home", nullptr, "relative", nullptr,
       "No log file can be opened: neither XDG_STATE_HOME nor HOME names a folder for one; the log goes to "
       "standard error\\.",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string err;
    {
      LogPlace place({{"VORNIC_LOG_FILE", c.named}, {"XDG_STATE_HOME", c.xdg}, {"HOME", c.home}});
      err = WriteRecords({"first", "second"});
    }
    const std::string records = c.toState ? ReadFile(stateFile) : err;
    const std::string said = c.toState ? err : err.substr(0, err.find('\n') + 1);
    EXPECT_TRUE(std::regex_match(said, std::regex(c.line + "\n"))) << err;
    EXPECT_TRUE(HoldsJustTheRecords(c.toState ? records : err.substr(said.size()), {"first", "second"})) << records;
    struct stat st {};
    EXPECT_TRUE(lstat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) << "the pipe is left as it is";
    std::remove(stateFile.c_str());
  }
}

// The default sink rotates nothing but a regular file. A device or a pipe
// it writes to stays where it is however much is written, and a device
// under an older file's name is never replaced by a rotation. Writing to a
// pipe never waits for its reader: records it cannot take now are lost.
TEST(UzoLogDefaultSink, OnlyARegularFileIsRotated) {
  struct Case {
    const char* what;
    bool device;        // the log is a character device node made here (root only), else a pipe
    bool olderIsDevice; // the log is a regular file whose ".1" name is such a node
  } cases[] = {
      {"a character device", true, false},
      {"a pipe whose reader reads nothing", false, false},
      {"a regular file whose .1 is a character device", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vornic_test::TempDir dir;
    const std::string path = dir.path() + "/vornic.log";
    const std::string node = c.olderIsDevice ? path + ".1" : path;
    int reader = -1;
    if (c.device || c.olderIsDevice) {
      // The null device's numbers, under a name of the test's own.
      if (mknod(node.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) {
        std::printf("[ SKIPPED  ] %s: making a device node needs root\n", c.what);
        continue;
      }
    } else {
      ASSERT_EQ(mkfifo(node.c_str(), 0600), 0);
      reader = open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(reader, 0);
    }
    struct stat before {};
    ASSERT_EQ(lstat(node.c_str(), &before), 0);

    UzoLog_SetSink(nullptr, nullptr);
    UzoLog_SetFileForTesting(path.c_str());
    ::testing::internal::CaptureStderr();
    {
      vornic_test::Watchdog hang("writing past the rotation size");
      WriteNumberedRecords(uzo::kLogFileRotateBytes * 5 / 4 / 1024);
    }
    UzoLog_SetFileForTesting(nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    if (reader >= 0) close(reader);

    struct stat after {};
    ASSERT_EQ(lstat(node.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the node is the one made for the test";
    EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT);
    EXPECT_EQ(after.st_rdev, before.st_rdev);
    if (c.olderIsDevice) {
      struct stat log {};
      ASSERT_EQ(lstat(path.c_str(), &log), 0);
      EXPECT_TRUE(S_ISREG(log.st_mode));
      EXPECT_LT(log.st_size, static_cast<off_t>(uzo::kLogFileRotateBytes + 2048)) << "the log stays within its size";
    } else {
      EXPECT_FALSE(Exists(path + ".1")) << "nothing was moved aside";
    }
  }
}

// Each line begins with its record's time in UTC, leap days, the turn of a
// year and a century that is no leap year included.
TEST(UzoLogDefaultSink, ALineBeginsWithItsRecordsTimeInUtc) {
  const struct {
    int64_t time;
    const char* stamp;
  } cases[] = {
      {0, "1970-01-01 00:00:00"},           {-1, "1969-12-31 23:59:59"},
      {-2203891200, "1900-03-01 00:00:00"}, {951782400, "2000-02-29 00:00:00"},
      {1709251199, "2024-02-29 23:59:59"},  {4107542399, "2100-02-28 23:59:59"},
      {4107542400, "2100-03-01 00:00:00"},  {253402300799, "9999-12-31 23:59:59"},
  };
  vornic_test::TempDir dir;
  const std::string path = dir.path() + "/time.log";
  UzoLog_SetSink(nullptr, nullptr);
  UzoLog_SetFileForTesting(path.c_str());
  int line = 0;
  for (const auto& c : cases) {
    tagLogObj rec = UzoLog_MakeRecord(2, ++line, u"time.cpp", u"Time");
    rec.time = c.time;
    UzoLog_DoUzoLogVW(&rec, u"", u"x", {});
  }
  ASSERT_TRUE(UzoLog_Flush(kFlushPatienceMs));
  UzoLog_SetFileForTesting(nullptr);
  std::vector<std::string> stamps;
  for (const std::string& l : Lines(ReadFile(path))) {
    if (l.find(" Time (time.cpp:") != std::string::npos) stamps.push_back(l.substr(0, 19));
  }
  ASSERT_EQ(stamps.size(), std::size(cases));
  for (size_t i = 0; i < stamps.size(); ++i) EXPECT_EQ(stamps[i], cases[i].stamp);
}

// A pipe whose reader went away costs the records written to it, never the
// process (no SIGPIPE ends it).
TEST(UzoLogDefaultSink, APipeWhoseReaderLeftCostsRecordsNotTheProcess) {
  vornic_test::TempDir dir;
  const std::string fifo = dir.path() + "/reader-leaves";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  UzoLog_SetSink(nullptr, nullptr);
  UzoLog_SetFileForTesting(fifo.c_str());
  ::testing::internal::CaptureStderr();
  auto write = [](const char16_t* text) {
    const tagLogObj rec = UzoLog_MakeRecord(2, 1, u"pipe.cpp", u"Pipe");
    UzoLog_DoUzoLogVW(&rec, u"", u"%s", uzo::FormatArgs<const char16_t*>(text).list());
  };
  write(u"read");
  ASSERT_TRUE(UzoLog_Flush(kFlushPatienceMs));
  char got[4096];
  const ssize_t n = read(reader, got, sizeof got);
  close(reader);
  write(u"lost");
  write(u"lost too");
  EXPECT_TRUE(UzoLog_Flush(kFlushPatienceMs));
  UzoLog_SetFileForTesting(nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_GT(n, 0);
  EXPECT_NE(std::string(got, static_cast<size_t>(n)).find(" read\n"), std::string::npos);
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE)) << "no SIGPIPE is left pending for the caller";
}

namespace {

using vornic_test::HeldLogWrites;
using vornic_test::WriteGate;

// Writes record n ("held <n> <text>") from a log point of its own.
void WriteHeldRecord(size_t n, const std::u16string& text) {
  const tagLogObj rec = UzoLog_MakeRecord(2, static_cast<int>(n), u"held.cpp", u"Held");
  UzoLog_DoUzoLogVW(&rec, u"", u"held %u %s",
                    uzo::FormatArgs<uint64_t, const char16_t*>(n, text.c_str()).list());
}

// The number of a record line written by WriteHeldRecord; -1 for any other.
long long HeldNumber(const std::string& line) {
  static const std::regex pattern(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d L2 T\d+ Held \(held\.cpp:(\d+)\) held (\d+) x*\n)");
  std::smatch m;
  if (!std::regex_match(line, m, pattern) || m[1] != m[2]) return -1;
  return std::atoll(m[2].str().c_str());
}

// The numbers of the records WriteHeldRecord wrote to the file, in order; -1
// for another line.
std::vector<long long> HeldRecords(const std::string& file) {
  std::vector<long long> numbers;
  for (const std::string& line : Lines(ReadFile(file))) numbers.push_back(HeldNumber(line));
  return numbers;
}

// The count of the record that stands for dropped ones; -1 for any other.
long long DroppedCount(const std::string& line) {
  static const std::regex pattern(
      R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d L3 T\d+ Common \(Common:\d+\) (\d+) log records were left out: the log )"
      R"(file did not take them in time \(at most )" +
      std::to_string(uzo::kLogQueueRecords) + " records or " + std::to_string(uzo::kLogQueueBytes / 1024) +
      R"( KiB wait to be written\)\.\n)");
  std::smatch m;
  return std::regex_match(line, m, pattern) ? std::atoll(m[1].str().c_str()) : -1;
}

}  // namespace

// While the disk holds the writer, every record returns at once: the queue
// takes records up to its bound in records or in bytes, and drops the rest.
// Once the writer is let go, the queued records are written in order, then,
// unasked, one record in the dropped ones' place that says how many there
// were.
TEST(UzoLogWriter, AHeldWriterNeverHoldsTheCallerAndCountsTheRecordsItDropsInTheirPlace) {
  struct Case {
    const char* what;
    size_t textChars;  // of each record's filler
    size_t records;    // written while the writer is held, after the one it holds
  } cases[] = {
      {"short records fill the queue's count", 8, uzo::kLogQueueRecords + 50},
      {"long records fill the queue's bytes", 4000, uzo::kLogQueueBytes / 4000 + 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vornic_test::TempDir dir;
    const std::string path = dir.path() + "/held.log";
    UzoLog_SetSink(nullptr, nullptr);
    UzoLog_SetFileForTesting(path.c_str());
    const std::u16string text(c.textChars, u'x');
    {
      HeldLogWrites held;
      vornic_test::Watchdog hang("a record while the writer is held");
      WriteHeldRecord(0, text);
      ASSERT_TRUE(WriteGate::Get().WaitForWrites(1)) << "the writer writes the first record";
      for (size_t i = 1; i <= c.records; ++i) WriteHeldRecord(i, text);
      // Let go, the writer writes what waits and then the count, with no
      // further record or flush to bring it.
      WriteGate::Get().Open();
      ASSERT_TRUE(vornic_test::WaitUntil([&] { return ReadFile(path).find("wait to be written).\n") != std::string::npos; }));
      WriteHeldRecord(c.records + 1, text);
    }
    ASSERT_TRUE(UzoLog_Flush(kFlushPatienceMs));
    UzoLog_SetFileForTesting(nullptr);

    const std::vector<std::string> lines = Lines(ReadFile(path));
    // Records 0 to kept in order, the count, then the record after.
    size_t at = 0;
    uint64_t keptBytes = 0;
    while (at < lines.size() && HeldNumber(lines[at]) == static_cast<long long>(at)) {
      if (at > 0) keptBytes += lines[at].size();
      ++at;
    }
    ASSERT_GE(at, 2u) << ReadFile(path).substr(0, 2000);
    const size_t kept = at - 1;
    ASSERT_EQ(lines.size(), at + 2) << "the count and the last record follow";
    const long long dropped = DroppedCount(lines[at]);
    EXPECT_EQ(dropped, static_cast<long long>(c.records - kept)) << lines[at];
    EXPECT_EQ(HeldNumber(lines[at + 1]), static_cast<long long>(c.records + 1)) << lines[at + 1];
    if (c.textChars < 100) {
      EXPECT_EQ(kept, uzo::kLogQueueRecords);
    } else {
      EXPECT_LE(keptBytes, uzo::kLogQueueBytes);
      // The next record (at most two digits longer) did not fit.
      EXPECT_GT(keptBytes + lines[kept].size() + 2, uzo::kLogQueueBytes);
    }
  }
}

namespace {

// Offers one record ("counted <text>") from log point `point`.
void WriteCountedRecord(int point, const std::u16string& text) {
  const tagLogObj rec = UzoLog_MakeRecord(2, point, u"count.cpp", u"Count");
  UzoLog_DoUzoLogVW(&rec, u"", u"counted %s", uzo::FormatArgs<const char16_t*>(text.c_str()).list());
}

// What log files say of the records WriteCountedRecord offered: the records
// they hold, and the records their counts say were left out, by a log
// point's rate or by the writer's queue. Lines are read without patterns,
// which could not take a record of a megabyte.
struct Tally {
  uint64_t held = 0;
  uint64_t leftOutByPoints = 0;
  uint64_t leftOutByQueue = 0;
  void Add(const std::string& path) {
    static const std::string point = " Count (count.cpp:";
    static const std::string pointCount = " more records of this log point were left out (at most " +
                                          std::to_string(uzo::kLogRecordsPerPointPerSecond) +
                                          " a second are written).\n";
    for (const std::string& line : Lines(ReadFile(path))) {
      const size_t at = line.find(point);
      const size_t text = at == std::string::npos ? at : line.find(") ", at);
      if (text == std::string::npos) {
        const long long dropped = DroppedCount(line);
        EXPECT_GE(dropped, 1) << "a line of neither kind: " << line.substr(0, 200);
        if (dropped > 0) leftOutByQueue += static_cast<uint64_t>(dropped);
      } else if (line.compare(text + 2, 8, "counted ") == 0) {
        ++held;
      } else {
        const size_t digits = line.find_first_not_of("0123456789", text + 2);
        EXPECT_TRUE(digits > text + 2 && line.compare(digits, std::string::npos, pointCount) == 0)
            << "a line of neither kind: " << line.substr(0, 200);
        leftOutByPoints += std::strtoull(line.c_str() + text + 2, nullptr, 10);
      }
    }
  }
};

}  // namespace

// What the log holds plus what it says it left out is every record offered,
// however records were left out: by a log point's rate (its count written
// before its next record of a later second, or at the flush), by the
// writer's full queue (in records or in bytes), or both, the queue then
// refusing a point's count, which stands for all the records it counts; and
// across a rotation. Several points offer more than their rate each second
// of the queue's clock, which moves only by the test.
TEST(UzoLogWriter, WhatTheLogHoldsAndWhatItSaysItLeftOutAddUpToEveryRecordOffered) {
  struct Case {
    const char* what;
    bool held;              // the writer is held until every record is offered
    int points;
    unsigned perSecond;     // records each point offers in each second
    unsigned seconds;
    size_t textChars;       // of each record's filler
    bool flushEachSecond;   // so the queue never fills
    bool rotates;           // the log reaches its rotation size (once)
  } cases[] = {
      {"the writer held: the queue's count fills", true, 4, 300, 30, 8, false, false},
      {"the writer held: the queue's bytes fill", true, 4, 300, 10, 4000, false, false},
      {"the writer held: records longer than the queue's byte bound", true, 2, 5, 2, uzo::kLogQueueBytes, false,
       false},
      {"the writer free: only the points' rates leave records out, across a rotation", false, 4, 300, 30, 1000,
       true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vornic_test::TempDir dir;
    const std::string path = dir.path() + "/count.log";
    UzoLog_SetSink(nullptr, nullptr);
    UzoLog_SetFileForTesting(path.c_str());
    Win32SetClockForTesting(TRUE, 1000000);
    const std::u16string text(c.textChars, u'x');
    const int firstPoint = 100 * static_cast<int>(&c - cases);  // the case's own points
    {
      std::unique_ptr<HeldLogWrites> held;
      if (c.held) held = std::make_unique<HeldLogWrites>();
      vornic_test::Watchdog hang("offering a second's records");
      for (unsigned second = 0; second < c.seconds; ++second) {
        hang.Renew();  // the bound is a second's records, not the case's
        for (unsigned i = 0; i < c.perSecond; ++i) {
          for (int point = 0; point < c.points; ++point) WriteCountedRecord(firstPoint + point, text);
        }
        Win32AdvanceClockForTesting(1000);
        if (c.flushEachSecond) {
          ASSERT_TRUE(UzoLog_Flush(kFlushPatienceMs));
        }
      }
    }
    ASSERT_TRUE(UzoLog_Flush(kFlushPatienceMs));
    UzoLog_SetFileForTesting(nullptr);
    Win32SetClockForTesting(FALSE, 0);

    Tally tally;
    for (const std::string& file : {path + ".1", path}) tally.Add(file);
    EXPECT_EQ(Exists(path + ".1"), c.rotates);
    EXPECT_FALSE(Exists(path + ".2")) << "no file was rotated away";
    const uint64_t offered = uint64_t{c.perSecond} * c.seconds * static_cast<uint64_t>(c.points);
    EXPECT_EQ(tally.held + tally.leftOutByPoints + tally.leftOutByQueue, offered)
        << tally.held << " held, " << tally.leftOutByPoints << " counted by the points, " << tally.leftOutByQueue
        << " counted by the queue";
    if (c.held) {
      EXPECT_GT(tally.leftOutByQueue, 0u) << "the queue left records out";
    } else {
      EXPECT_GT(tally.leftOutByPoints, 0u) << "the points' rates left records out";
      EXPECT_EQ(tally.leftOutByQueue, 0u) << "the queue never filled";
    }
  }
}

// Records of several threads are written whole, each thread's in the order
// it wrote them, none lost while the queue has room.
TEST(UzoLogWriter, RecordsOfSeveralThreadsAreWrittenWholeAndInOrder) {
  vornic_test::TempDir dir;
  const std::string path = dir.path() + "/threads.log";
  UzoLog_SetSink(nullptr, nullptr);
  UzoLog_SetFileForTesting(path.c_str());
  constexpr int kThreads = 4;
  constexpr int kEach = 500;  // kThreads * kEach short records fit the queue
  {
    vornic_test::Watchdog hang("records from several threads");
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < kEach; ++i) {
          const tagLogObj rec = UzoLog_MakeRecord(2, t * kEach + i, u"threads.cpp", u"Threads");
          UzoLog_DoUzoLogVW(&rec, u"", u"thread %d record %d", uzo::FormatArgs<int, int>(t, i).list());
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    ASSERT_TRUE(UzoLog_Flush(kFlushPatienceMs));
  }
  UzoLog_SetFileForTesting(nullptr);
  const std::regex pattern(R"([^\n]* Threads \(threads\.cpp:\d+\) thread (\d) record (\d+)\n)");
  int next[kThreads] = {};
  for (const std::string& line : Lines(ReadFile(path))) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, pattern)) << line;
    const int t = std::atoi(m[1].str().c_str());
    ASSERT_LT(t, kThreads);
    EXPECT_EQ(std::atoi(m[2].str().c_str()), next[t]) << "thread " << t;
    next[t] = std::atoi(m[2].str().c_str()) + 1;
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kEach) << "thread " << t;
}

namespace {

// The log's file in a folder of the case's own, with its writer held in the
// write of record 0 and record 1 waiting behind it; once the case is over,
// the writer is let go and the file closed.
class HeldWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UzoLog_SetSink(nullptr, nullptr);
    UzoLog_SetFileForTesting(path_.c_str());
    held_ = std::make_unique<HeldLogWrites>();
    WriteHeldRecord(0, u"x");
    ASSERT_TRUE(WriteGate::Get().WaitForWrites(1));
    WriteHeldRecord(1, u"x");
  }
  void TearDown() override {
    held_.reset();
    EXPECT_TRUE(UzoLog_Flush(kFlushPatienceMs));
    UzoLog_SetFileForTesting(nullptr);
  }

  vornic_test::TempDir dir_;
  const std::string path_ = dir_.path() + "/held.log";
  std::unique_ptr<HeldLogWrites> held_;
};

}  // namespace

// A flush waits for a held writer its bound and no longer, and the
// platform's shut-down, which flushes, returns with the writer held; a
// flush after one that gave up does not wait again while the writer has
// written nothing since. Once the writer moves, a flush waits for it again.
TEST_F(HeldWriterTest, AFlushWaitsForAHeldWriterOnceAndWithinItsBound) {
  {
    vornic_test::Watchdog hang("the platform's shut-down with the writer held");
    std::u16string config;
    ASSERT_TRUE(Util::CoreCenter::InitPlatform(&config[0]));
    Util::Misc::OnExitCoreCenter();
    IUzoCore* core = nullptr;
    Util::Core::GetPlatformCore(&core);
    EXPECT_EQ(core, nullptr) << "the core ended";
  }
  {
    vornic_test::Watchdog hang("a flush after one that gave up");
    EXPECT_FALSE(UzoLog_Flush(UINT32_MAX)) << "a writer held since the last flush is not waited for again";
  }
  WriteGate::Get().Open();
  ASSERT_TRUE(WriteGate::Get().WaitForWrites(2)) << "the writer moves on";
  EXPECT_TRUE(UzoLog_Flush(kFlushPatienceMs));
  EXPECT_EQ(HeldRecords(path_), (std::vector<long long>{0, 1}));
}

// A flush while another thread is inside the host's sink waits for the log's
// lock its bound, then gives up with false instead of waiting for the sink;
// the log point's count it could not hand on is handed on, once, by the
// next flush that takes the lock, here one that waits while the sink
// returns.
TEST(UzoLogHostSink, AFlushWhileAnotherThreadIsInTheSinkGivesUpAfterItsWaitAndKeepsTheCounts) {
  // A second of the frozen clock of its own in each run, so that the
  // points' rates begin afresh however often the test runs.
  static ULONGLONG second = 2000000;
  second += 1000;
  Win32SetClockForTesting(TRUE, second);
  struct Sink {
    vornic_test::Gate held;
    std::mutex lock;
    std::vector<std::string> texts;
  } sink;
  sink.held.Close();
  UzoLog_SetSink(
      [](const UzoLogEntry& e, void* context) {
        auto& s = *static_cast<Sink*>(context);
        const std::string text = win32::ToUtf8(e.text);
        {
          std::lock_guard<std::mutex> hold(s.lock);
          s.texts.push_back(text);
        }
        if (text == "held") s.held.Enter();
      },
      &sink);
  auto write = [](int line, const char16_t* text) {
    const tagLogObj rec = UzoLog_MakeRecord(2, line, u"flush.cpp", u"Flush");
    UzoLog_DoUzoLogVW(&rec, u"", u"%s", uzo::FormatArgs<const char16_t*>(text).list());
  };
  for (unsigned i = 0; i < uzo::kLogRecordsPerPointPerSecond + 5; ++i) write(10, u"again");
  std::thread inSink([&] { write(11, u"held"); });
  ASSERT_TRUE(vornic_test::WaitUntil([&] { return sink.held.inside() == 1; }));
  {
    vornic_test::Watchdog hang("a flush while another thread is inside the sink");
    constexpr uint32_t kWaitMs = 200;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(UzoLog_Flush(kWaitMs));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kWaitMs))
        << "the flush gave up before its wait was over";
  }
  bool flushed = false;
  std::thread flush([&] { flushed = UzoLog_Flush(kFlushPatienceMs); });
  sink.held.Open();
  flush.join();
  inSink.join();
  EXPECT_TRUE(flushed);
  EXPECT_TRUE(UzoLog_Flush(0));
  UzoLog_SetSink(nullptr, nullptr);
  Win32SetClockForTesting(FALSE, 0);
  const std::string count = "5 more records of this log point were left out (at most " +
                            std::to_string(uzo::kLogRecordsPerPointPerSecond) + " a second are written).";
  EXPECT_EQ(std::count(sink.texts.begin(), sink.texts.end(), count), 1) << "the count is handed on once";
}

#if !defined(__SANITIZE_THREAD__)  // ThreadSanitizer stops a forked child that starts a thread
// A child forked while the parent's writer is held writes its own records
// with a writer of its own; the parent's records stay the parent's.
TEST_F(HeldWriterTest, AForkedChildWritesWithAWriterOfItsOwn) {
  const std::string childPath = dir_.path() + "/child.log";
  // No thread may start around the fork (a watchdog's would), as the child
  // could inherit the allocator's lock held by it.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    UzoLog_SetWriteForTesting(nullptr);
    UzoLog_SetFileForTesting(childPath.c_str());
    WriteHeldRecord(2, u"x");
    _exit(UzoLog_Flush(kFlushPatienceMs) ? 0 : 1);
  }
  int status = 0;
  const bool ended = vornic_test::WaitUntil([&] { return waitpid(child, &status, WNOHANG) == child; });
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  ASSERT_TRUE(ended) << "the child did not end";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's flush gave up";
  EXPECT_EQ(HeldRecords(childPath), (std::vector<long long>{2}));
  held_.reset();
  ASSERT_TRUE(UzoLog_Flush(kFlushPatienceMs));
  EXPECT_EQ(HeldRecords(path_), (std::vector<long long>{0, 1}));
}

// A host's sink may flush and fork from inside its call (as one that hands
// records to a helper process would): neither waits for the lock the sink
// is called under, in the parent or in the child, and the log goes on.
TEST(UzoLogHostSink, ASinkThatFlushesAndForksHoldsNeitherTheParentNorTheChild) {
  struct Forking {
    int calls = 0;
    pid_t child = -1;
    bool flushed = false;
  } sink;
  UzoLog_SetSink(
      [](const UzoLogEntry&, void* context) {
        Forking& f = *static_cast<Forking*>(context);
        if (f.calls++ > 0) return;
        f.flushed = UzoLog_Flush(kFlushPatienceMs);
        f.child = fork();  // the child returns from the sink as the parent does
      },
      &sink);
  const tagLogObj first = UzoLog_MakeRecord(2, 1, u"sink.cpp", u"Sink");
  UzoLog_DoUzoLogVW(&first, u"", u"first", uzo::FormatArgs<>().list());
  if (sink.child == 0) {
    // The child, returned from the sink: the log's lock is free for it.
    const tagLogObj more = UzoLog_MakeRecord(2, 2, u"sink.cpp", u"Sink");
    UzoLog_DoUzoLogVW(&more, u"", u"child", uzo::FormatArgs<>().list());
    _exit(sink.calls == 2 ? 0 : 1);
  }
  const tagLogObj second = UzoLog_MakeRecord(2, 2, u"sink.cpp", u"Sink");
  UzoLog_DoUzoLogVW(&second, u"", u"second", uzo::FormatArgs<>().list());
  UzoLog_SetSink(nullptr, nullptr);
  EXPECT_TRUE(sink.flushed);
  EXPECT_EQ(sink.calls, 2) << "the parent's next record reached the sink";
  ASSERT_GT(sink.child, 0);
  int status = 0;
  const bool ended = vornic_test::WaitUntil([&] { return waitpid(sink.child, &status, WNOHANG) == sink.child; });
  if (!ended) {
    kill(sink.child, SIGKILL);
    waitpid(sink.child, &status, 0);
  }
  ASSERT_TRUE(ended) << "the child did not end";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's record did not reach its sink";
}

// Two threads fork at once, one from inside a host's sink: each fork gives
// back only the locks it took, so the log's lock stays held by the sink's
// caller until its call returns, and is free afterwards in every process.
// The other thread's fork is made to wait for that lock (it is seen blocked
// on it) while the sink's thread forks, each time.
TEST(UzoLogHostSink, ASinkThatForksWhileAnotherThreadForksLeavesTheLogsLockAsItWas) {
  vornic_test::Watchdog hang("a round of forks from inside and outside the sink");
  struct Shared {
    std::mutex lock;
    std::condition_variable changed;
    int asked = 0, forked = 0, ended = 0;
    int unseen = 0;  // rounds whose other fork was not seen waiting on the lock
    std::atomic<long> tid{0};
    std::atomic<bool> forking{false};
    pid_t sinkChild = -1;
  } shared;
  constexpr int kRounds = 20;
  // Allocates nothing between being asked and forking.
  std::thread other([&shared] {
    shared.tid = syscall(SYS_gettid);
    for (int round = 1; round <= kRounds; ++round) {
      {
        std::unique_lock<std::mutex> hold(shared.lock);
        shared.changed.wait(hold, [&] { return shared.asked == round; });
      }
      shared.forking = true;
      const pid_t p = fork();
      if (p == 0) _exit(0);
      shared.forking = false;
      int status = 0;
      const bool ended = p > 0 && waitpid(p, &status, 0) == p && WIFEXITED(status) && WEXITSTATUS(status) == 0;
      std::lock_guard<std::mutex> hold(shared.lock);
      shared.ended += ended ? 1 : 0;
      shared.forked = round;
      shared.changed.notify_all();
    }
  });
  while (shared.tid == 0) std::this_thread::yield();
  UzoLog_SetSink(
      [](const UzoLogEntry&, void* context) {
        auto& s = *static_cast<Shared*>(context);
        {
          std::lock_guard<std::mutex> hold(s.lock);
          ++s.asked;
          s.changed.notify_all();
        }
        // The other thread's fork waits for the log's lock, which this
        // thread holds while its sink runs; a round where it was never seen
        // waiting there is counted, and fails the test.
        if (!vornic_test::WaitUntil([&] { return s.forking && vornic_test::ThreadWaitsInSyscall(s.tid, SYS_futex); })) {
          ++s.unseen;
        }
        s.sinkChild = fork();
      },
      &shared);
  int ended = 0;
  for (int round = 1; round <= kRounds; ++round) {
    // Each round forks twice; a sanitizer's fork of a large process on a
    // loaded machine takes seconds, so the bound is a round's, not the sum.
    hang.Renew();
    const tagLogObj rec = UzoLog_MakeRecord(2, 1 + round, u"sink.cpp", u"Sink");
    UzoLog_DoUzoLogVW(&rec, u"", u"forks", uzo::FormatArgs<>().list());
    if (shared.sinkChild == 0) _exit(0);  // back from the sink, past the log's lock
    int status = 0;
    if (shared.sinkChild > 0 && waitpid(shared.sinkChild, &status, 0) == shared.sinkChild && WIFEXITED(status) &&
        WEXITSTATUS(status) == 0) {
      ++ended;
    }
    std::unique_lock<std::mutex> hold(shared.lock);
    shared.changed.wait(hold, [&] { return shared.forked == round; });
  }
  other.join();
  UzoLog_SetSink(nullptr, nullptr);
  EXPECT_EQ(ended, kRounds);
  EXPECT_EQ(shared.ended, kRounds);
  EXPECT_EQ(shared.unseen, 0) << "the forks did not overlap as the test intends";
}

namespace {

// Threads that log without pause, each from a log point of its own, until
// the object goes, beside two that take, as a host's threads do, the other
// locks a record meets: one asks its message queue after a timer (the window
// layer's lock; the log reads that layer's clock), one reads the local time
// (the C library's time-zone lock; the log stamps its lines). The queue's
// clock stands still meanwhile, so once a point has written its records of
// the second (the constructor waits for that), every record of it takes the
// log's lock, counts itself left out and allocates nothing: the threads hold
// the locks most of the time while the allocator stays free
// (AddressSanitizer's is not safe across fork: a child could hang in it,
// whatever the log does).
class LogFlood {
 public:
  explicit LogFlood(int loggers) {
    Win32SetClockForTesting(TRUE, 1000000);
    threads_.emplace_back([this] {
      MSG msg;
      PeekMessageW(&msg, 0, 0, 0, PM_REMOVE);  // makes the queue
      ready_.fetch_add(1);
      while (!stop_.load(std::memory_order_relaxed)) KillTimer(0, 1);
    });
    threads_.emplace_back([this] {
      ready_.fetch_add(1);
      const time_t now = time(nullptr);
      struct tm local {};
      while (!stop_.load(std::memory_order_relaxed)) localtime_r(&now, &local);
    });
    for (int t = 0; t < loggers; ++t) {
      threads_.emplace_back([this, t] {
        for (unsigned i = 0; !stop_.load(std::memory_order_relaxed); ++i) {
          const tagLogObj rec = UzoLog_MakeRecord(2, 1000 + t, u"flood.cpp", u"Flood");
          UzoLog_DoUzoLogVW(&rec, u"", u"thread %d record %u", uzo::FormatArgs<int, unsigned>(t, i).list());
          if (i == uzo::kLogRecordsPerPointPerSecond) ready_.fetch_add(1);
        }
      });
    }
    while (ready_.load() < loggers + 2) std::this_thread::yield();
  }
  ~LogFlood() {
    stop_.store(true);
    for (std::thread& thread : threads_) thread.join();
    Win32SetClockForTesting(FALSE, 0);
  }
  LogFlood(const LogFlood&) = delete;
  LogFlood& operator=(const LogFlood&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> ready_{0};
  std::vector<std::thread> threads_;
};

}  // namespace

// A child forked while other threads log writes its own record and ends at
// once: the fork leaves it no lock of the log's path held by a thread it did
// not copy. Its file holds its record alone: the records the parent's
// threads left out are the parent's to count. A child that hangs is killed
// once the patience is over, and so are the ones not yet waited for.
TEST(UzoLogFork, AChildForkedWhileThreadsLogWritesItsRecordAndEnds) {
  vornic_test::TempDir dir;
  UzoLog_SetSink(nullptr, nullptr);
  UzoLog_SetFileForTesting((dir.path() + "/parent.log").c_str());
  constexpr int kChildren = 20;
  std::vector<std::string> childPaths;
  for (int n = 0; n < kChildren; ++n) childPaths.push_back(dir.path() + "/child-" + std::to_string(n) + ".log");
  std::vector<pid_t> children;
  std::vector<int> statuses;  // of the children that ended, in order
  {
    LogFlood flood(2);
    ASSERT_TRUE(UzoLog_Flush(kFlushPatienceMs));  // the writer has nothing left to do
    for (int n = 0; n < kChildren; ++n) {
      const pid_t child = fork();
      if (child == 0) {
        UzoLog_SetFileForTesting(childPaths[n].c_str());
        WriteHeldRecord(static_cast<size_t>(n), u"x");
        _exit(UzoLog_Flush(kFlushPatienceMs) ? 0 : 1);
      }
      if (child < 0) break;
      children.push_back(child);
    }
    bool hung = false;
    for (const pid_t child : children) {
      int status = 0;
      hung = hung || !vornic_test::WaitUntil([&] { return waitpid(child, &status, WNOHANG) == child; });
      if (hung) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
      } else {
        statuses.push_back(status);
      }
    }
  }
  EXPECT_TRUE(UzoLog_Flush(kFlushPatienceMs));  // the flood's counts go to its own file
  UzoLog_SetFileForTesting(nullptr);
  ASSERT_EQ(children.size(), static_cast<size_t>(kChildren)) << "fork failed";
  ASSERT_EQ(statuses.size(), children.size()) << "child " << statuses.size() << " hung";
  for (int n = 0; n < kChildren; ++n) {
    SCOPED_TRACE("child " + std::to_string(n));
    EXPECT_TRUE(WIFEXITED(statuses[n]) && WEXITSTATUS(statuses[n]) == 0) << "the child's flush gave up";
    EXPECT_EQ(HeldRecords(childPaths[n]), (std::vector<long long>{n})) << "the child's record reached its file";
  }
}
#endif

namespace {

ssize_t NeverAnsweringWrite(int, const void*, size_t) {
  for (;;) sleep(1000);
}

void OpenTheGate() { WriteGate::Get().Open(); }

// Ends the process with 0 when the log has written every record, else 3.
void ExitWithWhatTheLogWrote() { _exit(UzoLog_Flush(0) ? 0 : 3); }

}  // namespace

// At exit the records still queued are written; a writer that the disk
// holds delays the exit by the bound, never for ever.
TEST(UzoLogExitDeathTest, AtExitQueuedRecordsAreWrittenAndAHeldWriterIsNotWaitedForForEver) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A death test runs its child anew (threadsafe style); the bound is each
  // exit's own.
  vornic_test::Watchdog hang("an exit");
  EXPECT_EXIT(
      {
        // No file at all: the records go to standard error, which the
        // test reads.
        unsetenv("VORNIC_LOG_FILE");
        unsetenv("HOME");
        setenv("XDG_STATE_HOME", "relative", 1);
        // Exit handlers run in the reverse order of their registration:
        // the gate opens as the exit begins, then the log's flush runs,
        // then this one says whether every record was written by then.
        std::atexit(&ExitWithWhatTheLogWrote);
        UzoLog_SetSink(nullptr, nullptr);
        UzoLog_SetFileForTesting(nullptr);  // starts the writer, and with it the log's exit flush
        std::atexit(&OpenTheGate);
        WriteGate::Get().Close();
        UzoLog_SetWriteForTesting(&WriteGate::Write);
        for (size_t i = 0; i < 3; ++i) WriteHeldRecord(i, u"x");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "held 0 x\n.*held 1 x\n.*held 2 x\n");
  hang.Renew();
  EXPECT_EXIT(
      {
        UzoLog_SetSink(nullptr, nullptr);
        UzoLog_SetFileForTesting("/dev/null");
        UzoLog_SetWriteForTesting(&NeverAnsweringWrite);
        WriteHeldRecord(0, u"x");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  // A host's sink that never returns, called on another thread as the
  // process exits: the exit's flush neither calls the sink nor waits for
  // the thread inside it.
  hang.Renew();
  EXPECT_EXIT(
      {
        UzoLog_SetSink(nullptr, nullptr);
        UzoLog_SetFileForTesting("/dev/null");  // starts the writer, and with it the log's exit flush
        static std::atomic<bool> inSink{false};
        UzoLog_SetSink(
            [](const UzoLogEntry&, void*) {
              inSink.store(true);
              for (;;) pause();
            },
            nullptr);
        std::thread([] { WriteHeldRecord(0, u"x"); }).detach();
        while (!inSink.load()) std::this_thread::yield();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// With libvornic.so loaded, the library's unload at exit ends the platform,
// which flushes the log: an exit while another thread is inside a host's
// sink that never returns still ends, each of its flushes giving up after
// its bound.
TEST(UzoLogExit, WithTheLibraryLoadedAnExitWhileAnotherThreadIsInTheSinkEnds) {
  vornic_test::TempDir dir;
  const vornic_test::Outcome o =
      vornic_test::RunProgram("common_log_exit_child", {}, dir.path(), {"VORNIC_LOG_FILE=" + dir.path() + "/log.txt"},
                              {}, [](pid_t pid) { EXPECT_TRUE(vornic_test::WaitForExitOrKill(pid)) << "the exit hung"; });
  EXPECT_EQ(o.status, 0) << o.err;
}
