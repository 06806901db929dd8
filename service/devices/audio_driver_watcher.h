#pragma once
// CAudioDriver_Watcher: the endpoint notification client that the
// processing manager registers when it starts. It answers every endpoint
// notification with success and does nothing else; being registered keeps
// the system's endpoint enumerator alive for the process, as the processing
// manager expects.
//
// The manager owns the watcher (it is a member, not reference-counted
// away): AddRef and Release keep the count the system's interface calls
// for, but the object ends with its owner, whose destruction unregisters it
// and waits for a notification in progress.
#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/endpoints.h"

namespace norvex {

class CAudioDriver_Watcher : public platform::endpoints::NotificationClient {
 public:
  CAudioDriver_Watcher() = default;
  ~CAudioDriver_Watcher() override;
  CAudioDriver_Watcher(const CAudioDriver_Watcher&) = delete;
  CAudioDriver_Watcher& operator=(const CAudioDriver_Watcher&) = delete;

  // Registers as the endpoint notification client (any earlier registration
  // is ended first). False, with a WARN message, when it cannot.
  bool Register();
  void Unregister();
  bool IsRegistered() const noexcept { return registration_ != nullptr; }

  uint32_t AddRef() noexcept { return ++references_; }
  uint32_t Release() noexcept { return --references_; }

  // The five notifications: accepted, nothing to do.
  void OnDeviceStateChanged(const std::wstring&, uint32_t) override {}
  void OnDeviceAdded(const std::wstring&) override {}
  void OnDeviceRemoved(const std::wstring&) override {}
  void OnDefaultDeviceChanged(platform::endpoints::Flow, const std::wstring&) override {}
  void OnPropertyValueChanged(const std::wstring&, const platform::endpoints::PropertyKey&) override {}

 private:
  std::atomic<uint32_t> references_{1};
  std::unique_ptr<platform::endpoints::NotificationRegistration> registration_;
};

}  // namespace norvex
