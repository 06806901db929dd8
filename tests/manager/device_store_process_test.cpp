// The device store against the real service program and driver stand-in:
// a device added, renamed, moved to another port, given a password and
// removed through the store, while arvix-service runs it; and the global
// parameter store following what the service writes at its start.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/registry.h"
#include "platform/text.h"
#include "processing/service_run.h"
#include "vdm/devices/device_manager.h"
#include "vdm/parameters/parameters_manager.h"
#include "web_test_client.h"

namespace arvix::test {
namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;
using namespace std::chrono_literals;

class DeviceStoreProcessTest : public ServiceRunTest {
 protected:
  DeviceStoreProcessTest() { free_run_ = false; }
  static bool Serves(int port) {
    const auto reply = webtest::Http(port, "GET", "/");
    return reply && reply->status == 200;
  }
  static std::string ReadFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::atomic<int> updates_{0};
};

TEST_F(DeviceStoreProcessTest, ADeviceLivesThroughTheStoreWhileTheServiceRunsIt) {
  // The store finds arvix-service next to this program, as the manager
  // finds it next to its own executable.
  auto store = devices::NewDriverDeviceManager("arvix", [this] { updates_.fetch_add(1); });
  const int first_port = webtest::FreePort();
  devices::Device desk;
  desk.Name = "Desk";
  desk.HttpPort = static_cast<uint32_t>(first_port);
  store->LockRegistry();
  auto [added, err] = store->AddDevice(desk);
  store->UnlockRegistry();
  ASSERT_FALSE(err) << err.Text();
  const std::string key = added.UUID;
  EXPECT_EQ(key, "ROOT#MEDIA#0000");
  ASSERT_TRUE(Eventually([&] { return store->GetDevice(key).first.Name == "Desk"; }));
  EXPECT_GE(updates_.load(), 1) << "the unlock reloads and tells the user interface";

  StartService();
  ASSERT_TRUE(WaitCount("Creating process for Desk", 1)) << service_->Error();
  ASSERT_TRUE(Eventually([&] { return Serves(first_port); }, 10s)) << service_->Error();
  // Changes made once the device is open follow without a rebuild.
  ASSERT_TRUE(Eventually([&] { return OpenHandles(key) == 1; }));

  devices::Device renamed = store->GetDevice(key).first;
  renamed.Name = "Stage";
  ASSERT_FALSE(store->UpdateDevice(renamed).second);
  EXPECT_TRUE(Eventually([&] { return Program({"arvix-vad", "list"}).output.find("\"Stage\"") != std::string::npos; }))
      << service_->Error();

  const int second_port = webtest::FreePort();
  devices::WebDevice web = devices::ToWebDevice(store->GetDevice(key).first).first;
  web.HttpPort = static_cast<uint32_t>(second_port);
  ASSERT_FALSE(store->UpdateWebDevice(web).second);
  EXPECT_TRUE(Eventually([&] { return Serves(second_port); }, 10s)) << service_->Error();

  const fs::path auth = DeviceFolder(key) / "auth.json";
  ASSERT_FALSE(devices::UnmarshalJSON(R"({"AdminPassword":"typed password"})", web));
  ASSERT_FALSE(store->UpdateWebDevice(web).second);
  EXPECT_TRUE(Eventually([&] { return ReadFile(auth).find("$argon2id$") != std::string::npos; }, 10s))
      << "the service made an account of the stored password: " << service_->Error();
  EXPECT_EQ(Count("Creating process for"), 1) << "the changes followed without rebuilding: " << service_->Error();

  ASSERT_FALSE(store->RemoveDevice(key));
  EXPECT_TRUE(WaitCount("Instance removed: " + key, 1)) << service_->Error();
  EXPECT_TRUE(Eventually([&] { return store->GetDevicesCount() == 0; }));
  InterruptService();
}

TEST_F(DeviceStoreProcessTest, TheGlobalStoreSeesWhatTheServiceWritesAtItsStart) {
  {
    reg::Key global;
    ASSERT_EQ(reg::Key::Create(reg::Hive::kLocalMachine, L"SOFTWARE\\NORVEX\\Arvix.drv\\parameters",
                               reg::kKeyAllAccess, global),
              0u);
    ASSERT_EQ(global.SetString(L"Groups", L"kept"), 0u);
  }
  auto [store, err] = parameters::NewParametersManager("arvix", [this] { updates_.fetch_add(1); });
  ASSERT_FALSE(err) << err.Text();
  ASSERT_TRUE(Eventually([&] { return updates_.load() == 1; }));
  StartService();
  // The service creates the three values it reads; each write reaches the
  // store, which reloads and tells the user interface.
  EXPECT_TRUE(Eventually([&] { return updates_.load() >= 2; }, 10s)) << service_->Error();
  reg::Key global;
  ASSERT_EQ(reg::Key::Open(reg::Hive::kLocalMachine, L"SOFTWARE\\NORVEX\\Arvix.drv\\parameters", reg::kKeyRead, global),
            0u);
  std::wstring text;
  EXPECT_EQ(global.GetString(L"SSLCertificate", &text), 0u);
  EXPECT_EQ(store->GetAllParameters().Groups, "kept");
  InterruptService();
}

}  // namespace
}  // namespace arvix::test
