#pragma once
// The device store: the manager's list of virtual devices, mirrored from
// the instance keys below HKEY_LOCAL_MACHINE\SOFTWARE\NORVEX\<product>.drv\instances
// and followed with a registry watch. Devices are added and removed by
// running the service program ("-a", "-r <device key>"), which alone
// creates and deletes the virtual device and its key; the store writes the
// device's values. Every change that reaches the registry, from this store
// or anybody else, comes back through the watch, which reloads the list and
// calls the update callback.
//
// Threads: every operation may be called from any thread, except that
// LockRegistry, RemoveAllDevices and UnlockRegistry belong to one caller at
// a time (the window thread) and each stop is followed by exactly one
// start. The update callback runs on the watch task, after the list lock is
// released. The service program is run without holding the lock.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tools/errors.h"
#include "vdm/devices/device.h"

namespace webview {
class WebView;
}

namespace devices {

using updateDevicesCB = std::function<void()>;

class DeviceManager {
 public:
  virtual ~DeviceManager() = default;
  virtual std::pair<Device, errors::Error> AddDevice(const Device& device) = 0;
  virtual std::pair<WebDevice, errors::Error> AddWebDevice(const WebDevice& device) = 0;
  virtual std::vector<Device> GetAllDevices() = 0;
  virtual std::vector<WebDevice> GetAllWebDevices() = 0;
  virtual std::pair<Device, errors::Error> GetDevice(const std::string& device_key) = 0;
  virtual std::pair<Device, errors::Error> GetDeviceAt(int index) = 0;
  virtual int GetDevicesCount() = 0;
  virtual void LockRegistry() = 0;
  virtual errors::Error RemoveAllDevices() = 0;
  virtual errors::Error RemoveDevice(const std::string& device_key) = 0;
  virtual void SetWebView(webview::WebView* view) = 0;
  virtual void UnlockRegistry() = 0;
  virtual std::pair<Device, errors::Error> UpdateDevice(const Device& device) = 0;
  virtual std::pair<WebDevice, errors::Error> UpdateWebDevice(const WebDevice& device) = 0;
};

// Where the store finds the service program; empty: ServiceExe().
struct StoreOptions {
  std::filesystem::path service_exe;
};

// Creates the store with an empty list and starts the watch without
// notification: the list fills once the watch task has read the registry,
// and the callback is not called for that first reading.
std::unique_ptr<DeviceManager> NewDriverDeviceManager(const std::string& product, updateDevicesCB updatecb,
                                                      StoreOptions options = {});

}  // namespace devices
