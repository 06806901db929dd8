// The manager following a service's status through the service control
// manager stand-in: a real service started and stopped, and a service name
// that does not exist.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/service_control.h"
#include "platform/text.h"
#include "support/test_root.h"
#include "tools/plog/plog.h"
#include "tools/windowstools/service_status.h"
#include "vdm/service_status.h"

namespace {

namespace svc = platform::service;
using namespace std::chrono_literals;

// One name for both creating the service and subscribing to its status.
constexpr const char* kTestService = "Arvix status test";

// Checks the condition before looking at the clock, so a condition already true passes even with a
// spent deadline; between checks it sleeps 20 ms.
bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Remembers every value it hears, besides storing the last one.
class RecordingStatus : public vdm::ServiceStatus {
 public:
  // The base class stores the value first, so GetStatus and the Is* checks see it before it is
  // recorded; the lock guards the list against the test thread reading it while reports arrive.
  void StatusChange(std::uintptr_t status) override {
    ServiceStatus::StatusChange(status);
    const std::lock_guard lock(mutex_);
    heard_.push_back(status);
  }
  // Returns a copy taken under the lock, so the caller can walk it while reports keep arriving.
  std::vector<std::uintptr_t> Heard() const {
    const std::lock_guard lock(mutex_);
    return heard_;
  }

 private:
  // Mutable so that the const Heard can lock it.
  mutable std::mutex mutex_;
  std::vector<std::uintptr_t> heard_;
};

class ServiceStatusProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This process is the manager: it uses the test's root.
    for (const auto& [name, value] : root_.Options().set_env) ::setenv(name.c_str(), value.c_str(), 1);
    ::setenv("ARVIX_SCM_PROGRAM", (arvix::test::BinDir() / "arvix-scm").c_str(), 1);
  }
  // Undoes only ARVIX_SYSTEM_ROOT; the other variables set in SetUp stay for the rest of the
  // process.
  void TearDown() override { ::unsetenv("ARVIX_SYSTEM_ROOT"); }

  arvix::test::TestRoot root_;
};

TEST_F(ServiceStatusProcessTest, StartAndStopReachTheReceiver) {
  svc::ManagerHandle manager;
  ASSERT_EQ(svc::ManagerHandle::Open(svc::kScManagerAllAccess, manager), 0u);
  svc::ServiceConfig config;
  config.binary_path = platform::FromUtf8("\"" + (arvix::test::BinDir() / "arvix_test_service").string() + "\"");
  svc::ServiceHandle service;
  ASSERT_EQ(svc::ServiceHandle::Create(manager, platform::FromUtf8(kTestService), L"Status test",
                                       svc::kServiceAllAccess, config, service),
            0u);

  RecordingStatus status;
  windowstools::StopFunc stop = windowstools::NotifyServiceStatus(kTestService, &status);
  // The subscription reports the state the service is in when it starts, stopped here, before any
  // change.
  ASSERT_TRUE(Eventually([&] { return status.IsStopped(); }, 20s)) << "the first report is the state at subscribing";

  ASSERT_EQ(service.Start(), 0u);
  EXPECT_TRUE(Eventually([&] { return status.IsRunning(); }, 20s)) << status.GetStatus();

  svc::ServiceStatus reported;
  // The stop request also fills `reported` with the status the control call returns.
  ASSERT_EQ(service.Control(svc::kControlStop, &reported), 0u);
  EXPECT_TRUE(Eventually([&] { return status.IsStopped(); }, 20s)) << status.GetStatus();

  // Heard is read only after stop(), so no report can arrive while it is checked.
  stop();
  stop();  // a second call does nothing
  const std::vector<std::uintptr_t> heard = status.Heard();
  // At least three reports: the one at subscribing, one while running and one after the stop, with
  // value 8 among them and 1 at both ends.
  ASSERT_GE(heard.size(), 3u);
  EXPECT_EQ(heard.front(), 1u);
  EXPECT_NE(std::find(heard.begin(), heard.end(), 8u), heard.end());
  EXPECT_EQ(heard.back(), 1u);
  EXPECT_EQ(service.Delete(), 0u);
}

TEST_F(ServiceStatusProcessTest, ADeletedServiceIsReportedAndStopMayBeCalledFromSeveralThreadsAtOnce) {
  svc::ManagerHandle manager;
  ASSERT_EQ(svc::ManagerHandle::Open(svc::kScManagerAllAccess, manager), 0u);
  svc::ServiceConfig config;
  config.binary_path = platform::FromUtf8("\"" + (arvix::test::BinDir() / "arvix_test_service").string() + "\"");
  svc::ServiceHandle service;
  ASSERT_EQ(svc::ServiceHandle::Create(manager, platform::FromUtf8(kTestService), L"Status test",
                                       svc::kServiceAllAccess, config, service),
            0u);
  RecordingStatus status;
  windowstools::StopFunc stop = windowstools::NotifyServiceStatus(kTestService, &status);
  ASSERT_TRUE(Eventually([&] { return status.IsStopped(); }, 20s));
  ASSERT_EQ(service.Delete(), 0u);
  // Deleting the service is itself reported, as kNotifyDeleted, which is neither running nor any
  // other state asked for below.
  EXPECT_TRUE(Eventually([&] { return status.GetStatus() == svc::kNotifyDeleted; }, 20s)) << status.GetStatus();
  EXPECT_FALSE(status.IsRunning());

  // The end of the program and a console control handler may both stop.
  std::vector<std::jthread> stoppers;
  // Eight threads call stop() at once; clear() destroys the jthreads, which joins them, so every
  // call has returned before the check.
  for (int i = 0; i < 8; ++i) stoppers.emplace_back([&stop] { stop(); });
  stoppers.clear();
  // Stopping, however many times and from however many threads, adds no report after the deletion.
  EXPECT_EQ(status.Heard().back(), svc::kNotifyDeleted);
}

TEST_F(ServiceStatusProcessTest, UnknownServiceIsLoggedAndTheStatusStaysZero) {
  // Logging is set up before stdout is captured, so the failed open's message lands in the
  // capture.
  plog::Init(4);
  RecordingStatus status;
  ::testing::internal::CaptureStdout();
  windowstools::StopFunc stop = windowstools::NotifyServiceStatus("No such service", &status);
  // Gives the subscribing task time to try the service before stop() ends it.
  std::this_thread::sleep_for(100ms);
  stop();  // joins the task: its message is written by now
  const std::string output = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(output.find("windows.OpenService for No such service: "), std::string::npos) << output;
  // A service that cannot be opened yields no report at all: the stored status keeps its initial
  // zero.
  EXPECT_EQ(status.GetStatus(), 0u);
  EXPECT_TRUE(status.Heard().empty());
}

}  // namespace
