/*
 * A mutex-guarded task deque drained by Run, with Terminate as a one-shot stop flag.
 */
#include "bridge/task_queue.h"

namespace bridge {

void TaskQueue::Push(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void TaskQueue::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return terminate_ || !tasks_.empty(); });
    if (terminate_) {
      // Reset so the next Run waits again instead of returning at once.
      terminate_ = false;
      return;
    }
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    // Unlocked while the task runs, so the task can Push or Terminate without deadlocking.
    lock.unlock();
    task();
    task = nullptr;  // what the task held goes before the lock is taken again
    lock.lock();
  }
}

void TaskQueue::Terminate() {
  {
    std::lock_guard lock(mutex_);
    terminate_ = true;
  }
  wake_.notify_all();
}

void TaskQueue::Clear() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    // The dropped tasks are destroyed after the lock is released, when `dropped` goes out of
    // scope.
    dropped.swap(tasks_);
  }
}

}  // namespace bridge
