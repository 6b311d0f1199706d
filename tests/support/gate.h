// Holds the threads that enter it until the test opens it: a call that
// nothing but the test can end (a resolver that never answers, a file system
// that froze), and the count of threads inside, for the test to wait on.
//
// Guarantees: any thread may enter, open or close it; Open lets every thread
// inside go at once. An object that threads left behind may still be inside
// of when a test ends must live as long as the program (a global).
// Not guaranteed: fairness, or a bound on how long Enter holds a thread (that
// is the test's to choose).
#pragma once

#include <condition_variable>
#include <mutex>

namespace vornic_test {

class Gate {
 public:
  void Enter() {
    std::unique_lock<std::mutex> hold(lock_);
    ++inside_;
    changed_.notify_all();
    changed_.wait(hold, [&] { return open_; });
    --inside_;
    changed_.notify_all();
  }
  void Close() {
    std::lock_guard<std::mutex> hold(lock_);
    open_ = false;
  }
  void Open() {
    std::lock_guard<std::mutex> hold(lock_);
    open_ = true;
    changed_.notify_all();
  }
  int inside() {
    std::lock_guard<std::mutex> hold(lock_);
    return inside_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool open_ = true;
  int inside_ = 0;
};

}  // namespace vornic_test
