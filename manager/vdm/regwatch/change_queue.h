#pragma once
// The channel from a notifier task to its watch task: at most one pending
// change message. A change offered while one is pending is merged into it,
// because the reload that the pending message will start reads everything
// that changed up to then. Any thread.
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace regwatch {

class ChangeQueue {
 public:
  // Hands one change message over; merged when one is already pending.
  void Offer() {
    {
      std::lock_guard lock(mutex_);
      pending_ = true;
    }
    ready_.notify_one();
  }

  // Waits for a change message and takes it; false when `stop` was
  // requested first.
  bool Take(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    if (!ready_.wait(lock, stop, [&] { return pending_; })) return false;
    pending_ = false;
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any ready_;
  bool pending_ = false;
};

}  // namespace regwatch
