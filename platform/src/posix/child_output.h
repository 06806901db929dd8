#pragma once
// What a started program printed, collected by reader threads and waited
// on by its owner: shared by the ChildProcess of both systems (no system
// call here). Thread-safe.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>

namespace platform {

struct ChildOutput {
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::string output;
  std::string error;
  bool done = false;  // both streams ended

  void Append(bool error_stream, std::string_view bytes) {
    std::lock_guard lock(mutex);
    (error_stream ? error : output).append(bytes);
    changed.notify_all();
  }
  void MarkDone() {
    std::lock_guard lock(mutex);
    done = true;
    changed.notify_all();
  }
  // Bounded: a grandchild may hold the streams open.
  void WaitDone(std::chrono::milliseconds deadline) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, deadline, [&] { return done; });
  }
  std::string Text(bool error_stream) const {
    std::lock_guard lock(mutex);
    return error_stream ? error : output;
  }
  bool WaitFor(const std::string& text, std::chrono::milliseconds deadline, bool error_stream) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, deadline, [&] {
      return (error_stream ? error : output).find(text) != std::string::npos;
    });
  }
};

}  // namespace platform
