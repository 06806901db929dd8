#pragma once
// Follows one registry key and its subtree for a store: a watch task that
// reloads the store, and its notifier task that waits for registry changes
// (name changes and value writes, subtree included) and hands them over.
//
//   Start(notify)  starts the watch task: it opens the key (hooks.open),
//                  reloads once with `notify`, then reloads with
//                  notification after every change until stopped.
//   Stop()         requests the stop and waits for both tasks to end.
//
// The notifier arms its next registration before it hands a change over,
// and the first registration is armed before the first reload, so a change
// is never lost between a reload and the next wait. Registry changes that
// come while a reload is pending are merged into it (ChangeQueue).
//
// Threads: Start and Stop from one caller at a time, each stop followed by
// one start; the hooks run on the watch task (open, reload, the log hooks)
// and the notifier task (on_change, on_notifier_*). Destruction stops.
#include <functional>
#include <thread>

#include "platform/registry.h"

namespace regwatch {

struct Hooks {
  // Opens the key to follow into `key`; false when it cannot be opened: the
  // watch task then ends at once (no list, no watch).
  std::function<bool(platform::registry::Key& key)> open;
  // Reads the store again from `key`; calls the store's callback when
  // `notify` is set.
  std::function<void(const platform::registry::Key& key, bool notify)> reload;
  // Log points; each may be empty.
  std::function<void()> on_started;           // watch task started
  std::function<void()> on_notifier_started;  // notifier begins waiting
  std::function<void()> on_change;            // notifier saw a change
  std::function<void()> on_notifier_stopped;  // notifier ends
  std::function<void()> on_waiting;           // watch task waits for changes
  std::function<void()> on_stopping;          // watch task saw the stop
  std::function<void()> on_stopped;           // watch task ends
};

class RegistryWatch {
 public:
  explicit RegistryWatch(Hooks hooks);
  ~RegistryWatch();
  RegistryWatch(const RegistryWatch&) = delete;
  RegistryWatch& operator=(const RegistryWatch&) = delete;

  void Start(bool notify);
  void Stop();

 private:
  void Run(std::stop_token stop, bool notify);

  Hooks hooks_;
  std::jthread task_;
};

}  // namespace regwatch
