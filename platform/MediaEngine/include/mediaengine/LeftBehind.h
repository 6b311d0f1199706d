// The threads of the media engine that nobody joins: an engine's thread that
// Release leaves in a call of the output (or that ends on its own after a
// Release from inside a sink call). (Host-name lookups start no thread:
// mediaengine/Resolve.h.) They are counted process-wide so that the
// process's exit waits for them before the libraries they may be inside of
// (libsrt, libavformat) run their exit-time clean-up.
//
// Guarantees:
// - A thread that may be left behind is tracked from before it starts
//   (TrackThread) and holds a ThreadEndMark for its whole life: the mark's
//   destructor is the thread's very last act of ours, taken under the
//   registry's lock, so that whoever sees the thread ended (the exit's wait)
//   has everything the thread did ordered before (a happens-before that
//   ThreadSanitizer sees too). After it, the thread only returns through
//   the C++ and C runtimes.
// - From the first thread left behind on, the library stays loaded for the
//   rest of the process (an unload cannot pull code from under the thread,
//   nor run the exit's wait early), and the process's exit (exit(), a return
//   from main) first waits until every thread left behind has ended, for
//   kExitWaitMs at most in all; each one still running then is logged with
//   what it was doing when it was left behind, and the exit goes on.
// - The wait runs before the exit-time clean-up of the libraries the engine
//   uses: exit-time handlers run in the reverse order of their registration,
//   and the wait is registered each time a thread is left behind, and again
//   once an output has been opened since (an output's first use of a library
//   may register that library's clean-up: libsrt builds its global state,
//   and registers its destruction, at the first srt:// output of the
//   process). A thread left behind inside an output has started that
//   output's libraries before it was left behind.
// - Only the process that left a thread behind waits for it. A forked child
//   has none of its parent's threads: it forgets every thread tracked at
//   the fork, so its exit (the handler is inherited) neither waits nor
//   logs. The registry's lock is held by the forking thread across the
//   fork, so a child never inherits it held by a thread it does not have.
// Every function: any thread.
//
// Not guaranteed: a thread that is not left behind (one Release joins, or
// one of an engine the host never released) is not waited for; an exit
// through _exit, quick_exit or a signal waits for nothing; a thread left
// behind while it had not yet reached the library it then enters (a worker
// held off the processor for the whole of Release's wait, just before its
// output's first call) is covered only once that output's open returns.
#pragma once

#include <cstdint>
#include <string>

namespace mediaengine {

// The longest the process's exit waits, in all, for the threads left behind.
inline constexpr int kExitWaitMs = 5000;

// A thread about to start that may be left behind: not waited for until
// LeaveThreadBehind names it. Give the number to the thread's ThreadEndMark.
uint64_t TrackThread();

// The tracked thread will not be joined: the process's exit waits for it
// (see above), and `what` (what it is doing; loggable text only) names it in
// the log when it is still running then. Pins the library. Nothing when the
// thread has ended already.
void LeaveThreadBehind(uint64_t thread, const std::string& what);

// A tracked thread that could not be started.
void ForgetThread(uint64_t thread);

// An output has been opened (whatever the result): the libraries it used
// may have registered exit-time clean-up, which the exit's wait must come
// before. Called after the open returns, on the thread that opened it.
void OutputOpened();

// Held by a tracked thread for its whole life, as the first object of its
// function, so that it goes last; its destructor marks the thread ended.
class ThreadEndMark {
 public:
  explicit ThreadEndMark(uint64_t thread);
  ~ThreadEndMark();
  ThreadEndMark(const ThreadEndMark&) = delete;
  ThreadEndMark& operator=(const ThreadEndMark&) = delete;

 private:
  const uint64_t thread_;
};

// Pins the library that holds this code in memory for the rest of the
// process (a thread of it has been left running). Once; any thread.
void PinThisLibrary();

}  // namespace mediaengine
