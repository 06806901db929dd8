#include "config/event.h"

#include <vector>

#include "config/config_errors.h"
#include "platform/error_codes.h"

namespace norvex {
namespace {

// The Windows code for a failed event call. The only way these calls fail
// here is an invalid handle; anything else is reported as a general failure.
uint32_t LastEventError(const platform::Event& event) {
  return event.Valid() ? platform::kErrorGenFailure : platform::kErrorInvalidHandle;
}

constexpr uint32_t kWaitFailed = 0xFFFFFFFF;  // WAIT_FAILED

}  // namespace

void CEvent::Set() {
  if (!event_.Set()) throw EventError(kCannotSetEvent, LastEventError(event_));
}

CEvent* WaitForEvents(std::span<CEvent* const> events) {
  std::vector<const platform::Event*> natives;
  natives.reserve(events.size());
  for (CEvent* event : events) {
    if (event == nullptr) throw EventError(kWaitForEventFailed, kWaitFailed);
    natives.push_back(&event->Native());
  }
  const platform::WaitResult result = platform::WaitForAny(natives);
  if (result.status == platform::WaitStatus::kTimeout) return nullptr;
  if (result.status != platform::WaitStatus::kSignalled || result.index >= events.size()) {
    throw EventError(kWaitForEventFailed, kWaitFailed);
  }
  CEvent* signalled = events[result.index];
  if (!signalled->Native().Reset()) throw EventError(kCannotResetEvent, LastEventError(signalled->Native()));
  return signalled;
}

}  // namespace norvex
