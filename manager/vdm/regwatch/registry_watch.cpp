/*
 * RegistryWatch's lifecycle: Start replaces any running watch task with a new jthread running Run,
 * and Stop requests that task's stop and joins it. Run opens the key through the hooks and starts
 * a notifier thread, which re-arms the key's change registration and offers each change to a
 * ChangeQueue. Run then reloads once and afterwards reloads after every change it takes.
 */
#include "vdm/regwatch/registry_watch.h"

#include "common/registry_layout.h"
#include "platform/event.h"
#include "vdm/regwatch/change_queue.h"

namespace regwatch {
namespace reg = platform::registry;

namespace {
void Call(const std::function<void()>& hook) {
  if (hook) hook();
}
}  // namespace

RegistryWatch::RegistryWatch(Hooks hooks) : hooks_(std::move(hooks)) {}

RegistryWatch::~RegistryWatch() { Stop(); }

void RegistryWatch::Start(bool notify) {
  Stop();
  task_ = std::jthread([this, notify](std::stop_token stop) { Run(stop, notify); });
}

void RegistryWatch::Stop() {
  if (!task_.joinable()) return;
  task_.request_stop();
  task_.join();
}

void RegistryWatch::Run(std::stop_token stop, bool notify) {
  Call(hooks_.on_started);
  reg::Key key;
  if (!hooks_.open(key)) return;

  ChangeQueue changes;
  platform::Event armed;
  platform::Event fired;
  // The notifier uses key, fired and changes by reference; these outlive it because Run joins it
  // before returning.
  std::jthread notifier([&](std::stop_token notifier_stop) {
    Call(hooks_.on_notifier_started);
    // Arming fails once the key is closed (the stop) or deleted.
    bool ok = key.NotifyChange(true, arvix::layout::kWatchFilter, &fired) == 0;
    armed.Set();
    while (ok) {
      fired.Wait();
      if (notifier_stop.stop_requested()) break;
      fired.Reset();
      ok = key.NotifyChange(true, arvix::layout::kWatchFilter, &fired) == 0;
      Call(hooks_.on_change);
      changes.Offer();
    }
    Call(hooks_.on_notifier_stopped);
  });
  // Waiting for the first arming before the first reload means a write made during that reload
  // still fires the event.
  armed.Wait();

  hooks_.reload(key, notify);
  Call(hooks_.on_waiting);
  while (changes.Take(stop)) hooks_.reload(key, true);
  Call(hooks_.on_stopping);
  notifier.request_stop();
  // Closing the key fires its registration, which wakes the notifier.
  key.Close();
  fired.Set();
  notifier.join();
  Call(hooks_.on_stopped);
}

}  // namespace regwatch
