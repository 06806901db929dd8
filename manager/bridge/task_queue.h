#pragma once
// The window thread's loop of the browser bridge: a queue of tasks that Run
// works through on the calling thread until Terminate.
//
// Threads: Push and Terminate from any thread; Run on one thread at a time.
// Tasks run one at a time, each once, in the order of the pushes. A task
// that throws ends the process (as an exception escaping a window's message
// loop would).
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace bridge {

class TaskQueue {
 public:
  void Push(std::function<void()> task);
  // Runs tasks as they come until Terminate; a Terminate asked before Run
  // makes it return at once. Tasks still queued then stay for the next Run.
  void Run();
  void Terminate();
  // Drops the queued tasks (the window's destruction).
  void Clear();

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool terminate_ = false;
};

}  // namespace bridge
