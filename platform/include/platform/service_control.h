#pragma once
// The service control manager: installing, configuring and controlling
// services (the client side), and connecting a service process to the
// manager (the service side), with the semantics and error codes of the
// Windows service functions (OpenSCManager, CreateService, DeleteService,
// ChangeServiceConfig2, StartService, ControlService, QueryServiceStatusEx,
// NotifyServiceStatusChange, StartServiceCtrlDispatcher,
// RegisterServiceCtrlHandler, SetServiceStatus).
//
// Every call returns a Windows error code (platform/error_codes.h); nothing
// throws. The codes callers see:
//   5     ERROR_ACCESS_DENIED            the handle lacks the right, or the
//                                        caller may not change services
//                                        (administrator rights)
//   1052  ERROR_INVALID_SERVICE_CONTROL  the service does not accept it
//   1053  ERROR_SERVICE_REQUEST_TIMEOUT  the service did not connect in time
//   1056  ERROR_SERVICE_ALREADY_RUNNING
//   1060  ERROR_SERVICE_DOES_NOT_EXIST
//   1061  ERROR_SERVICE_CANNOT_ACCEPT_CTRL  start or stop pending
//   1062  ERROR_SERVICE_NOT_ACTIVE
//   1063  ERROR_FAILED_SERVICE_CONTROLLER_CONNECT  (dispatcher, not started
//                                        by the manager)
//   1067  ERROR_PROCESS_ABORTED          the service process ended at start
//   1072  ERROR_SERVICE_MARKED_FOR_DELETE
//   1073  ERROR_SERVICE_EXISTS
//   1009  ERROR_BADDB                    the service's record is damaged;
//                                        LastServiceErrorDetail() names the
//                                        value
//
// On Linux the manager is the arvix-scm stand-in of the system root, started
// on demand by the first call that needs it. Services are recorded in the
// machine hive under SYSTEM\CurrentControlSet\Services\<name>, as Windows
// records them; the status of a service is kept there too (subkey
// "Status"), so that a status subscription is a registry watch.
//
// On Windows the calls are the system's own and return its codes;
// LastServiceErrorDetail() names the failed call and its service. A status
// subscription there asks for the status every 20 ms (pending states) or
// 50 ms, so a state shorter than that can be missed; a deletion is seen
// once the service's last handle is closed. StartService retries while the
// manager's database is locked by its start of the automatic services.
//
// Handles are move-only RAII owners and may be used from any thread, one
// call at a time per handle.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::service {

// Access rights, with Windows' numbers.
inline constexpr uint32_t kScManagerConnect = 0x0001;
inline constexpr uint32_t kScManagerCreateService = 0x0002;
inline constexpr uint32_t kScManagerEnumerateService = 0x0004;
inline constexpr uint32_t kScManagerAllAccess = 0xF003F;
inline constexpr uint32_t kServiceQueryConfig = 0x0001;
inline constexpr uint32_t kServiceChangeConfig = 0x0002;
inline constexpr uint32_t kServiceQueryStatus = 0x0004;
inline constexpr uint32_t kServiceStart = 0x0010;
inline constexpr uint32_t kServiceStop = 0x0020;
inline constexpr uint32_t kServicePauseContinue = 0x0040;
inline constexpr uint32_t kServiceInterrogate = 0x0080;
inline constexpr uint32_t kServiceDelete = 0x00010000;
inline constexpr uint32_t kServiceAllAccess = 0xF01FF;

// Service types, start types and error control.
inline constexpr uint32_t kServiceWin32OwnProcess = 0x10;
inline constexpr uint32_t kServiceAutoStart = 2;
inline constexpr uint32_t kServiceDemandStart = 3;
inline constexpr uint32_t kServiceDisabled = 4;
inline constexpr uint32_t kServiceErrorNormal = 1;

// Current states.
inline constexpr uint32_t kServiceStopped = 1;
inline constexpr uint32_t kServiceStartPending = 2;
inline constexpr uint32_t kServiceStopPending = 3;
inline constexpr uint32_t kServiceRunning = 4;
inline constexpr uint32_t kServiceContinuePending = 5;
inline constexpr uint32_t kServicePausePending = 6;
inline constexpr uint32_t kServicePaused = 7;

// Controls and the controls a service accepts.
inline constexpr uint32_t kControlStop = 1;
inline constexpr uint32_t kControlPause = 2;
inline constexpr uint32_t kControlContinue = 3;
inline constexpr uint32_t kControlInterrogate = 4;
inline constexpr uint32_t kControlShutdown = 5;
inline constexpr uint32_t kAcceptStop = 0x1;
inline constexpr uint32_t kAcceptPauseContinue = 0x2;
inline constexpr uint32_t kAcceptShutdown = 0x4;

// Status-change notification masks (SERVICE_NOTIFY_*): the bit of a state is
// 1 << (state - 1); a deleted service reports kNotifyDeleted.
inline constexpr uint32_t kNotifyStopped = 0x1;
inline constexpr uint32_t kNotifyStartPending = 0x2;
inline constexpr uint32_t kNotifyStopPending = 0x4;
inline constexpr uint32_t kNotifyRunning = 0x8;
inline constexpr uint32_t kNotifyDeleted = 0x100;

// SERVICE_STATUS_PROCESS.
struct ServiceStatus {
  uint32_t service_type = kServiceWin32OwnProcess;
  uint32_t current_state = kServiceStopped;
  uint32_t controls_accepted = 0;
  uint32_t win32_exit_code = 0;
  uint32_t service_specific_exit_code = 0;
  uint32_t check_point = 0;
  uint32_t wait_hint = 0;
  uint32_t process_id = 0;
  uint32_t service_flags = 0;
};

// "STOPPED", "START_PENDING", ... ("UNKNOWN(n)" for others).
std::wstring StateName(uint32_t state);

enum class FailureActionType : uint32_t { kNone = 0, kRestart = 1, kReboot = 2, kRunCommand = 3 };
struct FailureAction {
  FailureActionType type = FailureActionType::kNone;
  uint32_t delay_ms = 0;
};
// SERVICE_FAILURE_ACTIONS. The manager counts a service's failures (deaths
// without a stopped report) and applies the action of that number; a
// failure after the last action leaves the service stopped and is written
// to the event log. The count starts again once `reset_period_s` passes
// without a failure.
struct FailureActions {
  uint32_t reset_period_s = 0;
  std::wstring reboot_message;
  std::wstring command;
  std::vector<FailureAction> actions;
};

// What CreateService takes beyond the names.
struct ServiceConfig {
  uint32_t service_type = kServiceWin32OwnProcess;
  uint32_t start_type = kServiceDemandStart;
  uint32_t error_control = kServiceErrorNormal;
  std::wstring binary_path;                // command line: program and arguments
  std::vector<std::wstring> dependencies;  // DependOnService
  std::wstring account;                    // empty: LocalSystem
};

// The detail of the calling thread's last failure that the manager
// explained (for example which value of a damaged record it could not
// read); empty when there is none.
std::wstring LastServiceErrorDetail();

class ServiceHandle;

// An open connection to the service control manager (SC_HANDLE of
// OpenSCManager). Opening starts the manager of the system root when none
// runs.
class ManagerHandle {
 public:
  ManagerHandle() noexcept;
  ~ManagerHandle();
  ManagerHandle(ManagerHandle&& other) noexcept;
  ManagerHandle& operator=(ManagerHandle&& other) noexcept;
  ManagerHandle(const ManagerHandle&) = delete;
  ManagerHandle& operator=(const ManagerHandle&) = delete;

  // Rights beyond kScManagerConnect and enumeration need administrator
  // rights (else 5). 1053 when the manager could not be started.
  static uint32_t Open(uint32_t access, ManagerHandle& out);
  bool IsOpen() const noexcept { return access_ != 0; }
  uint32_t Access() const noexcept { return access_; }
  void Close() noexcept;

 private:
  friend class ServiceHandle;
  uint32_t access_ = 0;
  uintptr_t native_ = 0;  // the system's handle where there is one (Windows)
};

// An open service (SC_HANDLE of OpenService/CreateService).
class ServiceHandle {
 public:
  ServiceHandle() noexcept;
  ~ServiceHandle();
  ServiceHandle(ServiceHandle&& other) noexcept;
  ServiceHandle& operator=(ServiceHandle&& other) noexcept;
  ServiceHandle(const ServiceHandle&) = delete;
  ServiceHandle& operator=(const ServiceHandle&) = delete;

  // 1060 when no such service is recorded; 1072 when it is marked for
  // deletion. Rights that change the service need administrator rights.
  static uint32_t Open(const ManagerHandle& manager, std::wstring_view name, uint32_t access,
                       ServiceHandle& out);
  // Records a new service. 1073 when the name is taken (also when another
  // caller creates it at the same moment: exactly one of them succeeds);
  // the manager handle needs kScManagerCreateService.
  static uint32_t Create(const ManagerHandle& manager, std::wstring_view name, std::wstring_view display_name,
                         uint32_t access, const ServiceConfig& config, ServiceHandle& out);

  bool IsOpen() const noexcept { return !name_.empty(); }
  const std::wstring& Name() const noexcept { return name_; }
  uint32_t Access() const noexcept { return access_; }
  void Close() noexcept;

  // Marks the service for deletion: its record goes at once when it is
  // stopped, otherwise when it stops. Needs kServiceDelete.
  uint32_t Delete();
  // ChangeServiceConfig2 with SERVICE_CONFIG_DESCRIPTION and
  // SERVICE_CONFIG_FAILURE_ACTIONS. Need kServiceChangeConfig (and
  // kServiceStart for restart actions, as on Windows).
  uint32_t ChangeDescription(std::wstring_view description);
  uint32_t ChangeFailureActions(const FailureActions& actions);
  // Starts the service with `arguments` after its name; returns once its
  // process has connected its dispatcher (1053 after 30 s, 1067 when it
  // ended first). Needs kServiceStart.
  uint32_t Start(const std::vector<std::wstring>& arguments = {});
  // Sends a control and returns the status after the service handled it.
  // Stop needs kServiceStop, interrogate kServiceInterrogate, shutdown is
  // refused (87) as on Windows, where only the system sends it.
  uint32_t Control(uint32_t control, ServiceStatus* status);
  // Needs kServiceQueryStatus.
  uint32_t QueryStatus(ServiceStatus* status) const;

 private:
  std::wstring name_;
  uint32_t access_ = 0;
  uintptr_t native_ = 0;  // the system's handle where there is one (Windows)
};

// A subscription to a service's status changes (NotifyServiceStatusChange,
// armed again after every notification). The callback runs on the
// subscription's own thread, once for every change of state in the order
// they happened (intermediate states are not lost; reports that only move
// the checkpoint are not changes), with the new status and the
// notification bit of its state; kNotifyDeleted when the service's record
// was deleted (the subscription then ends). The first call reports the
// status at the time of subscribing. Needs kServiceQueryStatus. The
// destructor cancels and waits for the thread; the callback must not
// destroy its own subscription.
class StatusSubscription {
 public:
  using Callback = std::function<void(uint32_t notification, const ServiceStatus& status)>;
  StatusSubscription() noexcept;
  ~StatusSubscription();
  StatusSubscription(const StatusSubscription&) = delete;
  StatusSubscription& operator=(const StatusSubscription&) = delete;

  uint32_t Start(const ServiceHandle& service, Callback callback);
  void Stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// ---- The service's side ----

// StartServiceCtrlDispatcher for a process of one service: connects to the
// manager that started this process and runs `service_main` on a thread of
// its own with the service's name as element 0 of its arguments (then the
// start arguments). Control handlers run on the calling thread. Returns 0
// when the service has reported stopped and `service_main` has returned;
// 1063 at once when the process was not started by the manager.
uint32_t StartServiceCtrlDispatcher(const std::function<void(std::vector<std::wstring>)>& service_main);

// The status handle of a registered control handler.
using StatusHandle = uintptr_t;

// RegisterServiceCtrlHandler: `handler` receives every control on the
// dispatcher's thread. Returns 0 and no handle when called outside a
// service_main (1063), or for another service's name (1060).
StatusHandle RegisterServiceCtrlHandler(std::wstring_view name, std::function<void(uint32_t control)> handler,
                                        uint32_t* error = nullptr);
// SetServiceStatus: reports the status to the manager (the process id is
// filled in). 6 for an unknown handle.
uint32_t SetServiceStatus(StatusHandle handle, const ServiceStatus& status);

}  // namespace platform::service
