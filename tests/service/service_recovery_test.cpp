// The service's failure actions and the manager's own recovery: a killed
// service process is restarted, three times within the reset period; a
// killed manager is started again by the next call and finds the service.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <thread>
#include <fstream>
#include <sstream>

#include "service/service_fixture.h"

namespace arvix::test {
namespace {

namespace svc = platform::service;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class ServiceRecoveryTest : public ServiceControlTest {
 protected:
  void SetUp() override {
    ServiceControlTest::SetUp();
    // The manager's event-log entries go to a file of the root.
    event_log_ = root_->Path() / "events.log";
    options_.set_env["ARVIX_EVENT_LOG_FILE"] = event_log_.string();
  }
  std::string Events() const {
    std::ifstream in(event_log_);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static bool Kill(long pid) { return pid > 0 && ::kill(static_cast<pid_t>(pid), SIGKILL) == 0; }

  std::filesystem::path event_log_;
};

TEST_F(ServiceRecoveryTest, AKilledServiceRestartsThreeTimesAndThenStaysStopped) {
  ASSERT_EQ(Service({"-I"}).exit_code, 0);
  svc::ServiceStatus status;
  ASSERT_TRUE(WaitState(svc::kServiceRunning, 20s, &status)) << ManagerLog();
  for (int failure = 1; failure <= 3; ++failure) {
    const long pid = status.process_id;
    const auto killed = Clock::now();
    ASSERT_TRUE(Kill(pid));
    // Restarted in a new process, no sooner than the configured 100 ms.
    ASSERT_TRUE(Eventually(
        [&] {
          status = Status();
          return status.current_state != svc::kServiceStopped && status.process_id != 0 &&
                 status.process_id != static_cast<uint32_t>(pid);
        },
        20s))
        << "failure " << failure << "\n" << ManagerLog();
    EXPECT_GE(Clock::now() - killed, 100ms);
    ASSERT_TRUE(WaitState(svc::kServiceRunning, 20s, &status));
  }
  const std::string events = Events();
  EXPECT_EQ(std::count(events.begin(), events.end(), '\n'), 3) << events;
  // The event names the service as the user sees it: its display name.
  EXPECT_NE(Events().find("7031\tThe NORVEX Arvix Virtual Driver Processing service terminated unexpectedly.  It "
                          "has done this 3 time(s)."),
            std::string::npos)
      << Events();

  // The fourth failure within the reset period: no action left.
  ASSERT_TRUE(Kill(status.process_id));
  ASSERT_TRUE(WaitState(svc::kServiceStopped, 20s, &status));
  EXPECT_EQ(status.win32_exit_code, 1067u);
  EXPECT_TRUE(Eventually([&] { return Events().find("7034\t") != std::string::npos; }, 5s)) << Events();
  EXPECT_NE(Events().find("It has done this 4 time(s)."), std::string::npos) << Events();
  std::this_thread::sleep_for(500ms);  // well past the restart delay
  EXPECT_EQ(Status().current_state, svc::kServiceStopped) << ManagerLog();

  // A start by hand still works.
  EXPECT_EQ(Service({"-S"}).exit_code, 0);
  EXPECT_TRUE(WaitState(svc::kServiceRunning));
}

TEST_F(ServiceRecoveryTest, AKilledManagerIsStartedByTheNextCallAndTakesTheServiceBack) {
  ASSERT_EQ(Service({"-I"}).exit_code, 0);
  svc::ServiceStatus status;
  ASSERT_TRUE(WaitState(svc::kServiceRunning, 20s, &status));
  const long service_pid = status.process_id;

  // The manager's process id is in its log lines: "arvix-scm[pid]".
  const std::string log = ManagerLog();
  const size_t at = log.find("arvix-scm[");
  ASSERT_NE(at, std::string::npos) << log;
  const long manager_pid = std::stol(log.substr(at + 10));
  ASSERT_TRUE(Kill(manager_pid));
  ASSERT_TRUE(Eventually([&] { return !ProcessAlive(manager_pid); }, 5s));

  // The service goes on; its dispatcher starts a manager again and that
  // manager takes it back.
  EXPECT_TRUE(ProcessAlive(service_pid));
  ASSERT_TRUE(Eventually([&] { return ManagerLog().find("is back under supervision") != std::string::npos; }, 20s))
      << ManagerLog();
  status = Status();
  EXPECT_EQ(status.current_state, svc::kServiceRunning);
  EXPECT_EQ(status.process_id, static_cast<uint32_t>(service_pid));

  // Controls reach it through the new manager.
  const platform::RunResult stop = Service({"-K"});
  EXPECT_EQ(stop.exit_code, 0) << stop.error;
  EXPECT_EQ(Status().current_state, svc::kServiceStopped);
  EXPECT_TRUE(Eventually([&] { return !ProcessAlive(service_pid); }, 10s));
}

TEST_F(ServiceRecoveryTest, AStopThatStartsTheManagerStopsTheServiceItStartsAtBoot) {
  ASSERT_EQ(Service({"-I"}).exit_code, 0);
  ASSERT_TRUE(WaitState(svc::kServiceRunning, 20s)) << ManagerLog();
  // The manager ends and takes the service down with it, as at a shutdown.
  ASSERT_EQ(Program({"arvix-scm", "stop"}).exit_code, 0);

  // The stop starts a manager, which starts the automatically started
  // service as at boot; the stop must still reach that service instead of
  // finding it pending and leaving it to run.
  const platform::RunResult stop = Service({"-K"});
  EXPECT_EQ(stop.exit_code, 0) << stop.error;
  EXPECT_EQ(Status().current_state, svc::kServiceStopped) << ManagerLog();
}

}  // namespace
}  // namespace arvix::test
