#pragma once
// A test root with the driver package installed in which arvix-service is
// installed as a service of the arvix-scm stand-in (started on demand by
// the first service operation) and controlled through its command line.
// The test process uses the same root, so it can ask the manager itself.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/service_control.h"
#include "processing/service_run.h"

namespace arvix::test {

inline constexpr const char* kServiceName = "NORVEX Arvix drv";

class ServiceControlTest : public ServiceRunTest {
 protected:
  void TearDown() override;

  // Runs arvix-service with `args` to its end.
  platform::RunResult Service(const std::vector<std::string>& args);
  // The service's status as the manager reports it (state 0 when it could
  // not be queried).
  platform::service::ServiceStatus Status();
  // Waits until the service's state is `state`; returns the status then.
  bool WaitState(uint32_t state, std::chrono::milliseconds deadline = std::chrono::seconds(20),
                 platform::service::ServiceStatus* status = nullptr);
  // What the service's processes printed (the manager keeps it below the
  // root), and what the manager itself logged.
  std::string ServiceLog() const;
  std::string ManagerLog() const;
  // A value of the service's record as arvix-reg shows it ("" when absent).
  std::string RecordValue(const std::string& value);
  static bool ProcessAlive(long pid);
};

}  // namespace arvix::test
