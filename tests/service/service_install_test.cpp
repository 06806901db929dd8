// arvix-service installed, run and controlled as a service of the
// arvix-scm stand-in, through its command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/registry.h"
#include "platform/service_record.h"
#include "platform/text.h"
#include "service/service_fixture.h"

namespace arvix::test {
namespace {

namespace fs = std::filesystem;
namespace svc = platform::service;
namespace reg = platform::registry;
using namespace std::chrono_literals;

constexpr size_t npos = std::string::npos;

class ServiceInstallTest : public ServiceControlTest {};

class ServiceAudioTest : public ServiceControlTest {
 protected:
  // Real-time clocks: the recorder must still be listening when the player
  // starts.
  ServiceAudioTest() { free_run_ = false; }
};

TEST_F(ServiceAudioTest, InstallRunsTheServiceWithItsStoredParametersAndAudioFlows) {
  const std::string key = AddDevice(L"Installed");
  ASSERT_FALSE(key.empty());
  fs::create_directories(DeviceFolder(key));
  // -6.0206 dB halves the signal: what comes back was processed.
  std::ofstream(DeviceFolder(key) / "state.json") << R"({"gain":-6.020599913279624,"operate":true})";

  const platform::RunResult install = Service({"-I", "-vv"});
  ASSERT_EQ(install.exit_code, 0) << install.error;
  EXPECT_EQ(install.output, "Service Operation Successful\n");
  svc::ServiceStatus status;
  ASSERT_TRUE(WaitState(svc::kServiceRunning, 20s, &status)) << ManagerLog();
  EXPECT_EQ(status.controls_accepted, svc::kAcceptStop | svc::kAcceptShutdown);

  // The record, as arvix-reg shows it.
  EXPECT_NE(RecordValue("Parameters").find("REG_SZ    -vv "), npos) << RecordValue("Parameters");
  EXPECT_NE(RecordValue("ImagePath").find("REG_EXPAND_SZ    \"" + (BinDir() / "arvix-service").string() + "\" --service"),
            npos)
      << RecordValue("ImagePath");
  EXPECT_NE(RecordValue("Start").find("0x2"), npos);
  EXPECT_NE(RecordValue("Type").find("0x10"), npos);
  EXPECT_NE(RecordValue("ObjectName").find("LocalSystem"), npos);
  EXPECT_NE(RecordValue("DisplayName").find("NORVEX Arvix Virtual Driver Processing"), npos);
  EXPECT_NE(RecordValue("Description").find("NORVEX Arvix Virtual Driver Processing"), npos);
  // 86400 s, no message pointer, no command, three restarts after 100 ms.
  EXPECT_NE(RecordValue("FailureActions")
                .find("REG_BINARY    80510100000000000000000003000000140000000100000064000000010000006400000001000000"
                      "64000000"),
            npos)
      << RecordValue("FailureActions");
  EXPECT_NE(RecordValue("RebootMessage").find("Failure, You MUST reboot your PC"), npos);

  // The device gets its instance and processed audio comes back.
  ASSERT_TRUE(Eventually([&] { return OpenHandles(key) == 1; }, 20s)) << ServiceLog();
  const std::vector<int32_t> played = Pattern(true);
  ExpectReturned(PlayAndRecord(key, played), played, 0.5, 512.0);
  // The run sees two -v: its main logger passes VERB2 messages. Stopping
  // saves the library instance's state, which it logs at VERB2.
  const platform::RunResult stop = Service({"-K"});
  EXPECT_EQ(stop.exit_code, 0) << stop.error;
  EXPECT_NE(ServiceLog().find(" VERB2 "), npos) << ServiceLog();
  EXPECT_EQ(ServiceLog().find(" VERB3 "), npos);
}

TEST_F(ServiceInstallTest, StopStartRestartParametersAndUninstallBehaveAsTheCommandsSay) {
  ASSERT_EQ(Service({"-I"}).exit_code, 0);
  svc::ServiceStatus status;
  ASSERT_TRUE(WaitState(svc::kServiceRunning, 20s, &status)) << ManagerLog();
  EXPECT_EQ(RecordValue("Parameters"), "");  // nothing to store without options
  const long first = status.process_id;
  ASSERT_TRUE(ProcessAlive(first));

  // -K: stopped, and the process has ended; -K again is still a success.
  platform::RunResult result = Service({"-K"});
  EXPECT_EQ(result.exit_code, 0) << result.error;
  status = Status();
  EXPECT_EQ(status.current_state, svc::kServiceStopped) << ManagerLog() << ServiceLog();
  // A stopped service has no process, also when its last one stopped cleanly.
  EXPECT_EQ(status.process_id, 0u);
  EXPECT_TRUE(Eventually([&] { return !ProcessAlive(first); }, 10s));
  result = Service({"-K"});
  EXPECT_EQ(result.exit_code, 0) << result.error;

  // -P while stopped only stores.
  result = Service({"-v", "-P"});
  EXPECT_EQ(result.exit_code, 0) << result.error;
  EXPECT_NE(RecordValue("Parameters").find("-v "), npos);
  EXPECT_EQ(Status().current_state, svc::kServiceStopped);

  // -S starts it again, in a new process.
  result = Service({"-S"});
  EXPECT_EQ(result.exit_code, 0) << result.error;
  ASSERT_TRUE(WaitState(svc::kServiceRunning, 20s, &status));
  const long second = status.process_id;
  EXPECT_NE(second, first);

  // -R: stopped and started, in a new process.
  result = Service({"-R"});
  EXPECT_EQ(result.exit_code, 0) << result.error;
  ASSERT_TRUE(WaitState(svc::kServiceRunning, 20s, &status));
  const long third = status.process_id;
  EXPECT_NE(third, second);
  EXPECT_FALSE(ProcessAlive(second));

  // -P with options while it runs: stopped, stored, started again.
  result = Service({"-vvv", "-e", "-P"});
  EXPECT_EQ(result.exit_code, 0) << result.error;
  EXPECT_NE(RecordValue("Parameters").find("-vvv --event-log "), npos) << RecordValue("Parameters");
  ASSERT_TRUE(WaitState(svc::kServiceRunning, 20s, &status));
  EXPECT_NE(status.process_id, third);
  EXPECT_FALSE(ProcessAlive(third));

  // -P without options deletes the value (and restarts the running service).
  result = Service({"-P"});
  EXPECT_EQ(result.exit_code, 0) << result.error;
  EXPECT_EQ(RecordValue("Parameters"), "");
  ASSERT_TRUE(WaitState(svc::kServiceRunning, 20s, &status));

  // -U stops it and removes the record; a second -U fails.
  const long last = status.process_id;
  result = Service({"-U"});
  EXPECT_EQ(result.exit_code, 0) << result.error;
  EXPECT_EQ(result.output, "Service Operation Successful\n");
  // The record is gone when -U returns, even while the stopped service's
  // process may still be on its way out.
  EXPECT_EQ(Program({"arvix-reg", "query", std::string("HKLM\\SYSTEM\\CurrentControlSet\\Services\\") + kServiceName})
                .exit_code,
            1);
  EXPECT_TRUE(Eventually([&] { return !ProcessAlive(last); }, 10s));
  result = Service({"-U"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.error, "Service Operation failed\n");
}

TEST_F(ServiceInstallTest, StatusChangesReachASubscriberInAnotherProcessInOrder) {
  ASSERT_EQ(Service({"-I"}).exit_code, 0);
  ASSERT_TRUE(WaitState(svc::kServiceRunning));
  ASSERT_EQ(Service({"-K"}).exit_code, 0);

  auto follower = platform::ChildProcess::Start({(BinDir() / "scm_status_follower").string(), kServiceName, "60"}, options_);
  ASSERT_TRUE(follower);
  ASSERT_TRUE(follower->WaitForOutput("1 STOPPED", 10s)) << follower->Error();
  ASSERT_EQ(Service({"-S"}).exit_code, 0);
  ASSERT_TRUE(WaitState(svc::kServiceRunning));
  ASSERT_EQ(Service({"-K"}).exit_code, 0);
  const auto lines_seen = [&] {
    const std::string output = follower->Output();
    return std::count(output.begin(), output.end(), '\n');
  };
  ASSERT_TRUE(Eventually([&] { return lines_seen() >= 5; }, 10s)) << follower->Output();

  // Every change, in order: the first line is the state at subscribing.
  std::istringstream lines(follower->Output());
  std::vector<std::string> states;
  for (std::string line; std::getline(lines, line);) states.push_back(line.substr(0, line.find(' ', 2)));
  const std::vector<std::string> expected{"1 STOPPED", "2 START_PENDING", "8 RUNNING", "4 STOP_PENDING", "1 STOPPED"};
  EXPECT_EQ(states, expected) << follower->Output();

  // Uninstalling ends the subscription with the deletion.
  ASSERT_EQ(Service({"-U"}).exit_code, 0);
  EXPECT_TRUE(follower->WaitForOutput("256 ", 10s)) << follower->Output();
}

TEST_F(ServiceInstallTest, CommandsOnAMissingOrStoppedServiceAndAConsoleDispatch) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
  };
  // Nothing installed: every operation that needs the service fails.
  for (const Case& c : {Case{{"-U"}, 1}, Case{{"-K"}, 1}, Case{{"-S"}, 1}, Case{{"-R"}, 1}, Case{{"-v", "-P"}, 1}}) {
    const platform::RunResult result = Service(c.args);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.args[0];
    EXPECT_EQ(result.error, "Service Operation failed\n") << c.args[0];
  }
  // "--service" from a console has no manager connection.
  const platform::RunResult dispatch = Service({"--service"});
  EXPECT_EQ(dispatch.exit_code, 1);
  EXPECT_EQ(dispatch.error, "Service Operation failed\n");

  // Installing twice: the second reports success and keeps the first one's
  // parameters.
  ASSERT_EQ(Service({"-I", "-vv"}).exit_code, 0);
  const platform::RunResult again = Service({"-I", "-v"});
  EXPECT_EQ(again.exit_code, 0) << again.error;
  EXPECT_NE(RecordValue("Parameters").find("-vv "), npos) << RecordValue("Parameters");
}

TEST_F(ServiceInstallTest, UninstallRightAfterAStartStopsTheServiceAndRemovesItsRecord) {
  // -I and -R return once the start is asked for, usually while the service
  // still reports start-pending: the uninstall must not take that for
  // "stopped" and leave the service running, marked for deletion.
  for (const char* start : {"-I", "-R"}) {
    if (std::string(start) == "-R") { ASSERT_EQ(Service({"-I"}).exit_code, 0); }
    if (std::string(start) == "-R") { ASSERT_TRUE(WaitState(svc::kServiceRunning, 20s)); }
    ASSERT_EQ(Service({start}).exit_code, 0) << start;
    const long process = Status().process_id;
    const platform::RunResult result = Service({"-U"});
    EXPECT_EQ(result.exit_code, 0) << start << ": " << result.error << ManagerLog();
    EXPECT_EQ(Program({"arvix-reg", "query", std::string("HKLM\\SYSTEM\\CurrentControlSet\\Services\\") + kServiceName})
                  .exit_code,
              1)
        << start << ManagerLog();
    if (process != 0) { EXPECT_TRUE(Eventually([&] { return !ProcessAlive(process); }, 10s)) << start; }
  }
}

TEST_F(ServiceInstallTest, ADamagedRecordIsNamedAndLeavesTheRestWorking) {
  ASSERT_EQ(Service({"-I"}).exit_code, 0);
  ASSERT_TRUE(WaitState(svc::kServiceRunning));
  ASSERT_EQ(Service({"-K"}).exit_code, 0);
  {
    reg::Key key;
    ASSERT_EQ(reg::Key::Open(reg::Hive::kLocalMachine, svc::ServiceKeyPath(platform::FromUtf8(kServiceName)),
                             reg::kKeyAllAccess, key),
              0u);
    const uint8_t broken[] = {1, 2, 3};
    ASSERT_EQ(key.SetValue(L"FailureActions", reg::kRegBinary, broken), 0u);
  }
  const platform::RunResult start = Service({"-S"});
  EXPECT_EQ(start.exit_code, 0);  // the start request's result is not examined
  EXPECT_NE(start.error.find("value \"FailureActions\""), npos) << start.error;
  EXPECT_EQ(Status().current_state, svc::kServiceStopped);
  EXPECT_NE(ManagerLog().find("value \"FailureActions\" is not a failure-actions record (3 bytes)"), npos)
      << ManagerLog();

  // The manager still serves, and the damaged record can be removed and
  // installed afresh.
  const platform::RunResult uninstall = Service({"-U"});
  EXPECT_EQ(uninstall.exit_code, 0) << uninstall.error;
  ASSERT_EQ(Service({"-I"}).exit_code, 0);
  EXPECT_TRUE(WaitState(svc::kServiceRunning));
}

TEST_F(ServiceInstallTest, TwoInstallersAtOnceRecordOneServiceThatRunsOnce) {
  std::vector<std::string> argv{(BinDir() / "arvix-service").string(), "-I", "-v"};
  auto first = platform::ChildProcess::Start(argv, options_);
  auto second = platform::ChildProcess::Start(argv, options_);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->Wait(60s).value_or(-1), 0) << first->Error();
  EXPECT_EQ(second->Wait(60s).value_or(-1), 0) << second->Error();
  svc::ServiceStatus status;
  ASSERT_TRUE(WaitState(svc::kServiceRunning, 20s, &status)) << ManagerLog();
  EXPECT_NE(RecordValue("Parameters").find("-v "), npos);
  // One manager and one service process: the log names one start.
  const std::string log = ManagerLog();
  size_t starts = 0;
  for (size_t at = log.find("started NORVEX"); at != npos; at = log.find("started NORVEX", at + 1)) ++starts;
  EXPECT_EQ(starts, 1u) << log;
}

}  // namespace
}  // namespace arvix::test
