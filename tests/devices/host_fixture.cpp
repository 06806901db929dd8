/*
 * A test fixture that runs a vad::DriverHost in this process, on its own thread, inside a fresh
 * ProcessRoot. It installs the driver and can add one device, keeping that device's instance id
 * and control interface link. TearDown undoes SetUp in reverse order.
 */
#include "devices/host_fixture.h"

#include "devices/device_installation.h"
#include "platform/device_interface.h"
#include "platform/pnp_store.h"
#include "platform/registry.h"

namespace arvix::test {

HostFixture::HostFixture(bool add_device, std::chrono::milliseconds query_remove_wait)
    : add_device_(add_device), query_remove_wait_(query_remove_wait) {}

void HostFixture::SetUp() {
  // The root comes first because the host, the install and the device calls all use the
  // environment it sets.
  root_ = std::make_unique<ProcessRoot>();
  vad::DriverHost::Options options;
  options.free_run = true;
  options.query_remove_wait = query_remove_wait_;
  host_ = std::make_unique<vad::DriverHost>(options);
  std::string error;
  ASSERT_EQ(host_->Start(&error), 0u) << error;
  thread_ = std::thread([this] { host_->Run(&stop_); });
  // Starts as true so that EXPECT_FALSE proves InstallDriver cleared it.
  bool restart = true;
  ASSERT_TRUE(norvex::InstallDriver(&restart));
  EXPECT_FALSE(restart);
  if (add_device_) {
    instance_id_ = AddOneDevice();
    ASSERT_FALSE(instance_id_.empty());
    link_ = platform::InterfaceSymbolicLink(instance_id_, platform::kControlInterfaceClass);
  }
}

void HostFixture::TearDown() {
  // The stop is signalled before the join so that Run returns. The host is destroyed before the
  // root so that it never outlives its root.
  stop_.Set();
  if (thread_.joinable()) thread_.join();
  host_.reset();
  root_.reset();
}

std::wstring HostFixture::AddOneDevice() {
  bool restart = true;
  const std::wstring id = norvex::AddDevice(norvex::kDriverInfFile, norvex::kDriverHardwareId, &restart);
  EXPECT_FALSE(restart);
  return id;
}

void HostFixture::SetDeviceParameter(const std::wstring& instance_id, const std::wstring& name, uint32_t value) {
  platform::registry::Key key;
  // Opens or creates the kDeviceParametersKey subkey under kEnumRootKey\<instance_id>.
  ASSERT_EQ(platform::registry::Key::Create(platform::registry::Hive::kLocalMachine,
                                            std::wstring(platform::pnp::kEnumRootKey) + L"\\" + instance_id + L"\\" +
                                                std::wstring(platform::pnp::kDeviceParametersKey),
                                            platform::registry::kKeyAllAccess, key),
            0u);
  ASSERT_EQ(key.SetDword(name, value), 0u);
}

}  // namespace arvix::test
