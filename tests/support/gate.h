#pragma once

#include <condition_variable>
#include <mutex>

namespace quorvane::testing {

// A gate the test opens; threads held at it go on only then, and the test waits for them to say they
// finished, so that no thread outlives the test that started it.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return open_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void finished() {
    std::lock_guard lock(mutex_);
    ++finished_;
    changed_.notify_all();
  }
  void await_finished(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return finished_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  int finished_ = 0;
};

}  // namespace quorvane::testing
