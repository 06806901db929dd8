// Device setup through the system's SetupAPI: what runs without a driver
// (the INF's class, device nodes created, registered, found and removed in
// the machine's registry). Installing a driver package needs the system's
// driver store and a signed package; where the system has neither (Wine),
// that test skips with the reason.
#include "platform/device_setup.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/error_codes.h"
#include "platform/text.h"
#include "registry_test_redirect.h"

namespace platform::setup {
namespace {

namespace fs = std::filesystem;

constexpr Guid kMediaClass{0x4d36e96c, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

class DeviceSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("arvix-setup-" + std::to_string(::GetCurrentProcessId()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // A hardware id of this test process alone, so that packages other runs
  // left installed do not fit it.
  static std::wstring HardwareId() { return L"Root\\ArvixTest" + std::to_wstring(::GetCurrentProcessId()); }
  fs::path WriteInf(const std::string& name, const std::string& version) {
    const fs::path inf = dir_ / name;
    std::ofstream(inf) << version << "\r\n[Manufacturer]\r\nM=Models,NTamd64\r\n[Models.NTamd64]\r\n"
                       << "\"Virtual Audio Arvix\"=Install, " << ToUtf8(HardwareId()) << "\r\n[Install]\r\n";
    return inf;
  }
  fs::path WriteMediaInf() {
    return WriteInf("arvixtest.inf",
                    "[Version]\r\nSignature=\"$WINDOWS NT$\"\r\nClass=MEDIA\r\n"
                    "ClassGuid={4d36e96c-e325-11ce-bfc1-08002be10318}\r\nDriverVer=06/01/2024,1.0.0.13");
  }
  fs::path dir_;
};

TEST_F(DeviceSetupTest, ReadsTheClassOfAnInf) {
  const fs::path good = WriteMediaInf();
  Guid guid{};
  std::wstring name;
  ASSERT_EQ(GetInfClass(good, &guid, &name), 0u) << LastInfError();
  EXPECT_EQ(guid, kMediaClass);
  EXPECT_EQ(name, L"MEDIA");
  EXPECT_EQ(LastInfError(), "");

  // A file that is missing, or no INF, names no class; the reason names
  // the file.
  const fs::path bad[] = {dir_ / "missing.inf", WriteInf("no-version.inf", "[Strings]\r\nA=\"b\"")};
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

TEST_F(DeviceSetupTest, CreatesRegistersAndRemovesARootDeviceNode) {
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

TEST_F(DeviceSetupTest, AnUnregisteredNodeGoesWithItsSet) {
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

TEST_F(DeviceSetupTest, AnInterfaceClassWithoutDevicesGivesAnEmptySet) {
  const Guid unused{0x1f0c3e22, 0x5b7a, 0x4a61, {0x9a, 0x11, 0x2d, 0x4e, 0x90, 0x37, 0x68, 0x5c}};
  for (const bool present : {true, false}) {
    DeviceInfoSet set;
    ASSERT_EQ(DeviceInfoSet::FromInterfaceClass(unused, L"", present, &set), 0u);
    EXPECT_EQ(set.Size(), 0u);
    EXPECT_EQ(set.Enum(0), kErrorNoMoreItems);
  }
}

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
