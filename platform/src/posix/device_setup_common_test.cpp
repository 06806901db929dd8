// Device setup on both systems: what runs without a driver package (the
// INF's class, device nodes created, registered, found and removed, interface
// sets), through SetupAPI on Windows and the stand-in's device store on
// Linux.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "device_setup_test_fixture.h"
#include "platform/device_setup.h"
#include "platform/error_codes.h"
#include "platform/text.h"

namespace platform::setup {
namespace {

namespace fs = std::filesystem;

constexpr Guid kMediaClass{0x4d36e96c, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

using DeviceSetupCommonTest = testing::DeviceSetupFixture;

TEST_F(DeviceSetupCommonTest, ReadsTheClassOfAnInf) {
  const fs::path good = WriteMediaInf();
  Guid guid{};
  std::wstring name;
  ASSERT_EQ(GetInfClass(good, &guid, &name), 0u) << LastInfError();
  EXPECT_EQ(guid, kMediaClass);
  EXPECT_EQ(name, L"MEDIA");
  EXPECT_EQ(LastInfError(), "");

  // A file that is missing, or no INF, names no class; the reason names
  // the file.
  const fs::path bad[] = {folder_ / "missing.inf", WriteInf("no-version.inf", "[Strings]\r\nA=\"b\"")};
  for (const auto& inf : bad) {
    EXPECT_NE(GetInfClass(inf, &guid, &name), 0u) << inf.string();
    EXPECT_NE(LastInfError().find(inf.filename().string()), std::string::npos) << LastInfError();
  }
}

// The instance id of element `index`.
std::wstring IdOf(const DeviceInfoSet& set, size_t index) {
  std::wstring id;
  EXPECT_EQ(set.GetInstanceId(index, &id), 0u);
  return id;
}

TEST_F(DeviceSetupCommonTest, CreatesRegistersAndRemovesARootDeviceNode) {
  DeviceInfoSet set;
  ASSERT_EQ(DeviceInfoSet::Create(kMediaClass, &set), 0u);
  size_t index = 99;
  ASSERT_EQ(set.CreateDeviceInfo(L"MEDIA", kMediaClass, &index), 0u);
  EXPECT_EQ(index, 0u);
  const std::wstring id = IdOf(set, 0);
  EXPECT_TRUE(FoldCase(id).starts_with(L"root\\media\\")) << ToUtf8(id);
  EXPECT_EQ(set.Enum(0), 0u);
  EXPECT_EQ(set.Enum(1), kErrorNoMoreItems);
  std::wstring small;
  EXPECT_EQ(set.GetInstanceId(0, &small, id.size()), kErrorInsufficientBuffer);

  ASSERT_EQ(set.SetHardwareIds(0, {HardwareId() + L"Unpackaged"}), 0u);
  ASSERT_EQ(set.RegisterDevice(0), 0u);
  EXPECT_EQ(set.CheckDeviceId(0), 0u);
  // No installed package names the node's hardware id.
  bool reboot = true;
  EXPECT_EQ(set.InstallDevice(0, &reboot), kErrorNoDriverSelected);
  EXPECT_FALSE(reboot);
  std::vector<std::wstring> children{L"stale"};
  bool string_list = true;
  EXPECT_EQ(set.GetChildren(0, &children, &string_list), kErrorNotFound);
  EXPECT_TRUE(children.empty());

  // A second node of the class gets the next free number.
  ASSERT_EQ(set.CreateDeviceInfo(L"MEDIA", kMediaClass, &index), 0u);
  EXPECT_EQ(index, 1u);
  EXPECT_NE(FoldCase(IdOf(set, 1)), FoldCase(id));

  bool restart = true;
  ASSERT_EQ(set.RemoveDevice(0, &restart), 0u);
  EXPECT_FALSE(restart);
  EXPECT_EQ(set.CheckDeviceId(0), kErrorNoSuchDevinst);
  // Removing it again finds nothing; registering the second node twice
  // registers it once.
  EXPECT_EQ(set.RemoveDevice(0, &restart), kErrorNoSuchDevinst);
  EXPECT_FALSE(restart);
  ASSERT_EQ(set.RegisterDevice(1), 0u);
  EXPECT_EQ(set.RegisterDevice(1), 0u);
  EXPECT_EQ(set.CheckDeviceId(1), 0u);
  EXPECT_EQ(set.RemoveDevice(1, &restart), 0u);
  EXPECT_EQ(set.RemoveDevice(1, &restart), kErrorNoSuchDevinst);
  const struct {
    size_t index;
  } outside[] = {{2}, {100}};
  for (const auto& o : outside) {
    EXPECT_EQ(set.SetHardwareIds(o.index, {L"x"}), kErrorInvalidParameter);
    EXPECT_EQ(set.RegisterDevice(o.index), kErrorInvalidParameter);
    EXPECT_EQ(set.RemoveDevice(o.index, &restart), kErrorInvalidParameter);
    EXPECT_EQ(set.CheckDeviceId(o.index), kErrorInvalidParameter);
  }
}

TEST_F(DeviceSetupCommonTest, AnUnregisteredNodeGoesWithItsSet) {
  std::wstring first;
  {
    DeviceInfoSet set;
    ASSERT_EQ(DeviceInfoSet::Create(kMediaClass, &set), 0u);
    size_t index = 0;
    ASSERT_EQ(set.CreateDeviceInfo(L"MEDIA", kMediaClass, &index), 0u);
    first = IdOf(set, index);
  }
  // The number is free again.
  DeviceInfoSet set;
  ASSERT_EQ(DeviceInfoSet::Create(kMediaClass, &set), 0u);
  size_t index = 0;
  ASSERT_EQ(set.CreateDeviceInfo(L"MEDIA", kMediaClass, &index), 0u);
  EXPECT_EQ(FoldCase(IdOf(set, index)), FoldCase(first));
}

TEST_F(DeviceSetupCommonTest, AnInterfaceClassWithoutDevicesGivesAnEmptySet) {
  const Guid unused{0x1f0c3e22, 0x5b7a, 0x4a61, {0x9a, 0x11, 0x2d, 0x4e, 0x90, 0x37, 0x68, 0x5c}};
  for (const bool present : {true, false}) {
    DeviceInfoSet set;
    ASSERT_EQ(DeviceInfoSet::FromInterfaceClass(unused, L"", present, &set), 0u);
    EXPECT_EQ(set.Size(), 0u);
    EXPECT_EQ(set.Enum(0), kErrorNoMoreItems);
  }
}

}  // namespace
}  // namespace platform::setup
