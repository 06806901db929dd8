// The names of service states, the same on every system.
#include "platform/service_control.h"

namespace platform::service {

std::wstring StateName(uint32_t state) {
  switch (state) {
    case kServiceStopped: return L"STOPPED";
    case kServiceStartPending: return L"START_PENDING";
    case kServiceStopPending: return L"STOP_PENDING";
    case kServiceRunning: return L"RUNNING";
    case kServiceContinuePending: return L"CONTINUE_PENDING";
    case kServicePausePending: return L"PAUSE_PENDING";
    case kServicePaused: return L"PAUSED";
    default: return L"UNKNOWN(" + std::to_wstring(state) + L")";
  }
}

}  // namespace platform::service
