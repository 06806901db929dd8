#pragma once
// The device store behind DeviceManager (see device_manager.h for the
// contract). Module-private; created by NewDriverDeviceManager.
//
// Lock: `mx` guards `devices`; the reload and UpdateDevice hold it for
// writing for their whole duration, registry reads and writes included;
// the read operations hold it for reading. The callback and the service
// program run without it.
#include <list>
#include <shared_mutex>

#include "vdm/devices/device_driver.h"
#include "vdm/devices/device_manager.h"
#include "vdm/devices/service_program.h"
#include "vdm/regwatch/registry_watch.h"

namespace devices {

class driverDeviceManager final : public DeviceManager {
 public:
  driverDeviceManager(std::string product, updateDevicesCB updatecb, StoreOptions options);
  ~driverDeviceManager() override;

  std::pair<Device, errors::Error> AddDevice(const Device& device) override;
  std::pair<WebDevice, errors::Error> AddWebDevice(const WebDevice& device) override;
  std::vector<Device> GetAllDevices() override;
  std::vector<WebDevice> GetAllWebDevices() override;
  std::pair<Device, errors::Error> GetDevice(const std::string& device_key) override;
  std::pair<Device, errors::Error> GetDeviceAt(int index) override;
  int GetDevicesCount() override;
  void LockRegistry() override;
  errors::Error RemoveAllDevices() override;
  errors::Error RemoveDevice(const std::string& device_key) override;
  void SetWebView(webview::WebView* view) override;
  void UnlockRegistry() override;
  std::pair<Device, errors::Error> UpdateDevice(const Device& device) override;
  std::pair<WebDevice, errors::Error> UpdateWebDevice(const WebDevice& device) override;

  void StartWatchRegistry(bool notify);
  void StopWatchRegistry();
  // Re-reads the instance keys below `key` (the instances key).
  void UpdateFromregistry(const platform::registry::Key& key, bool notify);

 private:
  regwatch::Hooks WatchHooks();
  std::string InstancesPath() const;
  ServiceRun RunService(const std::vector<std::string>& args) const;

  std::shared_mutex mx;
  // In the order in which the keys were first seen; entries never move, so
  // each keeps its key handle.
  std::list<deviceDriver> devices;
  std::string product;
  webview::WebView* webview = nullptr;
  updateDevicesCB updatecb;
  std::filesystem::path service_exe;
  regwatch::RegistryWatch wg;
};

}  // namespace devices
