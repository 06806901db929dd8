#pragma once
// Following a service's status through the service control manager.
#include <cstdint>
#include <functional>
#include <string>

namespace windowstools {

// Receives the service's status-change notifications: the notification
// value of the state entered (8 running, 1 stopped, 2 start pending, 4 stop
// pending, ...; 0x100 when the service was deleted). Called on the
// subscription's own thread, one call at a time.
class IServiceStatus {
 public:
  virtual ~IServiceStatus() = default;
  virtual void StatusChange(std::uintptr_t status) = 0;
};

// Stops the following and waits for its task to end. Any thread but the
// receiver's, also several at once: each returns once the task has ended;
// later calls do nothing.
using StopFunc = std::function<void()>;

// Starts a task that opens the service control manager (connect right) and
// the service `service_name` (query-status right), subscribes to its status
// changes and hands each to `receiver` until the returned function is
// called. The first notification reports the state at the time of
// subscribing. When the manager or the service cannot be opened the task
// logs "windows.OpenSCManager for %s: %s" or "windows.OpenService for %s:
// %s" at severity 2 and ends; the receiver then hears nothing. `receiver`
// must outlive the stop function's call.
StopFunc NotifyServiceStatus(const std::string& service_name, IServiceStatus* receiver);

}  // namespace windowstools
