#pragma once
// A test fixture with a driver host running on a thread of the test
// process, the driver package installed and, unless asked otherwise, one
// device added through the service's own AddDevice.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "devices/device_test_support.h"
#include "driver_host.h"
#include "logging/log.h"
#include "platform/event.h"

namespace arvix::test {

class HostFixture : public ::testing::Test {
 protected:
  // `free_run`: the devices' clocks run free; `query_remove_wait`: how long a
  // removal waits for a handle.
  explicit HostFixture(bool add_device = true, std::chrono::milliseconds query_remove_wait = std::chrono::seconds(2));
  void SetUp() override;
  void TearDown() override;

  // Adds one more device; returns its instance id (empty on failure).
  std::wstring AddOneDevice();
  // Sets a DWORD of the device's "Device Parameters".
  void SetDeviceParameter(const std::wstring& instance_id, const std::wstring& name, uint32_t value);

  std::wstring instance_id_;  // the first device
  std::wstring link_;         // its control interface

 private:
  const bool add_device_;
  const std::chrono::milliseconds query_remove_wait_;
  std::unique_ptr<ProcessRoot> root_;
  std::unique_ptr<vad::DriverHost> host_;
  platform::Event stop_;
  std::thread thread_;
};

}  // namespace arvix::test
