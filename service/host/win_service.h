#pragma once
// CWinService: a service of the system's service control manager that
// installs, uninstalls, starts, stops and restarts itself, stores its
// command-line options in its registry key, and, when the manager starts
// the executable, runs its main function and control handler.
//
// Every operation but Dispatch opens the manager and the service with full
// access and closes both before it returns; they run on the caller's thread
// (the main thread of a command). Dispatch blocks in the service dispatcher
// until the service has stopped: ServiceMain then runs on a thread of the
// dispatcher and ControlHandler on the thread that called Dispatch. One
// service object per process may be dispatched.
//
// Failures are results (false), never exceptions; FailureDetail() tells
// what the manager explained about a failed step of the last operation (a
// damaged record, a start it refused, a stop that did not finish in time),
// empty when it said nothing. A start whose request failed is still a
// success when the status can be queried, so the detail may come with one.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "host/service_operation.h"
#include "platform/service_control.h"

namespace norvex {

struct ServiceFailureActions {
  uint32_t reset_period_s = 0;
  std::wstring reboot_message;
  std::wstring command;
  std::vector<platform::service::FailureAction> actions;
};

class CWinService {
 public:
  CWinService(std::wstring service_name, std::wstring display_name, std::wstring description,
              std::vector<std::wstring> depends_on, std::vector<std::wstring> dependents,
              ServiceFailureActions failure_actions);
  virtual ~CWinService();
  CWinService(const CWinService&) = delete;
  CWinService& operator=(const CWinService&) = delete;

  // The controls, called on the dispatcher's thread; nothing by default.
  virtual void OnStop() {}
  virtual void OnShutdown() {}
  virtual void OnPause() {}
  virtual void OnContinue() {}
  // The service's work, on the service's thread; returns its result.
  virtual int Run(const std::vector<std::wstring>& arguments) { return 0; }

  // Performs the operation; numbers outside 1 to 7 do nothing and succeed.
  bool Operation(ServiceOperation operation, const std::wstring& parameters);

  bool Install(const std::wstring& parameters);
  bool Uninstall();
  bool StartService(const std::wstring& parameters);
  bool StopService();
  bool Restart();
  bool Dispatch();
  bool SetParameters(const std::wstring& parameters);

  const std::wstring& ServiceName() const { return service_name_; }
  const std::wstring& FailureDetail() const { return failure_detail_; }

  // How long StopService waits for the service to reach stopped.
  void SetStopTimeLimit(std::chrono::milliseconds limit) { stop_time_limit_ = limit; }

  // The dispatcher's entry points (public for the dispatcher's callbacks
  // and for tests that drive them directly).
  static void ServiceMain(std::vector<std::wstring> arguments);
  static void ControlHandler(uint32_t control);
  // The status last reported (or prepared) by ServiceMain and ControlHandler.
  static platform::service::ServiceStatus ReportedStatus();
  // Makes `service` the process's service object without a dispatcher, in
  // `state`, so that tests can drive ControlHandler; null clears it.
  static void RegisterForTest(CWinService* service, uint32_t state);

 protected:
  // Adds this service's name to (or removes it from) the DependOnService of
  // every dependent, and writes its own depends-on list when adding.
  void SetDependencies(bool adding);
  // Writes the parameters text as "Parameters" (deletes it when empty).
  void StoreParameters(const std::wstring& parameters);

 private:
  bool Exists();
  bool OpenHandles(platform::service::ManagerHandle& manager, platform::service::ServiceHandle& service);
  void NoteFailure();

  std::wstring service_name_;
  std::wstring display_name_;
  std::wstring description_;
  std::vector<std::wstring> depends_on_;
  std::vector<std::wstring> dependents_;
  ServiceFailureActions failure_actions_;
  std::chrono::milliseconds stop_time_limit_{std::chrono::seconds(30)};
  std::wstring failure_detail_;
};

}  // namespace norvex
