// A processing instance whose device is missing: it keeps retrying to open
// it, and stop, reload, a second start and a lost instance key behave as
// they must without any device.
#include "processing/instance.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "common/testing/temp_system_root.h"
#include "logging/log.h"
#include "platform/device_interface.h"
#include "platform/registry.h"

namespace norvex {
namespace {

namespace reg = platform::registry;
using namespace std::chrono_literals;

constexpr const wchar_t* kDeviceKey = L"ROOT#MEDIA#0009";

class InstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(loader_.LoadProcessingLibrary(L"norvex.arvix.so"));
    config_ = std::make_unique<CConfig>();
    config_->LoadGlobal();
    reg::Key key;
    ASSERT_EQ(reg::Key::Create(reg::Hive::kLocalMachine,
                               std::wstring(L"SOFTWARE\\NORVEX\\Arvix.drv\\instances\\") + kDeviceKey,
                               reg::kKeyAllAccess, key),
              0u);
    ASSERT_EQ(key.SetString(L"Name", L"Desk"), 0u);
    ASSERT_EQ(key.SetDword(L"HttpPort", 0), 0u);
    ASSERT_EQ(key.SetDword(L"HttpsPort", 0), 0u);
    device_ = config_->GetInstanceConfig(kDeviceKey);
    ASSERT_TRUE(device_);
  }

  std::unique_ptr<CInstance> MakeInstance() {
    return std::make_unique<CInstance>(
        &loader_, platform::InterfaceSymbolicLink(L"ROOT\\MEDIA\\0009", platform::kControlInterfaceClass), device_);
  }

  arvix::testing::TempSystemRoot root_;
  logging::CapturedLog log_;
  helper::CDynLoader loader_;
  std::unique_ptr<CConfig> config_;
  std::shared_ptr<CConfigInstance> device_;
};

TEST_F(InstanceTest, AMissingDeviceIsRetriedAndAStopEndsTheWait) {
  auto instance = MakeInstance();
  EXPECT_EQ(instance->DisplayName(), kDeviceKey) << "the device key until the configuration is read";
  instance->StartThread();
  ASSERT_TRUE(log_.WaitFor(L"Failed to open audio driver for Desk", 10s));
  EXPECT_EQ(instance->DisplayName(), L"Desk");
  EXPECT_TRUE(log_.Contains(L"Creating process for Desk"));

  // A second start does nothing but say so.
  instance->StartThread();
  EXPECT_TRUE(log_.Contains(L"Thread already running for Desk"));

  // The destructor stops the thread in its one-second wait and joins it.
  instance.reset();
  EXPECT_TRUE(log_.Contains(L"Instance stopping for Desk"));
}

TEST_F(InstanceTest, AReloadRebuildsTheLibraryInstanceOnceAndALostKeyEndsTheInstance) {
  auto instance = MakeInstance();
  instance->StartThread();
  ASSERT_TRUE(log_.WaitFor(L"Failed to open audio driver for Desk", 10s));
  EXPECT_TRUE(instance->RequestReload());
  const auto creations = [&] {
    int count = 0;
    for (const auto& [severity, line] : log_.Lines()) count += line == L"Creating process for Desk";
    return count;
  };
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (creations() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(creations(), 2) << "one cycle at start, one after the reload";
  EXPECT_TRUE(log_.Contains(L"Instance stopping for Desk"));

  // A change of the key while the device cannot be opened rebuilds at the
  // next retry; that cycle cannot watch the deleted key, and the instance
  // ends by itself.
  reg::Key instances;
  ASSERT_EQ(reg::Key::Open(reg::Hive::kLocalMachine, L"SOFTWARE\\NORVEX\\Arvix.drv\\instances", reg::kKeyAllAccess,
                           instances),
            0u);
  ASSERT_EQ(instances.DeleteTree(kDeviceKey), 0u);
  ASSERT_TRUE(log_.WaitFor(L"Registry lost for Desk", 10s)) << "the key change rebuilds, the new cycle finds no key";
  // The instance logs the loss before it requests its own stop.
  const auto stop_deadline = std::chrono::steady_clock::now() + 10s;
  while (!instance->IsStopRequested() && std::chrono::steady_clock::now() < stop_deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(instance->IsStopRequested());
  EXPECT_EQ(creations(), 2) << "the cycle after the deletion creates nothing";
}

}  // namespace
}  // namespace norvex
