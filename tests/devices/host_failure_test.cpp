// The driver host dies while the service holds a device: transfers fail
// instead of hanging, the watcher reports the removal, and a new host
// brings the device back.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "devices/device_test_support.h"
#include "devices/driver.h"
#include "devices/instance_watcher.h"
#include "platform/device_interface.h"
#include "platform/process_runner.h"

namespace norvex {
namespace {

using namespace std::chrono_literals;
using arvix::test::BinDir;
using arvix::test::Eventually;

class CountingWatcher : public CInstanceWatcher {
 public:
  CountingWatcher() : CInstanceWatcher(platform::kControlInterfaceClass) {}
  ~CountingWatcher() override { Stop(); }
  std::atomic<int> arrivals{0}, removals{0}, removed{0};

 protected:
  void OnArrival(const std::wstring&) override { ++arrivals; }
  void OnRemoval(const std::wstring&) override { ++removals; }
  void OnRemoved(const std::wstring&) override { ++removed; }
};

class Owner : public CDriverOwner {
 public:
  bool IsStopRequested() const override { return false; }
  bool IsReloadRequested() const override { return false; }
  std::wstring GetDisplayName() const override { return L"Desk"; }
};

TEST(HostFailureTest, TransfersFailAndTheWatcherReportsTheRemoval) {
  arvix::test::ProcessRoot root;
  platform::ProcessOptions options = root.Root().Options();
  options.working_directory = BinDir().string();
  options.set_env["ARVIX_VAD_FREE_RUN"] = "1";
  const auto service = [&](const std::string& arg) {
    return platform::RunProgram({(BinDir() / "arvix-service").string(), arg}, options, 60s);
  };
  ASSERT_EQ(service("-D").exit_code, 0);
  ASSERT_EQ(service("-a").exit_code, 0);
  // Hand the device over to a host this test owns, so that it can kill it.
  ASSERT_EQ(platform::RunProgram({(BinDir() / "arvix-vad").string(), "stop"}, options, 30s).exit_code, 0);
  auto host = platform::ChildProcess::Start({(BinDir() / "arvix-vad").string(), "host"}, options);
  ASSERT_TRUE(host);
  const std::wstring link = platform::InterfaceSymbolicLink(L"ROOT\\MEDIA\\0000", platform::kControlInterfaceClass);

  CountingWatcher watcher;
  ASSERT_TRUE(Eventually([&] {
    std::vector<std::wstring> links;
    return platform::ListPresentInterfaces(platform::kControlInterfaceClass, &links) == 0 && links.size() == 1;
  }));
  ASSERT_TRUE(watcher.Start());
  EXPECT_EQ(watcher.arrivals.load(), 1);

  CDriver driver;
  ASSERT_TRUE(driver.Open(link));
  std::atomic<bool> stop{false};
  std::atomic<int> blocks{0}, failures{0};
  std::thread audio([&] {
    std::vector<uint8_t> block(2048);
    while (!stop) {
      if (driver.Transfer(true, block.data(), 2048) && driver.Transfer(false, block.data(), 2048)) {
        ++blocks;
      } else {
        ++failures;
        std::this_thread::sleep_for(1ms);
      }
    }
  });
  ASSERT_TRUE(Eventually([&] { return blocks > 10; }));
  host->Kill();

  EXPECT_TRUE(Eventually([&] { return watcher.removals == 1 && watcher.removed == 1; }, 3s));
  EXPECT_TRUE(Eventually([&] { return failures > 0; }, 3s));
  EXPECT_TRUE(Eventually([&] { return driver.GetRemovalState() == RemovalState::Removed; }, 3s));
  // The handle is still valid and not cancelled: to the channel this is an
  // ordinary failure until the watcher stops the instance.
  EXPECT_FALSE(driver.HandleDriverFailure(Owner()));
  stop = true;
  audio.join();  // nothing hangs

  // A new host brings the device back as a new arrival.
  auto again = platform::ChildProcess::Start({(BinDir() / "arvix-vad").string(), "host"}, options);
  ASSERT_TRUE(again);
  EXPECT_TRUE(Eventually([&] { return watcher.arrivals == 2; }, 5s));
  EXPECT_TRUE(driver.Open(link));
  watcher.Stop();
  EXPECT_EQ(platform::RunProgram({(BinDir() / "arvix-vad").string(), "stop"}, options, 30s).exit_code, 0);
  EXPECT_TRUE(again->Wait(5s).has_value());
}

}  // namespace
}  // namespace norvex
