/*
 * Follows a service's status on a dedicated stoppable thread. The thread opens the control manager
 * and the service, subscribes, and forwards each notification to the receiver until a stop is
 * requested. The returned stop function shares the thread under a mutex, so the stop request and
 * the join happen just once.
 */
#include "tools/windowstools/service_status.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "platform/service_control.h"
#include "platform/text.h"
#include "tools/plog/plog.h"
#include "tools/winregistry/type_error.h"

namespace windowstools {
namespace {

namespace svc = platform::service;

void Follow(std::stop_token stop, const std::string& service_name, IServiceStatus* receiver) {
  svc::ManagerHandle manager;
  if (const uint32_t code = svc::ManagerHandle::Open(svc::kScManagerConnect, manager); code != 0) {
    plog::Level(plog::error, "windows.OpenSCManager for %s: %s", service_name, winregistry::SystemError(code));
    return;
  }
  svc::ServiceHandle service;
  if (const uint32_t code =
          svc::ServiceHandle::Open(manager, platform::FromUtf8(service_name), svc::kServiceQueryStatus, service);
      code != 0) {
    plog::Level(plog::error, "windows.OpenService for %s: %s", service_name, winregistry::SystemError(code));
    return;
  }
  svc::StatusSubscription subscription;
  const uint32_t code = subscription.Start(
      service, [receiver](uint32_t notification, const svc::ServiceStatus&) { receiver->StatusChange(notification); });
  if (code != 0) {
    plog::Level(plog::error, "windows.NotifyServiceStatusChange for %s: %s", service_name,
                winregistry::SystemError(code));
    return;
  }
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  // The predicate is never true, so the wait ends only when a stop is requested; the subscription
  // is then stopped on this thread before the handles leave scope.
  wake.wait(lock, stop, [] { return false; });
  subscription.Stop();
}

}  // namespace

StopFunc NotifyServiceStatus(const std::string& service_name, IServiceStatus* receiver) {
  // One join only: callers that come while it runs wait for it under the
  // lock (two threads joining the same thread at once never return).
  struct Task {
    std::mutex mutex;
    std::jthread thread;
  };
  auto task = std::make_shared<Task>();
  task->thread = std::jthread([service_name, receiver](std::stop_token stop) { Follow(stop, service_name, receiver); });
  return [task] {
    const std::lock_guard lock(task->mutex);
    // A caller arriving after the first join finds the thread no longer joinable and returns at
    // once.
    if (!task->thread.joinable()) return;
    task->thread.request_stop();
    task->thread.join();
  };
}

}  // namespace windowstools
