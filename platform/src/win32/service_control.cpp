// The service control manager on Windows, both sides, over the system's own
// calls: the client handles (OpenSCManager, CreateService, OpenService,
// DeleteService, ChangeServiceConfig2, StartService, ControlService,
// QueryServiceStatusEx), status subscriptions, and the service process's
// dispatcher, control handler and status reports.
#include <windows.h>

// <windows.h> maps these names to their W forms; the platform's own
// functions keep the plain names.
#undef StartServiceCtrlDispatcher
#undef RegisterServiceCtrlHandler

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/error_codes.h"
#include "platform/event.h"
#include "platform/service_control.h"
#include "platform/text.h"

namespace platform::service {
namespace {

// Text of the last failure on this thread. Each success and each Refuse clears it, so
// LastServiceErrorDetail describes only the calling thread's most recent call.
thread_local std::wstring t_detail;

// Keeps the system's error code of the failed call that was just made and
// explains it with the call's name and subject.
uint32_t Failed(const wchar_t* call, std::wstring_view subject) {
  // Read first, so that nothing between the failed call and this read can replace the thread's
  // last error.
  const DWORD code = ::GetLastError();
  t_detail = std::wstring(call) + L"(" + std::wstring(subject) + L") failed with " + std::to_wstring(code);
  // A failure that left the last error at 0 is still reported as a failure, so a caller never sees
  // success from a failed call.
  return code == 0 ? kErrorGenFailure : code;
}

// Rejections decided here, without a system call, have no detail. Clearing the text keeps an older
// failure's message from being reported for this one.
uint32_t Refuse(uint32_t code) {
  t_detail.clear();
  return code;
}

// The public types hold handles as uintptr_t. These two casts are where they convert to and from
// SC_HANDLE.
SC_HANDLE Native(uintptr_t handle) { return reinterpret_cast<SC_HANDLE>(handle); }
uintptr_t Stored(SC_HANDLE handle) { return reinterpret_cast<uintptr_t>(handle); }

ServiceStatus FromNative(const SERVICE_STATUS_PROCESS& s) {
  ServiceStatus out;
  out.service_type = s.dwServiceType;
  out.current_state = s.dwCurrentState;
  out.controls_accepted = s.dwControlsAccepted;
  out.win32_exit_code = s.dwWin32ExitCode;
  out.service_specific_exit_code = s.dwServiceSpecificExitCode;
  out.check_point = s.dwCheckPoint;
  out.wait_hint = s.dwWaitHint;
  out.process_id = s.dwProcessId;
  out.service_flags = s.dwServiceFlags;
  return out;
}

// SERVICE_STATUS has no process id or flags, so those stay 0 in the result, coming from the zeroed
// p.
ServiceStatus FromNative(const SERVICE_STATUS& s) {
  SERVICE_STATUS_PROCESS p{};
  p.dwServiceType = s.dwServiceType;
  p.dwCurrentState = s.dwCurrentState;
  p.dwControlsAccepted = s.dwControlsAccepted;
  p.dwWin32ExitCode = s.dwWin32ExitCode;
  p.dwServiceSpecificExitCode = s.dwServiceSpecificExitCode;
  p.dwCheckPoint = s.dwCheckPoint;
  p.dwWaitHint = s.dwWaitHint;
  return FromNative(p);
}

// A double-NUL-terminated list (REG_MULTI_SZ layout) of the names.
std::wstring MultiString(const std::vector<std::wstring>& names) {
  std::wstring out;
  for (const std::wstring& n : names) {
    out += n;
    out.push_back(L'\0');
  }
  out.push_back(L'\0');
  return out;
}

}  // namespace

std::wstring LastServiceErrorDetail() { return t_detail; }

// ---- Manager handles ----

ManagerHandle::ManagerHandle() noexcept = default;
ManagerHandle::~ManagerHandle() { Close(); }
// The handle's ownership moves. The zeroed source then closes nothing in its destructor.
ManagerHandle::ManagerHandle(ManagerHandle&& other) noexcept : access_(other.access_), native_(other.native_) {
  other.access_ = 0;
  other.native_ = 0;
}
ManagerHandle& ManagerHandle::operator=(ManagerHandle&& other) noexcept {
  // Without the self-check, Close would close the handle that is about to be copied back.
  if (this != &other) {
    Close();
    access_ = other.access_;
    native_ = other.native_;
    other.access_ = 0;
    other.native_ = 0;
  }
  return *this;
}
void ManagerHandle::Close() noexcept {
  if (native_ != 0) ::CloseServiceHandle(Native(native_));
  native_ = 0;
  access_ = 0;
}

// out is closed first, so on failure it is left closed rather than holding an older handle.
uint32_t ManagerHandle::Open(uint32_t access, ManagerHandle& out) {
  out.Close();
  SC_HANDLE handle = ::OpenSCManagerW(nullptr, nullptr, access);
  if (handle == nullptr) return Failed(L"OpenSCManager", L"local machine");
  out.native_ = Stored(handle);
  // A manager handle always carries connect access, so that access is recorded even when it was
  // not asked for.
  out.access_ = access | kScManagerConnect;
  t_detail.clear();
  return kErrorSuccess;
}

// ---- Service handles ----

ServiceHandle::ServiceHandle() noexcept = default;
ServiceHandle::~ServiceHandle() { Close(); }
// The moved-from name is cleared explicitly, because a moved-from string's content is otherwise
// unspecified.
ServiceHandle::ServiceHandle(ServiceHandle&& other) noexcept
    : name_(std::move(other.name_)), access_(other.access_), native_(other.native_) {
  other.name_.clear();
  other.access_ = 0;
  other.native_ = 0;
}
ServiceHandle& ServiceHandle::operator=(ServiceHandle&& other) noexcept {
  if (this != &other) {
    Close();
    name_ = std::move(other.name_);
    access_ = other.access_;
    native_ = other.native_;
    other.name_.clear();
    other.access_ = 0;
    other.native_ = 0;
  }
  return *this;
}
void ServiceHandle::Close() noexcept {
  if (native_ != 0) ::CloseServiceHandle(Native(native_));
  native_ = 0;
  name_.clear();
  access_ = 0;
}

uint32_t ServiceHandle::Open(const ManagerHandle& manager, std::wstring_view name, uint32_t access,
                             ServiceHandle& out) {
  // out is closed even when the request is refused below.
  out.Close();
  if (!manager.IsOpen()) return Refuse(kErrorInvalidHandle);
  if (name.empty()) return Refuse(kErrorInvalidName);
  // Copied because a wstring_view need not be NUL-terminated, and the system call needs terminated
  // text.
  const std::wstring service(name);
  SC_HANDLE handle = ::OpenServiceW(Native(manager.native_), service.c_str(), access);
  if (handle == nullptr) return Failed(L"OpenService", service);
  out.native_ = Stored(handle);
  out.name_ = service;
  out.access_ = access;
  t_detail.clear();
  return kErrorSuccess;
}

uint32_t ServiceHandle::Create(const ManagerHandle& manager, std::wstring_view name, std::wstring_view display_name,
                               uint32_t access, const ServiceConfig& config, ServiceHandle& out) {
  out.Close();
  if (!manager.IsOpen()) return Refuse(kErrorInvalidHandle);
  if (name.empty()) return Refuse(kErrorInvalidName);
  // Without a program path there is no service to create, so the call is refused before reaching
  // the system.
  if (config.binary_path.empty()) return Refuse(kErrorInvalidParameter);
  const std::wstring service(name);
  const std::wstring display(display_name);
  const std::wstring dependencies = MultiString(config.dependencies);
  // Empty optional texts are passed as null rather than as empty strings. A null account means the
  // LocalSystem account.
  SC_HANDLE handle = ::CreateServiceW(
      Native(manager.native_), service.c_str(), display.empty() ? nullptr : display.c_str(), access,
      config.service_type, config.start_type, config.error_control, config.binary_path.c_str(), nullptr, nullptr,
      config.dependencies.empty() ? nullptr : dependencies.c_str(),
      config.account.empty() ? nullptr : config.account.c_str(), nullptr);
  if (handle == nullptr) return Failed(L"CreateService", service);
  out.native_ = Stored(handle);
  out.name_ = service;
  out.access_ = access;
  t_detail.clear();
  return kErrorSuccess;
}

// DeleteService only marks the service for deletion. This handle stays open and still has to be
// closed.
uint32_t ServiceHandle::Delete() {
  if (!IsOpen()) return Refuse(kErrorInvalidHandle);
  if (!::DeleteService(Native(native_))) return Failed(L"DeleteService", name_);
  t_detail.clear();
  return kErrorSuccess;
}

uint32_t ServiceHandle::ChangeDescription(std::wstring_view description) {
  if (!IsOpen()) return Refuse(kErrorInvalidHandle);
  // Copied because lpDescription takes a mutable, NUL-terminated pointer.
  std::wstring text(description);
  SERVICE_DESCRIPTIONW info{};
  info.lpDescription = text.data();
  if (!::ChangeServiceConfig2W(Native(native_), SERVICE_CONFIG_DESCRIPTION, &info))
    return Failed(L"ChangeServiceConfig2 description", name_);
  t_detail.clear();
  return kErrorSuccess;
}

uint32_t ServiceHandle::ChangeFailureActions(const FailureActions& actions) {
  if (!IsOpen()) return Refuse(kErrorInvalidHandle);
  std::vector<SC_ACTION> list;
  for (const FailureAction& a : actions.actions) {
    // Actions keep their order. Each type value is passed through unchanged as an SC_ACTION_TYPE.
    list.push_back(SC_ACTION{static_cast<SC_ACTION_TYPE>(a.type), a.delay_ms});
  }
  // Empty texts clear the stored ones, as the recorded actions replace the
  // previous ones whole.
  std::wstring message = actions.reboot_message;
  std::wstring command = actions.command;
  SERVICE_FAILURE_ACTIONSW info{};
  info.dwResetPeriod = actions.reset_period_s;
  info.lpRebootMsg = message.data();
  info.lpCommand = command.data();
  info.cActions = static_cast<DWORD>(list.size());
  // With no actions, a null array is passed alongside a count of 0.
  info.lpsaActions = list.empty() ? nullptr : list.data();
  if (!::ChangeServiceConfig2W(Native(native_), SERVICE_CONFIG_FAILURE_ACTIONS, &info))
    return Failed(L"ChangeServiceConfig2 failure actions", name_);
  t_detail.clear();
  return kErrorSuccess;
}

uint32_t ServiceHandle::Start(const std::vector<std::wstring>& arguments) {
  if (!IsOpen()) return Refuse(kErrorInvalidHandle);
  std::vector<const wchar_t*> argv;
  // These pointers point into arguments, which outlives every StartServiceW call below.
  for (const std::wstring& a : arguments) argv.push_back(a.c_str());
  // While the manager starts the automatic services (after boot) its
  // database is locked (1055); it is asked again until that is done.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(35);
  for (;;) {
    if (::StartServiceW(Native(native_), static_cast<DWORD>(argv.size()), argv.empty() ? nullptr : argv.data())) break;
    // Any other error, or a lock that lasts past the deadline, is reported with the system's last
    // error.
    if (::GetLastError() != ERROR_SERVICE_DATABASE_LOCKED || std::chrono::steady_clock::now() > deadline)
      return Failed(L"StartService", name_);
    ::Sleep(50);
  }
  t_detail.clear();
  return kErrorSuccess;
}

uint32_t ServiceHandle::Control(uint32_t control, ServiceStatus* status) {
  if (!IsOpen()) return Refuse(kErrorInvalidHandle);
  // Shutdown is the system's own control.
  if (control == kControlShutdown) return Refuse(kErrorInvalidParameter);
  SERVICE_STATUS native{};
  // status may be null, in which case only success or failure is reported.
  if (!::ControlService(Native(native_), control, &native)) return Failed(L"ControlService", name_);
  if (status != nullptr) {
    // ControlService leaves out the process id: ask for the whole status.
    if (QueryStatus(status) != kErrorSuccess) *status = FromNative(native);
  }
  t_detail.clear();
  return kErrorSuccess;
}

// status may be null, which only checks that the status can be read.
uint32_t ServiceHandle::QueryStatus(ServiceStatus* status) const {
  if (!IsOpen()) return Refuse(kErrorInvalidHandle);
  SERVICE_STATUS_PROCESS native{};
  DWORD needed = 0;
  if (!::QueryServiceStatusEx(Native(native_), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&native),
                              sizeof(native), &needed))
    return Failed(L"QueryServiceStatusEx", name_);
  if (status != nullptr) *status = FromNative(native);
  t_detail.clear();
  return kErrorSuccess;
}

// ---- Status subscriptions ----
//
// The subscription asks for the status on its own thread rather than
// arming NotifyServiceStatusChange (whose callbacks need an alertable
// thread and a handle kept open): every 20 ms while the service is in a
// pending state, every 50 ms otherwise. Each round opens the service anew, which is how a deletion
// shows (the name is gone, or marked for deletion), and holds no handle
// between rounds that would keep a deleted service's record alive.
// A state that lasts shorter than one round can be missed.

namespace {
// Maps states 1 to 7 to one bit each, at position state - 1. State 4 gives 1 << 3 = 8, and any
// other value gives 0.
uint32_t NotificationOf(uint32_t state) { return state >= 1 && state <= 7 ? 1u << (state - 1) : 0; }
}  // namespace

// Owned by the subscription, while its thread works through a raw pointer. Stop joins the thread
// before resetting, so that pointer stays valid for as long as the thread runs.
struct StatusSubscription::State {
  std::wstring name;
  Callback callback;
  Event stop;
  std::thread thread;

  // 0 and the status, or the error of the round (1060 or 1072: deleted).
  uint32_t Ask(SC_HANDLE manager, ServiceStatus* status) const {
    SC_HANDLE service = ::OpenServiceW(manager, name.c_str(), SERVICE_QUERY_STATUS);
    if (service == nullptr) return ::GetLastError();
    SERVICE_STATUS_PROCESS native{};
    DWORD needed = 0;
    const BOOL ok = ::QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&native),
                                           sizeof(native), &needed);
    // Taken before CloseServiceHandle, which may change the thread's last error.
    const DWORD error = ok ? 0 : ::GetLastError();
    ::CloseServiceHandle(service);
    if (ok) *status = FromNative(native);
    return error;
  }

  // Runs on the subscription's thread and owns manager, closing it once the loop ends.
  void Run(SC_HANDLE manager) {
    bool first = true;
    uint32_t state = 0;
    for (;;) {
      ServiceStatus now;
      const uint32_t rc = Ask(manager, &now);
      // A deletion is reported once, with an empty status, and ends the subscription's thread.
      if (rc == kErrorServiceDoesNotExist || rc == kErrorServiceMarkedForDelete) {
        callback(kNotifyDeleted, ServiceStatus{});
        break;
      }
      // The first successful round always reports, even for an unchanged state. Other errors skip
      // the round with no callback, and polling goes on.
      if (rc == kErrorSuccess && (first || now.current_state != state)) {
        state = now.current_state;
        callback(NotificationOf(state), now);
        first = false;
      }
      // Uses the last state reported, so a failed round keeps the previous polling interval.
      const bool pending = state == kServiceStartPending || state == kServiceStopPending ||
                           state == kServiceContinuePending || state == kServicePausePending;
      // The wait doubles as the pause between rounds, and Stop's Set ends it at once.
      if (stop.Wait(std::chrono::milliseconds(pending ? 20 : 50))) break;
    }
    ::CloseServiceHandle(manager);
  }
};

StatusSubscription::StatusSubscription() noexcept = default;
StatusSubscription::~StatusSubscription() { Stop(); }

// Any earlier subscription is stopped first. The caller's handle only proves query access, because
// the thread opens the service by name each round.
uint32_t StatusSubscription::Start(const ServiceHandle& service, Callback callback) {
  Stop();
  if (!service.IsOpen()) return kErrorInvalidHandle;
  if ((service.Access() & kServiceQueryStatus) == 0) return kErrorAccessDenied;
  // A separate connection is opened, which the thread owns and closes.
  SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) return Failed(L"OpenSCManager", L"local machine");
  state_ = std::make_unique<State>();
  state_->name = service.Name();
  state_->callback = std::move(callback);
  if (!state_->stop.Valid()) {
    ::CloseServiceHandle(manager);
    state_.reset();
    return kErrorNotEnoughMemory;
  }
  // The callback runs on this thread, never on the caller's.
  state_->thread = std::thread([state = state_.get(), manager] { state->Run(manager); });
  return kErrorSuccess;
}

// Safe to call repeatedly. Once the join returns, the callback is no longer running and is not
// called again.
void StatusSubscription::Stop() {
  if (!state_) return;
  state_->stop.Set();
  if (state_->thread.joinable()) state_->thread.join();
  state_.reset();
}

// ---- The service's side ----
//
// One service per process (SERVICE_WIN32_OWN_PROCESS): the dispatcher's
// state is the process's.

namespace {

// Shared by the thread that runs the dispatcher, the system's service-main thread and the control
// handler. Every field is read or written under mutex.
struct Dispatch {
  std::mutex mutex;
  // Points at the caller's function and is valid only while StartServiceCtrlDispatcher runs.
  const std::function<void(std::vector<std::wstring>)>* service_main = nullptr;
  std::wstring name;  // element 0 of the service's arguments
  bool main_started = false;
  std::function<void(uint32_t)> handler;
  SERVICE_STATUS_HANDLE status_handle = nullptr;
  Event* main_done = nullptr;  // set once the main function has returned
};

Dispatch g_dispatch;
// Allows only one dispatcher at a time in the process.
std::atomic<bool> g_dispatching{false};

// The handler is copied under the lock and called outside it, so it can call SetServiceStatus,
// which takes the same lock.
DWORD WINAPI HandlerThunk(DWORD control, DWORD, void*, void*) {
  std::function<void(uint32_t)> handler;
  {
    std::lock_guard lock(g_dispatch.mutex);
    handler = g_dispatch.handler;
  }
  // Interrogate is answered here, without the handler.
  if (control == SERVICE_CONTROL_INTERROGATE) return NO_ERROR;
  // Until a handler is registered, controls other than interrogate are refused.
  if (!handler) return ERROR_CALL_NOT_IMPLEMENTED;
  handler(control);
  return NO_ERROR;
}

void WINAPI ServiceMainThunk(DWORD argc, LPWSTR* argv) {
  std::vector<std::wstring> arguments;
  // Null entries become empty strings rather than being skipped, so positions are kept.
  for (DWORD i = 0; i < argc; ++i) arguments.emplace_back(argv[i] != nullptr ? argv[i] : L"");
  const std::function<void(std::vector<std::wstring>)>* main = nullptr;
  {
    std::lock_guard lock(g_dispatch.mutex);
    // The first argument is the service's name. RegisterServiceCtrlHandler compares against it.
    g_dispatch.name = arguments.empty() ? std::wstring() : arguments.front();
    g_dispatch.main_started = true;
    main = g_dispatch.service_main;
  }
  // Called outside the lock, because the main function is expected to register its handler, which
  // locks.
  if (main != nullptr && *main) (*main)(std::move(arguments));
  std::lock_guard lock(g_dispatch.mutex);
  // main_done is set under the same lock that the dispatcher uses to clear it, so it is never set
  // after being cleared.
  if (g_dispatch.main_done != nullptr) g_dispatch.main_done->Set();
}

}  // namespace

uint32_t StartServiceCtrlDispatcher(const std::function<void(std::vector<std::wstring>)>& service_main) {
  // exchange returns the earlier value, so a call while another is running is refused.
  if (g_dispatching.exchange(true)) return kErrorServiceAlreadyRunning;
  // The service's main function runs on a thread of the system's making;
  // the system ends the dispatcher once the service reports stopped, which
  // may be before the main function returns: `main_done` says when it has.
  Event main_done;
  {
    std::lock_guard lock(g_dispatch.mutex);
    g_dispatch.service_main = &service_main;
    g_dispatch.main_started = false;
    g_dispatch.main_done = &main_done;
  }
  wchar_t no_name[] = L"";
  // One entry, followed by the null pair that ends the table.
  SERVICE_TABLE_ENTRYW table[] = {{no_name, &ServiceMainThunk}, {nullptr, nullptr}};
  uint32_t rc = kErrorSuccess;
  // Blocks until the service has reported stopped, or fails at once when the process was not
  // started by the service manager.
  if (!::StartServiceCtrlDispatcherW(table)) rc = ::GetLastError();
  bool started = false;
  {
    std::lock_guard lock(g_dispatch.mutex);
    started = g_dispatch.main_started;
  }
  // Waits only if the main function was entered. Otherwise nothing would ever set the event.
  if (started) main_done.Wait();
  {
    // Cleared so that no pointer to the caller's function or to this local event outlives the
    // call, and so that a later dispatcher starts fresh.
    std::lock_guard lock(g_dispatch.mutex);
    g_dispatch.service_main = nullptr;
    g_dispatch.handler = nullptr;
    g_dispatch.status_handle = nullptr;
    g_dispatch.name.clear();
    g_dispatch.main_done = nullptr;
  }
  // Cleared last, after the shared state has been reset.
  g_dispatching = false;
  return rc;
}

StatusHandle RegisterServiceCtrlHandler(std::wstring_view name, std::function<void(uint32_t)> handler,
                                        uint32_t* error) {
  uint32_t rc = kErrorSuccess;
  StatusHandle result = 0;
  std::lock_guard lock(g_dispatch.mutex);
  // Only valid while a dispatcher runs and its main function has begun. Before that, no service
  // name is known.
  if (!g_dispatching || !g_dispatch.main_started) {
    rc = kErrorFailedServiceControllerConnect;
  } else if (FoldCase(name) != FoldCase(g_dispatch.name)) {
    rc = kErrorServiceDoesNotExist;
  } else {
    // Stored before the system registration while the lock is held. A control that arrives as soon
    // as the handle exists waits for the lock and then finds the handler.
    g_dispatch.handler = std::move(handler);
    const std::wstring service(name);
    SERVICE_STATUS_HANDLE handle = ::RegisterServiceCtrlHandlerExW(service.c_str(), &HandlerThunk, nullptr);
    if (handle == nullptr) {
      rc = ::GetLastError();
      // A failed registration leaves no handler behind.
      g_dispatch.handler = nullptr;
    } else {
      g_dispatch.status_handle = handle;
      result = reinterpret_cast<StatusHandle>(handle);
    }
  }
  if (error != nullptr) *error = rc;
  return result;
}

uint32_t SetServiceStatus(StatusHandle handle, const ServiceStatus& status) {
  {
    std::lock_guard lock(g_dispatch.mutex);
    // Only the handle of the current registration is accepted. Once the dispatcher has ended, the
    // stored handle is null, so every handle is refused.
    if (handle == 0 || reinterpret_cast<SERVICE_STATUS_HANDLE>(handle) != g_dispatch.status_handle)
      return kErrorInvalidHandle;
  }
  SERVICE_STATUS native{};
  native.dwServiceType = status.service_type;
  native.dwCurrentState = status.current_state;
  native.dwControlsAccepted = status.controls_accepted;
  native.dwWin32ExitCode = status.win32_exit_code;
  native.dwServiceSpecificExitCode = status.service_specific_exit_code;
  native.dwCheckPoint = status.check_point;
  native.dwWaitHint = status.wait_hint;
  // Process id and flags have no place in SERVICE_STATUS, so they are not passed.
  if (!::SetServiceStatus(reinterpret_cast<SERVICE_STATUS_HANDLE>(handle), &native)) return ::GetLastError();
  return kErrorSuccess;
}

}  // namespace platform::service
