#include "host/console_control.h"

#include <cerrno>

#include "config/config_errors.h"
#include "host/stop_event.h"
#include "logging/log.h"
#include "platform/error_codes.h"

namespace norvex {
namespace {

// The Windows code for the system's last error after a failed set: a closed
// or never created event is an invalid handle; any other failure of the
// underlying write has no closer Windows meaning than a general failure.
uint32_t LastSetError() noexcept {
  return platform::LastError() == EBADF ? platform::kErrorInvalidHandle : platform::kErrorGenFailure;
}

}  // namespace

void SignalStop(platform::Event& stop_event) {
  if (!stop_event.Set()) throw EventError(kCannotSetEvent, LastSetError());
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
