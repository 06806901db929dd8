#include "host/console_control.h"

#include "config/config_errors.h"
#include "host/stop_event.h"
#include "logging/log.h"
#include "platform/error_codes.h"

namespace norvex {
namespace {

// The Windows code for a failed set: a closed or never created event is an
// invalid handle; any other failure has no closer Windows meaning than a
// general failure. Told from the event itself, so that it holds whatever
// the system's own error numbers are.
uint32_t LastSetError(const platform::Event& stop_event) noexcept {
  return stop_event.Valid() ? platform::kErrorGenFailure : platform::kErrorInvalidHandle;
}

}  // namespace

void SignalStop(platform::Event& stop_event) {
  if (!stop_event.Set()) throw EventError(kCannotSetEvent, LastSetError(stop_event));
}

void SignalStopForControl(platform::Event& stop_event) {
  NLOG(LogSeverity::kVerb5) << L"Interrupt Caught, leaving";
  SignalStop(stop_event);
}

bool HandleConsoleControl(platform::Event& stop_event) noexcept {
  try {
    SignalStopForControl(stop_event);
  } catch (const EventError& error) {
    NLOG(LogSeverity::kError) << error.what() << L" (error " << error.Code() << L")";
  } catch (...) {
    // Logging itself may fail (out of memory); the signal thread must
    // survive that as well.
  }
  return true;
}

bool OnConsoleControl(platform::ConsoleEvent) noexcept { return HandleConsoleControl(StopEvent()); }

}  // namespace norvex
