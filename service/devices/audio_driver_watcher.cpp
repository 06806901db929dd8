/*
 * Keeps one endpoint-notification registration with this object as the callback; it is dropped by
 * Unregister and by the destructor.
 */
#include "devices/audio_driver_watcher.h"

#include "logging/log.h"
#include "platform/error_codes.h"

namespace norvex {

CAudioDriver_Watcher::~CAudioDriver_Watcher() { Unregister(); }

bool CAudioDriver_Watcher::Register() {
  // Any earlier registration is dropped first, so calling Register twice still leaves one; on
  // failure the code is logged as eight hex digits.
  Unregister();
  const uint32_t rc = platform::endpoints::NotificationRegistration::Register(this, &registration_);
  if (rc != platform::kErrorSuccess) {
    NLOG(LogSeverity::kWarn) << L"Failed to register endpoint notification callback: " << L"0x"
                             << logging::Hex(rc, 8);
    Unregister();
    return false;
  }
  return true;
}

void CAudioDriver_Watcher::Unregister() { registration_.reset(); }

}  // namespace norvex
