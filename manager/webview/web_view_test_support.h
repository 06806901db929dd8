/*
 * An in-memory DeviceManager for WebView tests. It keeps devices in a vector, counts registry
 * locks and unlocks, can be made to fail AddWebDevice, and records the WebView it is given. Tests
 * set and read its public fields directly around bound calls.
 */
#pragma once
// Test support for the WebView object: a device store in memory that can be
// told to fail and that notes its registry locks. Include from tests only.
#include <string>
#include <vector>

#include "vdm/devices/device_manager.h"

namespace webviewtest {

using webview::WebView;

// A device store in memory that can be told to fail.
class FakeDevices final : public devices::DeviceManager {
 public:
  // What every getter reads and every add writes.
  std::vector<devices::Device> list;
  // When set, AddWebDevice returns it and adds nothing.
  errors::Error add_error;
  int locks = 0;
  int unlocks = 0;
  // Set on every AddWebDevice call from the counters.
  bool locked_during_add = false;
  // Whatever SetWebView was last given.
  WebView* view = nullptr;

  // Appends as given, with no lock check.
  std::pair<devices::Device, errors::Error> AddDevice(const devices::Device& d) override {
    list.push_back(d);
    return {d, {}};
  }
  std::pair<devices::WebDevice, errors::Error> AddWebDevice(const devices::WebDevice& d) override {
    locked_during_add = locks > unlocks;
    if (add_error) return {devices::WebDevice{}, add_error};
    // The conversion's error is not checked. Every added device gets the key "ROOT#NEW".
    auto [device, err] = devices::FromWebDevice(d);
    device.UUID = "ROOT#NEW";
    list.push_back(device);
    return devices::ToWebDevice(device);
  }
  std::vector<devices::Device> GetAllDevices() override { return list; }
  std::vector<devices::WebDevice> GetAllWebDevices() override {
    std::vector<devices::WebDevice> out;
    for (const auto& d : list) out.push_back(devices::ToWebDevice(d).first);
    return out;
  }
  std::pair<devices::Device, errors::Error> GetDevice(const std::string& key) override {
    for (const auto& d : list)
      if (d.UUID == key) return {d, {}};
    return {devices::Device{}, errors::New("device not found: " + key)};
  }
  std::pair<devices::Device, errors::Error> GetDeviceAt(int index) override {
    if (index < 0 || index >= static_cast<int>(list.size())) return {devices::Device{}, errors::New("index out of range")};
    return {list[index], {}};
  }
  int GetDevicesCount() override { return static_cast<int>(list.size()); }
  void LockRegistry() override { ++locks; }
  errors::Error RemoveAllDevices() override {
    list.clear();
    return {};
  }
  errors::Error RemoveDevice(const std::string& key) override {
    std::erase_if(list, [&](const devices::Device& d) { return d.UUID == key; });
    // Erases every match, then always reports "cannot remove <key>", so the rejection path can be
    // tested.
    return errors::New("cannot remove " + key);
  }
  void SetWebView(WebView* v) override { view = v; }
  void UnlockRegistry() override { ++unlocks; }
  std::pair<devices::Device, errors::Error> UpdateDevice(const devices::Device& d) override { return {d, {}}; }
  std::pair<devices::WebDevice, errors::Error> UpdateWebDevice(const devices::WebDevice& d) override {
    // Refuses while LockRegistry calls outnumber UnlockRegistry calls, so an update made under the
    // lock fails.
    if (locks != unlocks) return {d, errors::New("locked")};
    return {d, {}};
  }
};

}  // namespace webviewtest
