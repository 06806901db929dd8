/*
 * Helpers of the service control fixture. They run arvix-service in the test root, ask the manager
 * for the service's status and poll it for a wanted state, read the service and manager logs and
 * the service's registry record, and check whether a process still lives. Status connects to the
 * manager afresh on each call, so WaitState's polls each make a new connection.
 */
#include "service/service_fixture.h"

#include <fstream>
#include <sstream>

#include "platform/text.h"

namespace arvix::test {

namespace svc = platform::service;
using namespace std::chrono_literals;

namespace {
// Opened in binary so the text comes back byte for byte; a file that cannot be opened yields an
// empty string.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}
}  // namespace

void ServiceControlTest::TearDown() {
  // The manager stops the service before the driver host goes away.
  if (root_) Program({"arvix-scm", "stop"});
  ServiceRunTest::TearDown();
}

platform::RunResult ServiceControlTest::Service(const std::vector<std::string>& args) {
  std::vector<std::string> all{"arvix-service"};
  all.insert(all.end(), args.begin(), args.end());
  return Program(all);
}

svc::ServiceStatus ServiceControlTest::Status() {
  svc::ServiceStatus status;
  // Any failed step resets the state to 0 below, so whatever a failed step left in the struct
  // never reads as a real state.
  status.current_state = 0;
  svc::ManagerHandle manager;
  svc::ServiceHandle service;
  // Each step runs only when the previous one returned 0.
  if (svc::ManagerHandle::Open(svc::kScManagerConnect, manager) != 0 ||
      svc::ServiceHandle::Open(manager, platform::FromUtf8(kServiceName), svc::kServiceQueryStatus, service) != 0 ||
      service.QueryStatus(&status) != 0) {
    status.current_state = 0;
  }
  return status;
}

bool ServiceControlTest::WaitState(uint32_t state, std::chrono::milliseconds deadline, svc::ServiceStatus* status) {
  svc::ServiceStatus last;
  // `last` keeps the final poll, so on a timeout the caller still sees where the service got
  // stuck, for example START_PENDING.
  const bool reached = Eventually(
      [&] {
        last = Status();
        return last.current_state == state;
      },
      deadline);
  if (status != nullptr) *status = last;
  return reached;
}

std::string ServiceControlTest::ServiceLog() const {
  return ReadFile(root_->Path() / "scm" / "service-NORVEX_Arvix_drv.log");
}

std::string ServiceControlTest::ManagerLog() const { return ReadFile(root_->Path() / "scm" / "scm.log"); }

// Returns arvix-reg's whole output, type column included, so tests search it with find; a nonzero
// exit gives "".
std::string ServiceControlTest::RecordValue(const std::string& value) {
  const platform::RunResult query =
      Program({"arvix-reg", "query", std::string("HKLM\\SYSTEM\\CurrentControlSet\\Services\\") + kServiceName, "/v", value});
  return query.exit_code == 0 ? query.output : std::string();
}

bool ServiceControlTest::ProcessAlive(long pid) {
  // A process that has ended but was not yet reaped (its supervisor was
  // killed) is a zombie: the state after the name in /proc/PID/stat is Z.
  if (pid <= 0) return false;
  // A pid with no /proc entry reads as an empty string, finds no ')' and counts as not alive.
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  // Searching from the end copes with a name that holds ')' or spaces. In "123 (arvix-service) S 1
  // ..." the state S sits two past the ')'.
  const size_t name_end = stat.rfind(')');
  return name_end != std::string::npos && name_end + 2 < stat.size() && stat[name_end + 2] != 'Z';
}

}  // namespace arvix::test
