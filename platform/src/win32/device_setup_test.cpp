// Installing driver packages through the system's SetupAPI (what runs
// without a package is tested on both systems, device_setup_common_test.cpp).
// Installing needs the system's driver store and a signed package; where the
// system has neither (Wine), those tests skip with the reason.
#include "platform/device_setup.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/error_codes.h"
#include "platform/text.h"
#include "../posix/device_setup_test_fixture.h"
#include "registry_test_redirect.h"

namespace platform::setup {
namespace {

namespace fs = std::filesystem;

constexpr Guid kMediaClass{0x4d36e96c, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

using DeviceSetupTest = testing::DeviceSetupFixture;

// Registers a new node with `hardware_id` in `set`; its index.
size_t RegisteredNode(DeviceInfoSet& set, const std::wstring& hardware_id) {
  size_t index = 0;
  EXPECT_EQ(set.CreateDeviceInfo(L"MEDIA", kMediaClass, &index), 0u);
  EXPECT_EQ(set.SetHardwareIds(index, {hardware_id}), 0u);
  EXPECT_EQ(set.RegisterDevice(index), 0u);
  return index;
}

TEST_F(DeviceSetupTest, APackageUpdatedOntoItsDevicesInstallsOnLaterOnes) {
  const fs::path inf = WriteMediaInf();
  DeviceInfoSet set;
  ASSERT_EQ(DeviceInfoSet::Create(kMediaClass, &set), 0u);
  const size_t first = RegisteredNode(set, HardwareId());
  bool reboot = true;
  const uint32_t updated = UpdateDriverForDevices(HardwareId(), inf, &reboot);
  if (updated != 0 && !registry::testing::RunningUnderWine()) {
    set.RemoveDevice(first, &reboot);
    GTEST_SKIP() << "the system does not install this unsigned package here: error " << updated;
  }
  EXPECT_EQ(updated, 0u);
  EXPECT_FALSE(reboot);
  // A node added afterwards gets the installed package.
  const size_t second = RegisteredNode(set, HardwareId());
  reboot = true;
  EXPECT_EQ(set.InstallDevice(second, &reboot), 0u);
  EXPECT_FALSE(reboot);
  for (const size_t index : {first, second}) {
    EXPECT_EQ(set.RemoveDevice(index, &reboot), 0u);
    EXPECT_EQ(set.CheckDeviceId(index), kErrorNoSuchDevinst);
  }
}

TEST_F(DeviceSetupTest, DriverPackagesInstallWhereTheSystemHasADriverStore) {
  if (registry::testing::RunningUnderWine()) {
    GTEST_SKIP() << "Wine's DiInstallDriver reports success without installing anything, and its "
                    "UpdateDriverForPlugAndPlayDevices reports success when no device has the hardware id";
  }
  const fs::path inf = WriteMediaInf();
  bool reboot = true;
  if (InstallDriverPackage(inf, &reboot) != 0) {
    GTEST_SKIP() << "the system does not install this unsigned package here: " << LastInfError();
  }
  EXPECT_EQ(UpdateDriverForDevices(L"Root\\NoSuchArvixHardware", inf, &reboot), kErrorNoSuchDevinst);
}

}  // namespace
}  // namespace platform::setup
