#pragma once
// The service control manager of one system root (arvix-scm): starts the
// recorded services, carries controls to their dispatchers, keeps their
// status in the registry and applies their failure actions.
//
// Start takes the manager lock (scm/scm.lock), opens scm/scm.sock, takes
// back the service processes that a previous manager left running (they
// reconnect by their session) and starts every automatically started
// service that does not run. Run serves everything on one thread (poll over
// the socket, the connections and the service processes) until the "stop"
// command or the given event; then it stops the running services (shutdown
// control, up to 20 s) and releases the lock.
//
// Commands (one per connection, fields separated by tabs, answered with a
// Windows error code and a text): "ping" (answered "booting" while a
// service started at the manager's start is still start-pending, then
// "pong"); "start NAME ARG..." (answered once
// the process's dispatcher connected); "control NAME CODE" (answered with
// the status once the service's handler returned); "query NAME"; "delete
// NAME"; "stop". A service process's dispatcher sends "dispatch SESSION" or
// "reattach SESSION PID" and keeps its connection (platform/service_record.h).
//
// Failures of a service (its process ends without having reported stopped)
// count against its failure actions: the action of that number is applied
// (a restart after its delay); once the actions are used up within the
// reset period the service stays stopped and the failure goes to the event
// log. Not thread-safe: one thread calls Start and then Run.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/event.h"
#include "platform/local_socket.h"
#include "platform/process_watch.h"
#include "platform/service_control.h"

namespace scm {

class ServiceManager {
 public:
  ServiceManager();
  ~ServiceManager();
  ServiceManager(const ServiceManager&) = delete;
  ServiceManager& operator=(const ServiceManager&) = delete;

  // 0 when the manager serves; ERROR_ALREADY_EXISTS when another manager
  // holds the system root; another code (with `error`) on failure.
  uint32_t Start(std::string* error);
  void Run(const platform::Event* stop = nullptr);

 private:
  using Clock = std::chrono::steady_clock;
  struct Service;
  struct Connection;

  void Accept();
  void OnReadable(uint64_t id);
  void OnCommand(uint64_t id, const std::string& line);
  void OnStatus(Service& service, const std::string& text);
  void OnControlDone(Service& service);
  void OnProcessEnded(Service& service);
  void OnTimers();

  uint32_t StartService(Service& service, const std::vector<std::wstring>& arguments, std::string* detail);
  uint32_t Control(Service& service, uint32_t control, std::string* detail);
  void Record(Service& service, const platform::service::ServiceStatus& status);
  void AfterStop(Service& service);
  void Reply(uint64_t id, uint32_t status, const std::string& text);
  void ReplyWaiters(std::vector<uint64_t>& waiters, uint32_t status, const std::string& text);
  void CloseConnection(uint64_t id);
  Service* Find(const std::wstring& name, bool create);
  Service* FindSession(const std::string& session);
  void ShutdownServices();

  int lock_fd_ = -1;
  platform::LocalSocket listener_;
  std::map<std::wstring, std::unique_ptr<Service>> services_;  // by folded name
  std::map<uint64_t, std::unique_ptr<Connection>> connections_;  // by id, never reused
  uint64_t next_id_ = 1;
  bool stopping_ = false;
};

// The "arvix-scm run" command: runs the manager of the current system root
// until "arvix-scm stop", SIGINT, SIGTERM or SIGHUP. Returns the exit code
// (0 also when another manager already runs).
int RunManagerCommand();
// "arvix-scm stop": asks the running manager to stop its services and end.
int StopManagerCommand();

}  // namespace scm
