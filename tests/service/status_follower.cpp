// Follows a service's status from a process of its own, as the manager
// does: prints one line per change, "<notification> <state name> <pid>",
// until the service is deleted or SECONDS have passed.
//   scm_status_follower SERVICE SECONDS
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/service_control.h"
#include "platform/text.h"

int main(int argc, char** argv) {
  namespace svc = platform::service;
  if (argc != 3) {
    std::fprintf(stderr, "usage: scm_status_follower SERVICE SECONDS\n");
    return 2;
  }
  svc::ManagerHandle manager;
  if (const uint32_t rc = svc::ManagerHandle::Open(svc::kScManagerConnect, manager); rc != 0) {
    std::fprintf(stderr, "OpenSCManager: %u\n", rc);
    return 1;
  }
  svc::ServiceHandle service;
  if (const uint32_t rc = svc::ServiceHandle::Open(manager, platform::FromUtf8(argv[1]), svc::kServiceQueryStatus, service);
      rc != 0) {
    std::fprintf(stderr, "OpenService: %u\n", rc);
    return 1;
  }
  svc::StatusSubscription subscription;
  const uint32_t rc = subscription.Start(service, [](uint32_t notification, const svc::ServiceStatus& status) {
    std::printf("%u %s %u\n", notification, platform::ToUtf8(svc::StateName(status.current_state)).c_str(),
                status.process_id);
    std::fflush(stdout);
  });
  if (rc != 0) {
    std::fprintf(stderr, "subscribe: %u\n", rc);
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(std::atoi(argv[2])));
  return 0;
}
