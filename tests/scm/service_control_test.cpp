// The service control manager's calls, both sides, from one source on both
// systems: a small test service (arvix_test_service) recorded, configured,
// started, stopped and deleted; the status changes a subscription hears;
// the codes of refused calls; the service-side calls in a process that the
// manager did not start.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/error_codes.h"
#include "platform/paths.h"
#include "platform/service_control.h"
#include "platform/text.h"
#include "scm_test_place.h"

namespace {

namespace svc = platform::service;
using namespace std::chrono_literals;

// A name with a space and a character outside ASCII.
constexpr const wchar_t* kName = L"Arvix scm test \u00e9";

// Polls the condition every 20 ms until it holds. It checks at least once even with a zero
// deadline, and returns false only after a check that failed once the deadline had passed.
bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The test service's program beside the test executable, in double quotes so that a path with
// spaces is read as one program.
std::wstring TestServiceCommand() {
  return L"\"" + (platform::ExecutableFolder() / ARVIX_TEST_SERVICE_FILE).wstring() + L"\"";
}

// Collects what the status subscription reports. The callback can run on another thread, so each
// access takes the mutex.
class Heard {
 public:
  void Add(uint32_t notification, const svc::ServiceStatus& status) {
    const std::lock_guard lock(mutex_);
    notifications_.push_back(notification);
    states_.push_back(status.current_state);
  }
  std::vector<uint32_t> Notifications() const {
    const std::lock_guard lock(mutex_);
    return notifications_;
  }
  // 0 until the first notification arrives.
  uint32_t Last() const {
    const std::lock_guard lock(mutex_);
    return notifications_.empty() ? 0 : notifications_.back();
  }

 private:
  // mutable so that the const readers can lock it.
  mutable std::mutex mutex_;
  std::vector<uint32_t> notifications_;
  std::vector<uint32_t> states_;
};

// place_ is declared before manager_, so the test place exists before the first service call and
// is destroyed only after the manager handle is closed.
class ServiceControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(svc::ManagerHandle::Open(svc::kScManagerAllAccess, manager_), 0u) << Detail();
    // A run that failed half-way may have left the service behind.
    svc::ServiceHandle old;
    // A service of this name can be left behind, so it is stopped and deleted. The stop result is
    // ignored because the service may not be running.
    if (svc::ServiceHandle::Open(manager_, kName, svc::kServiceAllAccess, old) == 0) {
      svc::ServiceStatus status;
      old.Control(svc::kControlStop, &status);
      old.Delete();
    }
  }
  // The same cleanup after each test, so a failed assertion half-way does not leave the service
  // for the next test.
  void TearDown() override {
    svc::ServiceHandle left;
    if (svc::ServiceHandle::Open(manager_, kName, svc::kServiceAllAccess, left) == 0) {
      svc::ServiceStatus status;
      left.Control(svc::kControlStop, &status);
      left.Delete();
    }
  }
  static std::string Detail() {
    return platform::ToUtf8(svc::LastServiceErrorDetail());
  }
  // Returns the manager's code. The default configuration is used apart from the program. out
  // stays closed when the create fails, as the twin shows.
  uint32_t CreateTestService(svc::ServiceHandle& out) {
    svc::ServiceConfig config;
    config.binary_path = TestServiceCommand();
    return svc::ServiceHandle::Create(manager_, kName, L"Arvix scm test", svc::kServiceAllAccess, config, out);
  }
  // 0 when the status query fails.
  uint32_t StateOf(const svc::ServiceHandle& service) {
    svc::ServiceStatus status;
    return service.QueryStatus(&status) == 0 ? status.current_state : 0;
  }

  arvix::test::ScmTestPlace place_;
  svc::ManagerHandle manager_;
};

TEST_F(ServiceControlTest, ARecordedServiceIsConfiguredStartedStoppedAndDeleted) {
  svc::ServiceHandle service;
  ASSERT_EQ(CreateTestService(service), 0u) << Detail();
  svc::ServiceHandle twin;
  // A second service with the same name is refused and its handle stays closed.
  EXPECT_EQ(CreateTestService(twin), platform::kErrorServiceExists);
  EXPECT_FALSE(twin.IsOpen());

  EXPECT_EQ(service.ChangeDescription(L"A service of the tests"), 0u) << Detail();
  svc::FailureActions actions;
  actions.reset_period_s = 86400;
  // The first failure restarts the service; the second does nothing.
  actions.actions = {{svc::FailureActionType::kRestart, 100}, {svc::FailureActionType::kNone, 0}};
  EXPECT_EQ(service.ChangeFailureActions(actions), 0u) << Detail();
  EXPECT_EQ(StateOf(service), svc::kServiceStopped);

  Heard heard;
  svc::StatusSubscription subscription;
  // The subscription first reports the current state, stopped, before anything is started.
  ASSERT_EQ(subscription.Start(service, [&](uint32_t n, const svc::ServiceStatus& s) { heard.Add(n, s); }), 0u);
  ASSERT_TRUE(Eventually([&] { return heard.Last() == svc::kNotifyStopped; }, 20s));

  // The start arguments include one with a space, which has to arrive as one argument.
  ASSERT_EQ(service.Start({L"first", L"second word"}), 0u) << Detail();
  ASSERT_TRUE(Eventually([&] { return StateOf(service) == svc::kServiceRunning; }, 30s));
  svc::ServiceStatus status;
  ASSERT_EQ(service.QueryStatus(&status), 0u);
  // The running test service accepts only the stop control.
  EXPECT_EQ(status.controls_accepted, svc::kAcceptStop);
  EXPECT_NE(status.process_id, 0u);
  EXPECT_EQ(service.Start(), platform::kErrorServiceAlreadyRunning);
  EXPECT_TRUE(Eventually([&] { return heard.Last() == svc::kNotifyRunning; }, 20s));

  // The status after the handler returned: the test service reports
  // stopped from its main function, which may not have happened yet.
  ASSERT_EQ(service.Control(svc::kControlStop, &status), 0u) << Detail();
  // The handler has returned, so the state is no longer start-pending; it may still be
  // stop-pending.
  EXPECT_NE(status.current_state, svc::kServiceStartPending) << status.current_state;
  ASSERT_TRUE(Eventually([&] { return StateOf(service) == svc::kServiceStopped; }, 30s));
  // Stopping a stopped service fails with the not-active code.
  EXPECT_EQ(service.Control(svc::kControlStop, &status), platform::kErrorServiceNotActive);
  EXPECT_TRUE(Eventually([&] { return heard.Last() == svc::kNotifyStopped; }, 20s));

  // Deleted: the subscription hears it once the last handle is closed, and
  // the name is free again.
  EXPECT_EQ(service.Delete(), 0u) << Detail();
  // The deletion is reported only once the last handle is closed.
  service.Close();
  EXPECT_TRUE(Eventually([&] { return heard.Last() == svc::kNotifyDeleted; }, 20s));
  subscription.Stop();
  const std::vector<uint32_t> notifications = heard.Notifications();
  const std::vector<uint32_t> expected = {svc::kNotifyStopped, svc::kNotifyRunning, svc::kNotifyStopped,
                                          svc::kNotifyDeleted};
  // Whether the pending states are reported depends on timing, so they are filtered out. The rest
  // must be exactly stopped, running, stopped, deleted, in that order.
  std::vector<uint32_t> without_pending;
  for (uint32_t n : notifications) {
    if (n != svc::kNotifyStartPending && n != svc::kNotifyStopPending) without_pending.push_back(n);
  }
  EXPECT_EQ(without_pending, expected);
  svc::ServiceHandle gone;
  EXPECT_EQ(svc::ServiceHandle::Open(manager_, kName, svc::kServiceQueryStatus, gone),
            platform::kErrorServiceDoesNotExist);
}

// query_only has only the query-status right, and closed was never opened. Each case checks the
// code of one refused call.
TEST_F(ServiceControlTest, RefusedCallsGiveTheirCodes) {
  svc::ServiceHandle service;
  ASSERT_EQ(CreateTestService(service), 0u) << Detail();
  svc::ServiceHandle query_only;
  ASSERT_EQ(svc::ServiceHandle::Open(manager_, kName, svc::kServiceQueryStatus, query_only), 0u) << Detail();
  svc::ServiceHandle closed;
  svc::ServiceStatus status;

  struct Case {
    const char* what;
    std::function<uint32_t()> call;
    uint32_t expected;
  };
  const std::vector<Case> cases = {
      {"open an unknown name",
       [&] {
         svc::ServiceHandle h;
         return svc::ServiceHandle::Open(manager_, L"Arvix no such service", svc::kServiceQueryStatus, h);
       },
       platform::kErrorServiceDoesNotExist},
      {"stop a service that does not run", [&] { return service.Control(svc::kControlStop, &status); },
       platform::kErrorServiceNotActive},
      {"send the system's shutdown control", [&] { return service.Control(svc::kControlShutdown, &status); },
       platform::kErrorInvalidParameter},
      {"start without the start right", [&] { return query_only.Start(); }, platform::kErrorAccessDenied},
      {"delete without the delete right", [&] { return query_only.Delete(); }, platform::kErrorAccessDenied},
      {"describe without the change right", [&] { return query_only.ChangeDescription(L"x"); },
       platform::kErrorAccessDenied},
      {"query a closed handle", [&] { return closed.QueryStatus(&status); }, platform::kErrorInvalidHandle},
  };
  // No refused call changes the service, so it is still stopped and can be deleted.
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
  EXPECT_EQ(StateOf(service), svc::kServiceStopped);
  EXPECT_EQ(service.Delete(), 0u) << Detail();
}

// Starts the manager refuses, and the service stays stopped after each.
TEST_F(ServiceControlTest, StartsTheManagerCannotCarryOutAreRefused) {
  // The create succeeds in both cases; only the start is refused, with the code for a disabled
  // service or for a missing program.
  const struct {
    const char* what;
    uint32_t start_type;
    std::wstring program;
    uint32_t expected;
  } cases[] = {
      {"a disabled service", svc::kServiceDisabled, TestServiceCommand(), platform::kErrorServiceDisabled},
      {"a program that is not there", svc::kServiceDemandStart,
       L"\"" + (platform::ExecutableFolder() / L"arvix no such program.exe").wstring() + L"\"",
       platform::kErrorFileNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    svc::ServiceConfig config;
    config.start_type = c.start_type;
    config.binary_path = c.program;
    svc::ServiceHandle service;
    ASSERT_EQ(svc::ServiceHandle::Create(manager_, kName, L"Arvix scm test", svc::kServiceAllAccess, config, service),
              0u)
        << Detail();
    EXPECT_EQ(service.Start(), c.expected) << Detail();
    EXPECT_EQ(StateOf(service), svc::kServiceStopped);
    // Each case deletes its service, so the next case can create the same name again.
    EXPECT_EQ(service.Delete(), 0u) << Detail();
  }
}

// This test process was not started by the manager. The dispatcher fails to connect and never runs
// the main function, registering a handler returns handle 0 and reports the error through its out
// parameter, and setting a status on handle 0 is an invalid handle.
TEST_F(ServiceControlTest, TheServiceSideRefusesAProcessTheManagerDidNotStart) {
  bool ran = false;
  EXPECT_EQ(svc::StartServiceCtrlDispatcher([&](std::vector<std::wstring>) { ran = true; }),
            platform::kErrorFailedServiceControllerConnect);
  EXPECT_FALSE(ran);
  uint32_t error = 0;
  EXPECT_EQ(svc::RegisterServiceCtrlHandler(kName, [](uint32_t) {}, &error), 0u);
  EXPECT_EQ(error, platform::kErrorFailedServiceControllerConnect);
  EXPECT_EQ(svc::SetServiceStatus(0, svc::ServiceStatus{}), platform::kErrorInvalidHandle);
}

}  // namespace
