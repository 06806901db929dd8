// Status subscriptions: a registry watch on the service's key, reading the
// status history the manager keeps there, so that every change is seen in
// order even when several come between two wake-ups.
#include <thread>

#include "platform/error_codes.h"
#include "platform/event.h"
#include "platform/registry.h"
#include "platform/service_control.h"
#include "platform/service_record.h"

namespace platform::service {

namespace {
uint32_t NotificationOf(uint32_t state) { return state >= 1 && state <= 7 ? 1u << (state - 1) : 0; }
}  // namespace

struct StatusSubscription::State {
  std::wstring name;
  Callback callback;
  Event stop;
  std::thread thread;

  void Run() {
    registry::Key key;
    if (registry::Key::Open(registry::Hive::kLocalMachine, ServiceKeyPath(name),
                            registry::kKeyRead | registry::kKeyNotify, key) != kErrorSuccess) {
      callback(kNotifyDeleted, ServiceStatus{});
      return;
    }
    Event changed;
    bool first = true;
    uint64_t seen = 0;
    uint32_t state = 0;
    for (;;) {
      // Armed before reading, so a change between the read and the wait is
      // not lost.
      changed.Reset();
      const uint32_t armed = key.NotifyChange(true, registry::kNotifyChangeName | registry::kNotifyChangeLastSet, &changed);
      std::vector<StatusEntry> history;
      const uint32_t rc = ReadStatusHistory(name, &history, nullptr);
      if (armed == kErrorKeyDeleted || rc == kErrorServiceDoesNotExist) {
        callback(kNotifyDeleted, ServiceStatus{});
        return;
      }
      if (first) {
        // The status at the time of subscribing, then only what follows it.
        const ServiceStatus now = history.empty() ? ServiceStatus{} : history.back().status;
        seen = history.empty() ? 0 : history.back().sequence;
        state = now.current_state;
        callback(NotificationOf(state), now);
        first = false;
      } else {
        for (const StatusEntry& entry : history) {
          if (entry.sequence <= seen) continue;
          seen = entry.sequence;
          // A report that only moves the checkpoint is no change of state.
          if (entry.status.current_state == state) continue;
          state = entry.status.current_state;
          callback(NotificationOf(state), entry.status);
        }
      }
      const Event* events[] = {&stop, &changed};
      const WaitResult woke = WaitForAny(events);
      if (woke.status != WaitStatus::kSignalled || woke.index == 0) return;
    }
  }
};

StatusSubscription::StatusSubscription() noexcept = default;
StatusSubscription::~StatusSubscription() { Stop(); }

uint32_t StatusSubscription::Start(const ServiceHandle& service, Callback callback) {
  Stop();
  if (!service.IsOpen()) return kErrorInvalidHandle;
  if ((service.Access() & kServiceQueryStatus) == 0) return kErrorAccessDenied;
  state_ = std::make_unique<State>();
  state_->name = service.Name();
  state_->callback = std::move(callback);
  if (!state_->stop.Valid()) return kErrorNotEnoughMemory;
  state_->thread = std::thread([state = state_.get()] { state->Run(); });
  return kErrorSuccess;
}

void StatusSubscription::Stop() {
  if (!state_) return;
  state_->stop.Set();
  if (state_->thread.joinable()) state_->thread.join();
  state_.reset();
}

}  // namespace platform::service
