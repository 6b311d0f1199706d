/*
 * Tests for the debug-output hook. OutputDebugStringW and OutputDebugStringA pass their text,
 * converted to UTF-8, to a callback set by Win32SetDebugOutputHook; with no callback set, the text
 * goes to standard error. Collect appends each text to a mutex-guarded vector, so a test can
 * compare what arrived and in what order. The fixture clears the hook after every test, so no
 * callback is left pointing at a stack object that has gone. The tests also check that a hook may
 * replace itself and write output from inside, and that replacing a hook waits for a call that is
 * still running.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "win32/win32.h"

namespace {

// Texts received by Collect, in the order they arrived; the mutex matters only when output comes
// from several threads at once.
struct Collected {
  std::mutex lock;
  std::vector<std::string> texts;
};

// The context must point at a live Collected for as long as this hook stays installed.
void Collect(const char* text, void* context) {
  auto* collected = static_cast<Collected*>(context);
  std::lock_guard<std::mutex> lock(collected->lock);
  collected->texts.emplace_back(text);
}

class DebugOutput : public ::testing::Test {
 protected:
  // Runs even after a failed assertion, so a later test never calls into a Collected from an
  // earlier test.
  void TearDown() override { Win32SetDebugOutputHook(nullptr, nullptr); }
};

TEST_F(DebugOutput, HookReceivesUtf8) {
  Collected collected;
  Win32SetDebugOutputHook(&Collect, &collected);
  OutputDebugStringW(u"w \u4E2D\U0001F600\n");
  OutputDebugStringA("a \xE4\xB8\xAD bad\xFF\n");
  // Null strings produce no hook call at all, which is why exactly two texts are expected below.
  OutputDebugStringW(nullptr);
  OutputDebugStringA(nullptr);
  ASSERT_EQ(collected.texts.size(), 2u);
  EXPECT_EQ(collected.texts[0], "w \xE4\xB8\xAD\xF0\x9F\x98\x80\n");
  // The valid multibyte sequence passes through unchanged, while the stray trailing byte after
  // "bad" is replaced rather than dropped or copied as it is.
  EXPECT_EQ(collected.texts[1], "a \xE4\xB8\xAD bad\xEF\xBF\xBD\n");
}

TEST_F(DebugOutput, WithoutHookGoesToStandardError) {
  Collected collected;
  Win32SetDebugOutputHook(&Collect, &collected);
  // A null function clears the hook even when a context is given, so the writes below reach stderr
  // and Collect sees none of them.
  Win32SetDebugOutputHook(nullptr, &collected);
  ::testing::internal::CaptureStderr();
  OutputDebugStringW(u"to stderr \u00E9\n");
  // An entry without a line break of its own gets one, so that entries
  // never run together on one line.
  OutputDebugStringW(u"[Grevan] one entry");
  OutputDebugStringA("[Grevan] another");
  // An empty entry still gets its own line break, which gives the two line breaks at the end of
  // the expected output.
  OutputDebugStringA("");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "to stderr \xC3\xA9\n[Grevan] one entry\n[Grevan] another\n\n");
  EXPECT_TRUE(collected.texts.empty());
}

// next collects what the replacement hook receives; calls counts how many times ReplaceItself
// itself ran.
struct Replacing {
  Collected next;
  int calls = 0;
};

// Installs Collect and then writes from inside the running hook; that inner write must reach the
// new hook and not recurse into this one.
void ReplaceItself(const char* text, void* context) {
  auto* self = static_cast<Replacing*>(context);
  ++self->calls;
  Win32SetDebugOutputHook(&Collect, &self->next);
  OutputDebugStringA("from inside");
}

TEST_F(DebugOutput, HookMayReplaceItselfAndWriteOutput) {
  Replacing replacing;
  Win32SetDebugOutputHook(&ReplaceItself, &replacing);
  OutputDebugStringA("first");
  OutputDebugStringA("second");
  // Trace: "first" runs ReplaceItself once, and its "from inside" goes to Collect; "second" also
  // goes to Collect, so calls stays 1 and next holds two texts.
  EXPECT_EQ(replacing.calls, 1);
  EXPECT_EQ(replacing.next.texts, (std::vector<std::string>{"from inside", "second"}));
}

// Shared by the test thread, the writer and the replacer. inside is set when the hook starts,
// released lets it return, and replaced is set once Win32SetDebugOutputHook has returned; replaced
// is atomic because the replacer writes it without taking the lock.
struct Blocking {
  std::mutex lock;
  std::condition_variable changed;
  bool inside = false;
  bool released = false;
  bool replacedWhileInside = false;
  std::atomic<bool> replaced{false};
};

// Records whether the replacement had already returned before this hook call finished; the test
// requires that it had not.
void BlockUntilReleased(const char*, void* context) {
  auto* self = static_cast<Blocking*>(context);
  std::unique_lock<std::mutex> lock(self->lock);
  self->inside = true;
  self->changed.notify_all();
  self->changed.wait(lock, [&] { return self->released; });
  self->replacedWhileInside = self->replaced;
}

// Once Win32SetDebugOutputHook returns, the old hook's context may be freed,
// so the call must wait for a hook call that is still running.
TEST_F(DebugOutput, ReplacingWaitsForTheRunningHookCall) {
  Blocking blocking;
  Win32SetDebugOutputHook(&BlockUntilReleased, &blocking);
  std::thread writer([] { OutputDebugStringA("x"); });
  std::unique_lock<std::mutex> lock(blocking.lock);
  // Waits until the writer is inside the hook, so the replacement started next overlaps a running
  // call.
  blocking.changed.wait(lock, [&] { return blocking.inside; });
  lock.unlock();

  std::thread replacer([&] {
    Win32SetDebugOutputHook(nullptr, nullptr);
    blocking.replaced = true;
    blocking.changed.notify_all();
  });
  // Give a replacement that wrongly returns at once the chance to do so; a
  // correct one is still waiting when the hook is released.
  lock.lock();
  // Returns after at most 200 ms, or earlier if replaced becomes true.
  blocking.changed.wait_for(lock, std::chrono::milliseconds(200), [&] { return blocking.replaced.load(); });
  blocking.released = true;
  blocking.changed.notify_all();
  lock.unlock();
  writer.join();
  replacer.join();
  // True here would mean the replacement returned while the old hook was still running.
  EXPECT_FALSE(blocking.replacedWhileInside);
  EXPECT_TRUE(blocking.replaced);
}

}  // namespace
