// The setup calls that need no running driver: packages in the driver
// store, device information sets and device nodes, endpoints and their
// property stores.
#include "platform/device_setup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/device_interface.h"
#include "platform/endpoints.h"
#include "platform/error_codes.h"
#include "platform/paths.h"
#include "platform/pnp_store.h"
#include "registry_test_support.h"

namespace platform::setup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr Guid kMediaClass{0x4d36e96c, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

// SetUp adds a package folder under the base fixture's dir_ and puts an executable driver-host
// script in it. WriteInf always rewrites the same INF file, so successive installs in one test see
// new versions of one package.
class DeviceSetupTest : public registry::testing::RegistryTest {
 protected:
  void SetUp() override {
    // The base SetUp must run first because dir_ comes from it.
    RegistryTest::SetUp();
    package_dir_ = dir_ / "package";
    fs::create_directories(package_dir_);
    // The driver program only has to exist and be executable here.
    std::ofstream(package_dir_ / "driver-host") << "#!/bin/sh\nexit 0\n";
    fs::permissions(package_dir_ / "driver-host", fs::perms::owner_all);
  }
  // The host defaults to the script made in SetUp. Naming anything else writes a DriverHost entry
  // that points at no file.
  fs::path WriteInf(const std::string& driver_ver, const std::string& host = "driver-host") {
    const fs::path inf = package_dir_ / "VirtualAudioArvix.inf";
    // The single model names hardware id Root\VirtualAudioArvix, the id the lookups below use in
    // different letter cases.
    std::ofstream(inf) << "[Version]\nClass=MEDIA\nClassGuid={4d36e96c-e325-11ce-bfc1-08002be10318}\n"
                       << "DriverVer=" << driver_ver << "\n[Manufacturer]\nM=Models\n[Models]\n"
                       << "\"Virtual Audio Arvix\"=Install, Root\\VirtualAudioArvix\n[Install]\nDriverHost="
                       << host << "\n";
    return inf;
  }
  fs::path package_dir_;
};

TEST_F(DeviceSetupTest, InstallsOnlyNewerPackages) {
  bool reboot = true;
  // A first install of build 13 succeeds and asks for no reboot.
  ASSERT_EQ(InstallDriverPackage(WriteInf("06/01/2024,1.0.0.13"), &reboot), 0u);
  EXPECT_FALSE(reboot);
  pnp::DriverPackage package;
  // The lookup uses a lowercase id and still finds the package, so hardware ids match without
  // regard to case.
  ASSERT_EQ(pnp::FindDriverPackage(L"root\\virtualaudioarvix", &package), 0u);
  EXPECT_EQ(package.driver_ver, L"06/01/2024,1.0.0.13");
  // The host program is resolved in the INF's folder, while the recorded INF is a file under
  // SystemRoot()/DriverStore, not the one in package_dir_.
  EXPECT_EQ(fs::path(package.host_program), package_dir_ / "driver-host");
  EXPECT_TRUE(fs::exists(fs::path(package.inf_path)));
  EXPECT_TRUE(fs::path(package.inf_path).string().starts_with((SystemRoot() / "DriverStore").string()));

  const struct {
    const char* version;
    uint32_t result;
  } cases[] = {
      {"06/01/2024,1.0.0.13", kErrorNoMoreItems},  // same
      {"05/31/2024,9.0.0.0", kErrorNoMoreItems},   // older date, higher version
      {"06/01/2024,1.0.0.9", kErrorNoMoreItems},   // same date, lower version
      {"06/01/2024,1.0.0.14", kErrorSuccess},      // same date, higher version
      {"06/01/2024,1.0.0.14", kErrorNoMoreItems},  // now installed
      {"not a version", kErrorInvalidData},
  };
  for (const auto& c : cases) EXPECT_EQ(InstallDriverPackage(WriteInf(c.version), &reboot), c.result) << c.version;
  // Only the build 14 package stays recorded for the hardware id.
  ASSERT_EQ(pnp::FindDriverPackage(L"Root\\VirtualAudioArvix", &package), 0u);
  EXPECT_EQ(package.driver_ver, L"06/01/2024,1.0.0.14");
}

TEST_F(DeviceSetupTest, APackageWithoutItsDriverProgramIsNotInstalled) {
  bool reboot = false;
  // A DriverHost naming no file fails with kErrorFileNotFound, the error text names that program,
  // and nothing is recorded.
  EXPECT_EQ(InstallDriverPackage(WriteInf("06/01/2024,1.0", "no-such-program"), &reboot), kErrorFileNotFound);
  EXPECT_NE(LastInfError().find("no-such-program"), std::string::npos);
  pnp::DriverPackage package;
  EXPECT_EQ(pnp::FindDriverPackage(L"Root\\VirtualAudioArvix", &package), kErrorNotFound);
}

TEST_F(DeviceSetupTest, RestartsCanBeRequiredByTheEnvironment) {
  bool reboot = false;
  ::setenv("ARVIX_VAD_REQUIRE_RESTART", "1", 1);
  // The variable is set only around this install, and it alone makes reboot true.
  EXPECT_EQ(InstallDriverPackage(WriteInf("06/01/2024,1.0"), &reboot), 0u);
  ::unsetenv("ARVIX_VAD_REQUIRE_RESTART");
  EXPECT_TRUE(reboot);
  // A later date lets this install succeed, and without the variable reboot is set back to false.
  EXPECT_EQ(InstallDriverPackage(WriteInf("06/02/2024,1.0"), &reboot), 0u);
  EXPECT_FALSE(reboot);
}

TEST_F(DeviceSetupTest, UpdatingWithoutDevicesReportsNoSuchDevice) {
  bool reboot = false;
  // No node carries the hardware id, so the update has no device to apply to.
  EXPECT_EQ(UpdateDriverForDevices(L"Root\\VirtualAudioArvix", WriteInf("06/01/2024,1.0"), &reboot),
            kErrorNoSuchDevinst);
}

TEST_F(DeviceSetupTest, GeneratesInstanceIdsAndDropsUnregisteredNodes) {
  DeviceInfoSet set;
  ASSERT_EQ(DeviceInfoSet::Create(kMediaClass, &set), 0u);
  // Both indices start at 9, so the checks show that CreateDeviceInfo writes them.
  size_t first = 9, second = 9;
  ASSERT_EQ(set.CreateDeviceInfo(L"media", kMediaClass, &first), 0u);
  ASSERT_EQ(set.CreateDeviceInfo(L"media", kMediaClass, &second), 0u);
  std::wstring id;
  ASSERT_EQ(set.GetInstanceId(first, &id), 0u);
  EXPECT_EQ(id, L"ROOT\\MEDIA\\0000");
  ASSERT_EQ(set.GetInstanceId(second, &id), 0u);
  EXPECT_EQ(id, L"ROOT\\MEDIA\\0001");
  EXPECT_EQ(set.GetInstanceId(second, &id, 15), kErrorInsufficientBuffer);  // 15 characters + terminator
  // Only indices 0 and 1 exist.
  EXPECT_EQ(set.Enum(2), kErrorNoMoreItems);
  ASSERT_EQ(set.SetHardwareIds(first, {L"Root\\VirtualAudioArvix"}), 0u);
  ASSERT_EQ(set.RegisterDevice(first), 0u);
  // No package fits yet: the registered node stays, without driver.
  bool reboot = false;
  EXPECT_EQ(set.InstallDevice(first, &reboot), kErrorNoDriverSelected);
  // Assigning an empty set destroys the old one. Node 0001 was never registered and goes with it,
  // while the registered 0000 stays in the store.
  set = DeviceInfoSet();

  std::vector<pnp::DeviceNode> nodes;
  ASSERT_EQ(pnp::ListDeviceNodes(&nodes), 0u);
  // The store holds exactly the registered node, in state kRegistered and with its hardware id
  // kept.
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].instance_id, L"ROOT\\MEDIA\\0000");
  EXPECT_EQ(nodes[0].state, pnp::NodeState::kRegistered);
  EXPECT_EQ(nodes[0].hardware_ids, std::vector<std::wstring>{L"Root\\VirtualAudioArvix"});

  // The next id is the first free one.
  ASSERT_EQ(DeviceInfoSet::Create(kMediaClass, &set), 0u);
  ASSERT_EQ(set.CreateDeviceInfo(L"MEDIA", kMediaClass, &first), 0u);
  ASSERT_EQ(set.GetInstanceId(first, &id), 0u);
  // 0000 is still taken, and 0001 was freed when the old set went away.
  EXPECT_EQ(id, L"ROOT\\MEDIA\\0001");

  // Registering twice registers once; a node removed is not there to
  // remove again.
  ASSERT_EQ(set.RegisterDevice(first), 0u);
  // A second registration succeeds without adding a second node.
  EXPECT_EQ(set.RegisterDevice(first), 0u);
  bool restart = true;
  EXPECT_EQ(set.RemoveDevice(first, &restart), 0u);
  // Removal asks for no restart, and the node is gone from the store afterwards.
  EXPECT_FALSE(restart);
  EXPECT_EQ(set.CheckDeviceId(first), kErrorNoSuchDevinst);
  EXPECT_EQ(set.RemoveDevice(first, &restart), kErrorNoSuchDevinst);
}

TEST_F(DeviceSetupTest, InterfaceSetsHoldOnlyStartedDevicesOfTheDriversClass) {
  DeviceInfoSet set;
  ASSERT_EQ(DeviceInfoSet::Create(kMediaClass, &set), 0u);
  size_t index = 0;
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(set.CreateDeviceInfo(L"MEDIA", kMediaClass, &index), 0u);
    ASSERT_EQ(set.RegisterDevice(index), 0u);
  }
  // Only 0001 is marked started in the store; 0000 stays registered.
  ASSERT_EQ(pnp::SetNodeState(L"ROOT\\MEDIA\\0001", pnp::NodeState::kStarted), 0u);
  DeviceInfoSet found;
  // With an empty instance filter, the control interface class finds only the started node.
  ASSERT_EQ(DeviceInfoSet::FromInterfaceClass(kControlInterfaceClass, L"", false, &found), 0u);
  ASSERT_EQ(found.Size(), 1u);
  std::wstring id;
  ASSERT_EQ(found.GetInstanceId(0, &id), 0u);
  EXPECT_EQ(id, L"ROOT\\MEDIA\\0001");
  // The instance filter matches regardless of letter case.
  ASSERT_EQ(DeviceInfoSet::FromInterfaceClass(kControlInterfaceClass, L"root\\media\\0001", false, &found), 0u);
  EXPECT_EQ(found.Size(), 1u);
  // A registered but not started node publishes no interface.
  ASSERT_EQ(DeviceInfoSet::FromInterfaceClass(kControlInterfaceClass, L"ROOT\\MEDIA\\0000", false, &found), 0u);
  EXPECT_EQ(found.Size(), 0u);
  // The setup class is not an interface class, so it finds no devices.
  ASSERT_EQ(DeviceInfoSet::FromInterfaceClass(kMediaClass, L"", false, &found), 0u);
  EXPECT_EQ(found.Size(), 0u);
  // Present means published by a running driver: nothing runs here.
  ASSERT_EQ(DeviceInfoSet::FromInterfaceClass(kControlInterfaceClass, L"", true, &found), kErrorFileNotFound);
}

// Collects one line of text per notification under a mutex, because the callbacks arrive on the
// registration's own thread.
class EndpointEvents : public endpoints::NotificationClient {
 public:
  void OnDeviceAdded(const std::wstring& id) override { Add(L"added " + id); }
  void OnDeviceRemoved(const std::wstring& id) override { Add(L"removed " + id); }
  // Any property change is recorded as a rename, since the test changes only the friendly name.
  void OnPropertyValueChanged(const std::wstring& id, const endpoints::PropertyKey&) override {
    Add(L"renamed " + id);
  }
  // Polls every 5 ms for up to 3 s and returns false if the text never appears. The lock is
  // released before each sleep so the callbacks are not held up.
  bool WaitFor(const std::wstring& what) {
    const auto end = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < end) {
      {
        std::lock_guard lock(mutex_);
        if (std::find(seen_.begin(), seen_.end(), what) != seen_.end()) return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

 private:
  void Add(std::wstring text) {
    std::lock_guard lock(mutex_);
    seen_.push_back(std::move(text));
  }
  std::mutex mutex_;
  std::vector<std::wstring> seen_;
};

TEST_F(DeviceSetupTest, EndpointsCarryPropertyStoresAndAnnounceChanges) {
  EndpointEvents events;
  std::unique_ptr<endpoints::NotificationRegistration> registration;
  // Registering before creating endpoints makes the endpoints new against the snapshot taken when
  // the registration starts.
  ASSERT_EQ(endpoints::NotificationRegistration::Register(&events, &registration), 0u);

  DeviceInfoSet set;
  ASSERT_EQ(DeviceInfoSet::Create(kMediaClass, &set), 0u);
  size_t index = 0;
  ASSERT_EQ(set.CreateDeviceInfo(L"MEDIA", kMediaClass, &index), 0u);
  ASSERT_EQ(set.RegisterDevice(index), 0u);
  pnp::DeviceNode node;
  ASSERT_EQ(pnp::ReadDeviceNode(L"ROOT\\MEDIA\\0000", &node), 0u);
  // The description becomes the default friendly name, read below as "Speakers (Desk)".
  node.description = L"Desk";
  std::vector<pnp::DeviceEndpoint> created;
  // One device gives two endpoints: render first, then capture, each id starting with its flow
  // prefix.
  ASSERT_EQ(pnp::CreateDeviceEndpoints(node, &created), 0u);
  ASSERT_EQ(created.size(), 2u);
  EXPECT_TRUE(created[0].render);
  EXPECT_TRUE(created[0].id.starts_with(L"{0.0.0.00000000}.{"));
  EXPECT_TRUE(created[1].id.starts_with(L"{0.0.1.00000000}.{"));
  // The added notification arrives on another thread, so the test waits for it instead of checking
  // at once.
  EXPECT_TRUE(events.WaitFor(L"added " + created[0].id));

  std::vector<endpoints::Endpoint> active;
  // kAll returns both endpoints with render first; kCapture returns only the second.
  ASSERT_EQ(endpoints::EnumerateActiveEndpoints(endpoints::Flow::kAll, &active), 0u);
  ASSERT_EQ(active.size(), 2u);
  EXPECT_EQ(active[0].id, created[0].id);
  ASSERT_EQ(endpoints::EnumerateActiveEndpoints(endpoints::Flow::kCapture, &active), 0u);
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(active[0].id, created[1].id);

  endpoints::PropertyStore store;
  ASSERT_EQ(endpoints::PropertyStore::Open(created[0].id, false, &store), 0u);
  std::wstring name;
  ASSERT_EQ(store.GetString(endpoints::kFriendlyName, &name), 0u);
  EXPECT_EQ(name, L"Speakers (Desk)");
  // A store opened read-only refuses writes with kErrorAccessDenied.
  EXPECT_EQ(store.SetString(endpoints::kFriendlyName, L"x"), kErrorAccessDenied);
  ASSERT_EQ(endpoints::PropertyStore::Open(created[0].id, true, &store), 0u);
  // The quotes are stored as given, and the name change is announced as a rename.
  ASSERT_EQ(store.SetString(endpoints::kFriendlyName, L"Studio \"A\""), 0u);
  EXPECT_TRUE(events.WaitFor(L"renamed " + created[0].id));

  // Starting the device again keeps its endpoints and the name given.
  ASSERT_EQ(pnp::CreateDeviceEndpoints(node, &created), 0u);
  ASSERT_EQ(endpoints::PropertyStore::Open(created[0].id, false, &store), 0u);
  ASSERT_EQ(store.GetString(endpoints::kFriendlyName, &name), 0u);
  EXPECT_EQ(name, L"Studio \"A\"");
  ASSERT_EQ(pnp::ReadDeviceNode(L"ROOT\\MEDIA\\0000", &node), 0u);
  EXPECT_EQ(node.children, (std::vector<std::wstring>{L"SWD\\MMDEVAPI\\" + created[0].id,
                                                      L"SWD\\MMDEVAPI\\" + created[1].id}));

  // An id of the right form that no endpoint has gives kErrorNotFound.
  EXPECT_EQ(endpoints::PropertyStore::Open(L"{0.0.0.00000000}.{00000000-0000-0000-0000-000000000000}", false, &store),
            kErrorNotFound);
  EXPECT_EQ(endpoints::PropertyStore::Open(L"SWD\\MMDEVAPI\\x", false, &store), kErrorNotFound);

  // Deleting the node removes its endpoints too: a removal is announced and no active endpoint
  // remains.
  ASSERT_EQ(pnp::DeleteDeviceNode(L"ROOT\\MEDIA\\0000"), 0u);
  EXPECT_TRUE(events.WaitFor(L"removed " + created[1].id));
  ASSERT_EQ(endpoints::EnumerateActiveEndpoints(endpoints::Flow::kAll, &active), 0u);
  EXPECT_TRUE(active.empty());
}

}  // namespace
}  // namespace platform::setup
