// A minimal service for the service control manager stand-in: reports
// running once its dispatcher has connected, and stopped when it is asked
// to stop. Started only by the manager.
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/service_control.h"

int main() {
  namespace svc = platform::service;
  const uint32_t rc = svc::StartServiceCtrlDispatcher([](std::vector<std::wstring> args) {
    std::mutex mutex;
    std::condition_variable stopped;
    bool stop = false;
    svc::StatusHandle handle = svc::RegisterServiceCtrlHandler(args.at(0), [&](uint32_t control) {
      if (control != svc::kControlStop) return;
      const std::lock_guard lock(mutex);
      stop = true;
      stopped.notify_all();
    });
    if (handle == 0) return;
    svc::ServiceStatus status;
    status.current_state = svc::kServiceRunning;
    status.controls_accepted = svc::kAcceptStop;
    svc::SetServiceStatus(handle, status);
    std::unique_lock lock(mutex);
    stopped.wait(lock, [&] { return stop; });
    status.current_state = svc::kServiceStopped;
    status.controls_accepted = 0;
    svc::SetServiceStatus(handle, status);
  });
  return rc == 0 ? 0 : 1;
}
