#pragma once
// CEvent and WaitForEvents: the manual-reset events of the service's watch
// loops (stop, reload and registry-change events).
//
// Any thread may set, wait for and close an event; the waiter resets the
// event it returns. Failures throw EventError.
#include <initializer_list>
#include <span>

#include "platform/event.h"

namespace norvex {

class CEvent {
 public:
  // Creates an unnamed manual-reset event, not signalled. When the system
  // refuses, the event is invalid and Set and waits on it fail.
  CEvent() = default;
  CEvent(CEvent&&) noexcept = default;
  CEvent& operator=(CEvent&&) noexcept = default;
  CEvent(const CEvent&) = delete;
  CEvent& operator=(const CEvent&) = delete;

  // Signals the event; throws EventError "Cannot open set event".
  void Set();
  // Closes the handle if it is valid and marks the event invalid.
  void Close() noexcept { event_.Close(); }
  bool IsValid() const noexcept { return event_.Valid(); }
  bool IsSet() const noexcept { return event_.IsSet(); }

  // The underlying event, for registry change notifications.
  const platform::Event& Native() const noexcept { return event_; }
  platform::Event& Native() noexcept { return event_; }

 private:
  platform::Event event_;
};

// Waits without time limit until one of the events is signalled and returns
// it, reset; when several are signalled the first in the list wins. Returns
// null on a timeout result. Throws EventError "Wait for event" (code: the
// wait result, 0xFFFFFFFF for a failed wait) when the wait fails, e.g. on an
// invalid or null event, and "Cannot open reset event" when the reset fails.
CEvent* WaitForEvents(std::span<CEvent* const> events);
inline CEvent* WaitForEvents(std::initializer_list<CEvent*> events) {
  return WaitForEvents(std::span<CEvent* const>(events.begin(), events.size()));
}

}  // namespace norvex
