#pragma once
// CInstanceWatcher: the service's list of the present virtual devices,
// kept from the control interfaces present at Start and their arrival and
// removal notifications.
//
// A derived class (the processing manager's CWatcher) implements the three
// handlers. OnArrival is called once per path until its removal; a removal
// calls OnRemoval and then OnRemoved. Arrivals and removals from
// notifications run on the notification thread outside the watcher's mutex;
// Stop runs its handlers on the caller's thread while holding the mutex, so
// no handler may call back into the watcher.
//
// The owner must call Stop before the derived part is destroyed: the
// handlers are virtual, and notifications must end before the object that
// answers them goes away. The base destructor only ends the registration
// and forgets what is left without calling any handler.
#include <mutex>
#include <string>
#include <vector>
#include <memory>

#include "platform/device_interface.h"
#include "platform/guid.h"

namespace norvex {

class CInstanceWatcher {
 public:
  explicit CInstanceWatcher(const platform::Guid& interface_class);
  virtual ~CInstanceWatcher();
  CInstanceWatcher(const CInstanceWatcher&) = delete;
  CInstanceWatcher& operator=(const CInstanceWatcher&) = delete;

  // Registers for notifications, then reports every present interface
  // through OnArrival. False (with an ERROR message) when either failed.
  bool Start();
  // Ends the registration, then reports every listed path as gone: OnRemoval
  // for all, first to last, then OnRemoved for each, last first.
  void Stop();
  // Appends a path not listed yet (same characters, case matters) and
  // reports its arrival; does nothing for a listed path.
  void Add(const std::wstring& path);

  // The listed paths in order of arrival (a copy, for diagnostics and tests).
  std::vector<std::wstring> Paths() const;

 protected:
  virtual void OnArrival(const std::wstring& path) = 0;
  virtual void OnRemoval(const std::wstring& path) = 0;
  virtual void OnRemoved(const std::wstring& path) = 0;

  // The interface notification callback (notification thread): an arrival
  // is an Add; a removal of a listed path erases it and calls OnRemoval and
  // OnRemoved outside the mutex; a removal of an unlisted path does nothing.
  void OnNotification(platform::InterfaceAction action, const std::wstring& path);

 private:
  const platform::Guid interface_class_;
  std::unique_ptr<platform::InterfaceNotification> registration_;
  mutable std::mutex mutex_;
  std::vector<std::wstring> paths_;
};

}  // namespace norvex
