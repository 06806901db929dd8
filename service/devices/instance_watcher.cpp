/*
 * Keeps a mutex-guarded list of the present interface paths of one class, fed by a listing at
 * Start and by arrival and removal notifications, and turns each change to the list into calls of
 * the derived class's handlers.
 */
#include "devices/instance_watcher.h"

#include <algorithm>

#include "config/text.h"
#include "logging/log.h"
#include "platform/error_codes.h"

namespace norvex {

CInstanceWatcher::CInstanceWatcher(const platform::Guid& interface_class) : interface_class_(interface_class) {}

CInstanceWatcher::~CInstanceWatcher() {
  // The derived handlers are gone by now: end the notifications and drop
  // the list silently (a correct owner has called Stop already).
  registration_.reset();
  std::lock_guard lock(mutex_);
  paths_.clear();
}

// Registering before listing means an interface arriving in between is not missed; a path reported
// by both sources is listed once because Add ignores duplicates.
bool CInstanceWatcher::Start() {
  const uint32_t registered = platform::InterfaceNotification::Register(
      interface_class_,
      [this](platform::InterfaceAction action, const std::wstring& path) { OnNotification(action, path); },
      &registration_);
  if (registered != platform::kErrorSuccess) {
    NLOG(LogSeverity::kError) << L"CM_Register_Notification failed, error " << registered;
    return false;
  }
  std::vector<std::wstring> present;
  if (const uint32_t listed = platform::ListPresentInterfaces(interface_class_, &present);
      listed != platform::kErrorSuccess) {
    NLOG(LogSeverity::kError) << L"CM_Get_Device_Interface_List failed: " << GetErrorText(listed);
    // Stop ends the registration and reports the removal of any path a notification has already
    // added.
    Stop();
    return false;
  }
  for (const auto& path : present) Add(path);
  return true;
}

void CInstanceWatcher::Stop() {
  registration_.reset();
  std::lock_guard lock(mutex_);
  // Every path first gets OnRemoval; the OnRemoved calls then empty the list from the back.
  for (const auto& path : paths_) OnRemoval(path);
  while (!paths_.empty()) {
    const std::wstring last = paths_.back();
    OnRemoved(last);
    paths_.pop_back();
  }
}

void CInstanceWatcher::Add(const std::wstring& path) {
  {
    std::lock_guard lock(mutex_);
    if (std::find(paths_.begin(), paths_.end(), path) != paths_.end()) return;
    paths_.push_back(path);
  }
  OnArrival(path);
}

std::vector<std::wstring> CInstanceWatcher::Paths() const {
  std::lock_guard lock(mutex_);
  return paths_;
}

void CInstanceWatcher::OnNotification(platform::InterfaceAction action, const std::wstring& path) {
  if (action == platform::InterfaceAction::kArrival) {
    Add(path);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    const auto it = std::find(paths_.begin(), paths_.end(), path);
    if (it == paths_.end()) return;
    // The path is erased under the lock before the handlers run, so a repeated removal of it finds
    // nothing and calls no handler.
    paths_.erase(it);
  }
  OnRemoval(path);
  OnRemoved(path);
}

}  // namespace norvex
