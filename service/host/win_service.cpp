/*
 * Manages the process's own service through the service control manager and the registry. The
 * command operations each open fresh handles, report failures as false and keep the manager's
 * explanation in failure_detail_. Install, start and parameter changes also write the service's
 * registry key: the "Parameters" text and the DependOnService lists. When the manager starts the
 * executable, Dispatch records the object in the file-wide state and blocks. ServiceMain then
 * reads the stored parameters, appends them to the manager's arguments, reports running and calls
 * Run. ControlHandler turns controls into status reports and virtual calls on that same recorded
 * object.
 */
#include "host/win_service.h"

#include <filesystem>
#include <mutex>
#include <thread>

#include "host/service_arguments.h"
#include "logging/log.h"
#include "platform/error_codes.h"
#include "platform/paths.h"
#include "platform/registry.h"

namespace norvex {
namespace {

namespace svc = platform::service;
namespace reg = platform::registry;

constexpr std::wstring_view kServicesKey = L"SYSTEM\\CurrentControlSet\\Services";
constexpr std::wstring_view kParametersValue = L"Parameters";
// The controls every report but the start-pending ones announces as accepted.
constexpr uint32_t kAcceptStopShutdown = svc::kAcceptStop | svc::kAcceptShutdown;
// A dependent whose DependOnService value is larger than this is left untouched.
constexpr size_t kMaxDependOnServiceBytes = 1024;

// The process-wide state of the service run: the object that Dispatch
// registered, the status record, its handle and the checkpoint counter. The
// record is written by ServiceMain and by the handler; each report passes
// the whole record.
struct ServiceState {
  // Set by Dispatch (or RegisterForTest) and cleared by the destructor of that same object. The
  // handler and ServiceMain reach the object only through this.
  CWinService* service = nullptr;
  svc::ServiceStatus status;
  // Zero until ServiceMain has registered the handler; Report sends nothing while it is zero.
  svc::StatusHandle handle = 0;
  // Starts at 1 and is post-incremented, so the first start-pending report carries checkpoint 1
  // and the next call returns 2.
  uint32_t checkpoint = 1;
};
ServiceState g_state;

uint32_t NextCheckpoint() { return g_state.checkpoint++; }

// The service type is set on every report. Without a handle, as in tests, the record is only
// prepared for ReportedStatus to read.
void Report() {
  g_state.status.service_type = svc::kServiceWin32OwnProcess;
  if (g_state.handle != 0) svc::SetServiceStatus(g_state.handle, g_state.status);
}

// Clears the Win32 exit code on each report.
void ReportStatus(uint32_t state, uint32_t accepted, uint32_t wait_hint, uint32_t checkpoint) {
  g_state.status.current_state = state;
  g_state.status.controls_accepted = accepted;
  g_state.status.win32_exit_code = 0;
  g_state.status.wait_hint = wait_hint;
  g_state.status.check_point = checkpoint;
  Report();
}

// The stored parameters text: the characters up to the first zero or the
// end of the data; empty when the key or the value is missing.
std::wstring ReadParameters(const std::wstring& service_name) {
  reg::Key key;
  if (reg::Key::Open(reg::Hive::kLocalMachine, std::wstring(kServicesKey) + L"\\" + service_name, reg::kKeyQueryValue,
                     key) != platform::kErrorSuccess)
    return {};
  std::wstring text;
  // Accepts a plain or an expandable string value and returns it unexpanded.
  if (key.GetString(kParametersValue, &text, reg::kRrfRtRegSz | reg::kRrfRtRegExpandSz | reg::kRrfNoExpand) !=
      platform::kErrorSuccess)
    return {};
  return text;
}

}  // namespace

CWinService::CWinService(std::wstring service_name, std::wstring display_name, std::wstring description,
                         std::vector<std::wstring> depends_on, std::vector<std::wstring> dependents,
                         ServiceFailureActions failure_actions)
    : service_name_(std::move(service_name)),
      display_name_(std::move(display_name)),
      description_(std::move(description)),
      depends_on_(std::move(depends_on)),
      dependents_(std::move(dependents)),
      failure_actions_(std::move(failure_actions)) {}

// Clears the pointer only when it is this object's, so a later control or ServiceMain finds no
// object instead of this destroyed one.
CWinService::~CWinService() {
  if (g_state.service == this) g_state.service = nullptr;
}

// When the manager explains nothing, an earlier detail from the same operation is kept.
void CWinService::NoteFailure() {
  const std::wstring detail = svc::LastServiceErrorDetail();
  if (!detail.empty()) failure_detail_ = detail;
}

bool CWinService::OpenHandles(svc::ManagerHandle& manager, svc::ServiceHandle& service) {
  if (svc::ManagerHandle::Open(svc::kScManagerAllAccess, manager) != platform::kErrorSuccess) {
    NoteFailure();
    return false;
  }
  if (svc::ServiceHandle::Open(manager, service_name_, svc::kServiceAllAccess, service) != platform::kErrorSuccess) {
    NoteFailure();
    return false;
  }
  return true;
}

// True only when both handles open. A missing service therefore also records the manager's
// explanation.
bool CWinService::Exists() {
  svc::ManagerHandle manager;
  svc::ServiceHandle service;
  return OpenHandles(manager, service);
}

// The detail is cleared here, so it describes only this operation.
bool CWinService::Operation(ServiceOperation operation, const std::wstring& parameters) {
  failure_detail_.clear();
  if (service_name_.empty()) return false;
  switch (operation) {
    case ServiceOperation::kInstall: return Install(parameters);
    case ServiceOperation::kUninstall: return Uninstall();
    case ServiceOperation::kStart: return StartService(parameters);
    case ServiceOperation::kRestart: return Restart();
    case ServiceOperation::kDispatch: return Dispatch();
    case ServiceOperation::kStop: return StopService();
    case ServiceOperation::kSetParameters: return SetParameters(parameters);
    // kNone and numbers outside the enum do nothing and succeed.
    default: return true;
  }
}

bool CWinService::Install(const std::wstring& parameters) {
  if (service_name_.empty()) return false;
  // An installed service is left as it is: no parameters are stored and no start is requested.
  if (Exists()) return true;
  // Exists failing is expected here, so its detail is dropped before the real steps.
  failure_detail_.clear();
  svc::ManagerHandle manager;
  if (svc::ManagerHandle::Open(svc::kScManagerAllAccess, manager) != platform::kErrorSuccess) {
    NoteFailure();
    return false;
  }
  svc::ServiceConfig config;
  config.service_type = svc::kServiceWin32OwnProcess;
  config.start_type = svc::kServiceAutoStart;
  config.error_control = svc::kServiceErrorNormal;
  // The path is quoted so a folder with spaces stays one argument.
  config.binary_path = L"\"" + platform::ExecutablePath().wstring() + L"\" --service";
  svc::ServiceHandle service;
  const uint32_t created =
      svc::ServiceHandle::Create(manager, service_name_, display_name_, svc::kServiceAllAccess, config, service);
  if (created != platform::kErrorSuccess) {
    // Another installer may have recorded it at the same moment: then it
    // exists, which is what was asked for.
    if (created == platform::kErrorServiceExists) return true;
    NoteFailure();
    return false;
  }
  svc::FailureActions actions;
  actions.reset_period_s = failure_actions_.reset_period_s;
  actions.reboot_message = failure_actions_.reboot_message;
  actions.command = failure_actions_.command;
  actions.actions = failure_actions_.actions;
  // The failure actions, description and dependencies are written without checking their results;
  // only creation and the final start decide the outcome.
  service.ChangeFailureActions(actions);
  if (!description_.empty()) service.ChangeDescription(description_);
  SetDependencies(true);
  if (!parameters.empty()) StoreParameters(parameters);
  // The result is whether the new service's status can be queried after the start request.
  return StartService(L"");
}

bool CWinService::Uninstall() {
  if (service_name_.empty()) return false;
  StopService();
  // A missing service fails the uninstall, and so does a stop that does not finish, which leaves
  // the service installed.
  if (!Exists()) return false;
  if (!StopService()) return false;
  SetDependencies(false);
  svc::ManagerHandle manager;
  svc::ServiceHandle service;
  if (!OpenHandles(manager, service)) return false;
  if (service.Delete() != platform::kErrorSuccess) {
    NoteFailure();
    return false;
  }
  return true;
}

bool CWinService::StartService(const std::wstring& parameters) {
  if (service_name_.empty()) return false;
  svc::ManagerHandle manager;
  svc::ServiceHandle service;
  if (!OpenHandles(manager, service)) return false;
  // Parameters are stored before the start so that ServiceMain reads them.
  if (!parameters.empty()) StoreParameters(parameters);
  // The start request's own result is not examined (a service that already
  // runs is fine); why the manager could not start it is still explained.
  const uint32_t started = service.Start();
  if (started != platform::kErrorSuccess && started != platform::kErrorServiceAlreadyRunning) NoteFailure();
  svc::ServiceStatus status;
  // Success means the status could be queried, whatever the start request returned.
  return service.QueryStatus(&status) == platform::kErrorSuccess;
}

bool CWinService::StopService() {
  if (service_name_.empty()) return false;
  svc::ManagerHandle manager;
  svc::ServiceHandle service;
  if (!OpenHandles(manager, service)) return false;
  svc::ServiceStatus status;
  if (service.QueryStatus(&status) != platform::kErrorSuccess) {
    NoteFailure();
    return false;
  }
  // One deadline covers both waits, so the limit bounds the settling of a start and the stop
  // together. With the default 30000 ms, the message reports "30 seconds".
  const auto deadline = std::chrono::steady_clock::now() + stop_time_limit_;
  // Polls while `keep_waiting` holds for the last status; the wait hint of
  // our service is 0 while it winds down, so a short floor keeps the poll
  // from spinning.
  const auto wait_while = [&](auto keep_waiting) {
    while (keep_waiting(status.current_state)) {
      if (std::chrono::steady_clock::now() >= deadline) {
        failure_detail_ = L"Service \"" + service_name_ + L"\" did not stop within " +
                          std::to_wstring(stop_time_limit_.count() / 1000) + L" seconds; its last state was " +
                          svc::StateName(status.current_state);
        return false;
      }
      // A wait hint of 3000 ms sleeps 3 s; a hint of 0 sleeps the 10 ms floor.
      std::this_thread::sleep_for(
          std::max(std::chrono::milliseconds(status.wait_hint), std::chrono::milliseconds(10)));
      if (service.QueryStatus(&status) != platform::kErrorSuccess) {
        NoteFailure();
        return false;
      }
    }
    return true;
  };
  // A service that is still starting would run on after a caller that took
  // "not running" for "stopped" (an uninstall right after a start would
  // leave it running, marked for deletion): let the start settle first.
  if (!wait_while([](uint32_t state) { return state == svc::kServiceStartPending; })) return false;
  // Only a running service is sent the stop control. A stop already pending is just waited for,
  // and any other state, stopped among them, counts as done.
  if (status.current_state == svc::kServiceRunning) {
    if (service.Control(svc::kControlStop, &status) != platform::kErrorSuccess) {
      NoteFailure();
      return false;
    }
  } else if (status.current_state != svc::kServiceStopPending) {
    return true;
  }
  // Stopping, whether we asked or somebody else did: wait for the end.
  return wait_while([](uint32_t state) { return state != svc::kServiceStopped; });
}

// The stop's result is not checked; the restart succeeds when the start's status query does.
bool CWinService::Restart() {
  StopService();
  return StartService(L"");
}

bool CWinService::SetParameters(const std::wstring& parameters) {
  if (service_name_.empty()) return false;
  bool ran = false;
  bool exists = false;
  {
    svc::ManagerHandle manager;
    svc::ServiceHandle service;
    exists = OpenHandles(manager, service);
    svc::ServiceStatus status;
    if (exists && service.QueryStatus(&status) == platform::kErrorSuccess &&
        status.current_state == svc::kServiceRunning) {
      StopService();
      ran = true;
    }
  }
  if (exists) StoreParameters(parameters);
  // The service is restarted only if it was running before, so the new parameters take effect only
  // when it runs again. A stopped service stays stopped.
  if (ran) StartService(L"");
  // The result is whether the service exists; the results of the stop, the write and the start are
  // not checked.
  return exists;
}

void CWinService::StoreParameters(const std::wstring& parameters) {
  reg::Key key;
  if (reg::Key::Open(reg::Hive::kLocalMachine, std::wstring(kServicesKey) + L"\\" + service_name_, reg::kKeyAllAccess,
                     key) != platform::kErrorSuccess)
    return;
  // An empty text removes the value, so ReadParameters later returns empty.
  if (!parameters.empty()) {
    key.SetString(kParametersValue, parameters);
  } else {
    key.DeleteValue(kParametersValue);
  }
}

void CWinService::SetDependencies(bool adding) {
  reg::Key services;
  if (reg::Key::Open(reg::Hive::kLocalMachine, kServicesKey, reg::kKeyAllAccess, services) != platform::kErrorSuccess)
    return;
  for (const std::wstring& dependent : dependents_) {
    reg::Key key;
    if (reg::Key::Open(services, dependent, reg::kKeyAllAccess, key) != platform::kErrorSuccess) continue;
    std::vector<std::wstring> list;
    uint32_t type = 0;
    std::vector<uint8_t> data;
    const uint32_t rc = key.QueryValue(L"DependOnService", &type, &data);
    // A missing value starts an empty list when adding; when removing there is nothing to take
    // out.
    if (rc == platform::kErrorFileNotFound) {
      if (!adding) continue;
    } else if (rc != platform::kErrorSuccess || type != reg::kRegMultiSz || data.size() > kMaxDependOnServiceBytes) {
      continue;
    } else {
      list = reg::DecodeMultiString(data);
    }
    if (adding) {
      list.push_back(service_name_);
      key.SetMultiString(L"DependOnService", list);
    } else {
      // std::erase removes every occurrence of the name. When the list becomes empty the value
      // itself is deleted.
      std::erase(list, service_name_);
      if (list.empty()) {
        key.DeleteValue(L"DependOnService");
      } else {
        key.SetMultiString(L"DependOnService", list);
      }
    }
  }
  // The service's own dependencies are written only when adding, and never removed here; deleting
  // the service removes its key.
  if (adding && !depends_on_.empty()) {
    reg::Key own;
    if (reg::Key::Open(services, service_name_, reg::kKeyAllAccess, own) == platform::kErrorSuccess)
      own.SetMultiString(L"DependOnService", depends_on_);
  }
}

bool CWinService::Dispatch() {
  if (service_name_.empty()) return false;
  // Set before the dispatcher blocks so that ServiceMain, on the dispatcher's thread, finds the
  // object. It is cleared again if dispatching fails.
  g_state.service = this;
  if (svc::StartServiceCtrlDispatcher(&CWinService::ServiceMain) != platform::kErrorSuccess) {
    g_state.service = nullptr;
    return false;
  }
  return true;
}

void CWinService::ServiceMain(std::vector<std::wstring> arguments) {
  // The first argument is the service name the manager passes; it is also kept as the first word
  // of the run's arguments.
  const std::wstring name = arguments.empty() ? std::wstring() : arguments.front();
  g_state.handle = svc::RegisterServiceCtrlHandler(name, &CWinService::ControlHandler);
  if (g_state.handle == 0) return;
  g_state.status.service_specific_exit_code = 0;
  // The wait hint is 3000 ms, with the first checkpoint.
  ReportStatus(svc::kServiceStartPending, 0, 3000, NextCheckpoint());

  std::error_code ec;
  // The non-throwing overload is used: if the folder cannot be set, the run continues in the
  // current directory.
  std::filesystem::current_path(platform::ExecutableFolder(), ec);

  const std::wstring parameters = g_state.service ? ReadParameters(g_state.service->ServiceName()) : std::wstring();
  // For example, arguments {"svc"} with stored "-vv " give the line "svc -vv " and the words svc
  // and -vv. A name containing spaces splits into several words.
  std::vector<std::wstring> run_arguments =
      SplitServiceArgumentLine(BuildServiceArgumentLine(arguments, parameters));

  // Running is reported before Run starts, with checkpoint 0. Stopped is reported once Run
  // returns.
  ReportStatus(svc::kServiceRunning, kAcceptStopShutdown, 0, 0);
  if (g_state.service != nullptr) g_state.service->Run(run_arguments);
  ReportStatus(svc::kServiceStopped, kAcceptStopShutdown, 0, 0);
  run_arguments.clear();
}

void CWinService::ControlHandler(uint32_t control) {
  CWinService* service = g_state.service;
  try {
    switch (control) {
      case svc::kControlStop:
        // Stop pending is reported before OnStop, with a new checkpoint, so the manager sees
        // progress while the override works.
        g_state.status.wait_hint = 0;
        ReportStatus(svc::kServiceStopPending, kAcceptStopShutdown, 0, NextCheckpoint());
        if (service) service->OnStop();
        break;
      case svc::kControlPause:
        if (service) service->OnPause();
        break;
      case svc::kControlContinue:
        if (service) service->OnContinue();
        break;
      case svc::kControlShutdown:
        g_state.status.wait_hint = 0;
        // The fields are set directly rather than through ReportStatus, so the Win32 exit code is
        // left as it was.
        g_state.status.current_state = svc::kServiceStopPending;
        g_state.status.controls_accepted = kAcceptStopShutdown;
        g_state.status.check_point = NextCheckpoint();
        Report();
        if (service) service->OnShutdown();
        break;
      // Any other control re-reports the current state. During a start nothing is accepted and the
      // checkpoint advances. Running and stopped report checkpoint 0. Other pending states take
      // the next checkpoint.
      default: {
        g_state.status.wait_hint = 0;
        g_state.status.win32_exit_code = 0;
        const uint32_t state = g_state.status.current_state;
        if (state == svc::kServiceStartPending) {
          g_state.status.controls_accepted = 0;
          g_state.status.check_point = NextCheckpoint();
        } else {
          g_state.status.controls_accepted = kAcceptStopShutdown;
          g_state.status.check_point =
              state == svc::kServiceRunning || state == svc::kServiceStopped ? 0 : NextCheckpoint();
        }
        Report();
        break;
      }
    }
  } catch (const std::exception& error) {
    // The dispatcher's thread has nobody above it to catch this: log it.
    NLOG(LogSeverity::kError) << error.what();
  }
}

// Returns a copy of the record, whether or not it was ever sent.
svc::ServiceStatus CWinService::ReportedStatus() { return g_state.status; }

// Resets the whole status record, so the handler starts from `state` with every other field
// zeroed.
void CWinService::RegisterForTest(CWinService* service, uint32_t state) {
  g_state.service = service;
  g_state.status = svc::ServiceStatus{};
  g_state.status.current_state = state;
}

}  // namespace norvex
