// The client side of the service control manager: handles, records and
// requests to the arvix-scm stand-in of the system root.
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/daemon.h"
#include "platform/error_codes.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/service_control.h"
#include "platform/service_record.h"
#include "platform/text.h"
#include "service_manager_link.h"

namespace platform::service {
namespace {

// The latest failure's explanation for this thread, read by LastServiceErrorDetail. Fail replaces
// it and successful opens and requests clear it, so one thread's error never shows on another.
thread_local std::wstring t_detail;

// Rights that only read: anyone may have them; everything else changes the
// machine's services and needs administrator rights, as for LocalSystem
// services on Windows.
constexpr uint32_t kManagerReadRights = kScManagerConnect | kScManagerEnumerateService | 0x00020000;
// An access mask with any bit outside these needs elevation in ServiceHandle::Open.
constexpr uint32_t kServiceReadRights = kServiceQueryConfig | kServiceQueryStatus | kServiceInterrogate | 0x0008 |
                                        0x00020000;

// A non-empty ARVIX_SCM_PROGRAM overrides the manager's path. Otherwise arvix-scm is taken from
// ExecutableFolder().
std::filesystem::path ManagerProgram() {
  if (const char* program = std::getenv("ARVIX_SCM_PROGRAM"); program != nullptr && *program != '\0')
    return program;
  return ExecutableFolder() / "arvix-scm";
}

// The answer is the manager's reply text, e.g. "booting" while it starts its services. The
// 2-second limit keeps an unresponsive manager from stalling callers.
uint32_t Ping(std::string* answer) {
  return SocketCommand(ManagerFolder(), kManagerSocket, kManagerCommand, kManagerReply, "ping", answer, 2000);
}

// Waits while the manager answers that it is still starting its services
// (longer than its own start time-out of 30 s, after which they have left
// start-pending either way).
void AwaitBoot() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(35);
  std::string answer;
  // Polls every 10 ms and stops on the first failed ping, on any answer other than "booting", or
  // at the 35 s deadline.
  while (Ping(&answer) == kErrorSuccess && answer == "booting" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Stores the detail for this thread and passes the code through, so callers can write return
// Fail(code). Fail(kErrorSuccess) with no detail clears it.
uint32_t Fail(uint32_t code, std::wstring detail = {}) {
  t_detail = std::move(detail);
  return code;
}

}  // namespace

// A manager that already answers is used as is. Only a failed ping spawns a new one, which then
// has 10 s to answer.
uint32_t EnsureManager(bool await_boot) {
  std::string answer;
  if (Ping(&answer) == kErrorSuccess) {
    if (await_boot && answer == "booting") AwaitBoot();
    return kErrorSuccess;
  }
  const uint32_t rc = SpawnDaemon(ManagerProgram(), {"arvix-scm", "run"}, ManagerFolder() / "scm.log");
  if (rc != kErrorSuccess) return rc;
  // Two callers may start one each: the second manager finds the lock held
  // and leaves, and both callers reach the first.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (Ping(&answer) == kErrorSuccess) {
      if (await_boot && answer == "booting") AwaitBoot();
      return kErrorSuccess;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Reached only when no ping succeeded within 10 s of spawning.
  return kErrorServiceRequestTimeout;
}

uint32_t AskManager(const std::string& command, std::string* answer, int timeout_ms) {
  std::string text;
  uint32_t rc = SocketCommand(ManagerFolder(), kManagerSocket, kManagerCommand, kManagerReply, command, &text,
                              timeout_ms);
  // Nobody listens (the manager was stopped or killed): start it again and
  // ask once more. The manager always explains its own refusals, so an
  // empty answer here means it was not reached.
  if (rc == kErrorServiceNotActive && text.empty()) {
    // The restart waits for boot, so the retried command meets a manager that has finished
    // starting its services.
    if (const uint32_t started = EnsureManager(true); started != kErrorSuccess) return Fail(started);
    rc = SocketCommand(ManagerFolder(), kManagerSocket, kManagerCommand, kManagerReply, command, &text, timeout_ms);
  }
  // On failure the reply text, which explains the refusal, becomes the detail. On success any
  // earlier detail is dropped.
  if (rc != kErrorSuccess) {
    t_detail = FromUtf8(text);
  } else {
    t_detail.clear();
  }
  // answer may be null when the caller wants only the code.
  if (answer != nullptr) *answer = std::move(text);
  return rc;
}

std::wstring LastServiceErrorDetail() { return t_detail; }

ManagerHandle::ManagerHandle() noexcept = default;
ManagerHandle::~ManagerHandle() = default;
// The handle holds nothing but its access mask, so closing only zeroes it.
void ManagerHandle::Close() noexcept { access_ = 0; }
// Moving leaves the source with zero access.
ManagerHandle::ManagerHandle(ManagerHandle&& other) noexcept : access_(other.access_) { other.access_ = 0; }
ManagerHandle& ManagerHandle::operator=(ManagerHandle&& other) noexcept {
  access_ = other.access_;
  other.access_ = 0;
  return *this;
}

uint32_t ManagerHandle::Open(uint32_t access, ManagerHandle& out) {
  out.Close();
  // Read-only rights need no elevation, and any other bit does. For example,
  // kScManagerCreateService without IsElevated() gives kErrorAccessDenied.
  if ((access & ~kManagerReadRights) != 0 && !IsElevated()) return Fail(kErrorAccessDenied);
  if (const uint32_t rc = EnsureManager(true); rc != kErrorSuccess) return Fail(rc);
  // Connect is always granted on top of what was asked for.
  out.access_ = access | kScManagerConnect;
  t_detail.clear();
  return kErrorSuccess;
}

ServiceHandle::ServiceHandle() noexcept = default;
ServiceHandle::~ServiceHandle() = default;
ServiceHandle::ServiceHandle(ServiceHandle&& other) noexcept
    : name_(std::move(other.name_)), access_(other.access_) {
  other.Close();
}
ServiceHandle& ServiceHandle::operator=(ServiceHandle&& other) noexcept {
  name_ = std::move(other.name_);
  access_ = other.access_;
  other.Close();
  return *this;
}
void ServiceHandle::Close() noexcept {
  name_.clear();
  access_ = 0;
}

uint32_t ServiceHandle::Open(const ManagerHandle& manager, std::wstring_view name, uint32_t access,
                             ServiceHandle& out) {
  // out is closed first, so it is left closed on every failure below.
  out.Close();
  if (!manager.IsOpen()) return Fail(kErrorInvalidHandle);
  if (name.empty()) return Fail(kErrorInvalidName);
  if ((access & ~kServiceReadRights) != 0 && !IsElevated()) return Fail(kErrorAccessDenied);
  ServiceRecord record;
  std::wstring detail;
  // The record is read only to check that the service exists, and none of its contents are kept in
  // the handle.
  const uint32_t rc = ReadServiceRecord(name, &record, &detail);
  // A damaged record can still be opened (to delete it, for one); what
  // needs the damaged value fails later with the detail.
  if (rc != kErrorSuccess && rc != kErrorBadDatabase) return Fail(rc, detail);
  out.name_ = std::wstring(name);
  out.access_ = access;
  t_detail.clear();
  return kErrorSuccess;
}

uint32_t ServiceHandle::Create(const ManagerHandle& manager, std::wstring_view name, std::wstring_view display_name,
                               uint32_t access, const ServiceConfig& config, ServiceHandle& out) {
  out.Close();
  if (!manager.IsOpen()) return Fail(kErrorInvalidHandle);
  // Creating needs the manager opened with the create-service right. Open already applied the
  // elevation check for that right.
  if ((manager.Access() & kScManagerCreateService) == 0) return Fail(kErrorAccessDenied);
  // Names are 1 to 256 characters without slashes or backslashes, because each name becomes a
  // single key path component below the services key.
  if (name.empty() || name.size() > 256 || name.find_first_of(L"/\\") != std::wstring_view::npos)
    return Fail(kErrorInvalidName);
  if (config.binary_path.empty()) return Fail(kErrorInvalidParameter);
  // The record is written straight to the registry, without asking the manager.
  if (const uint32_t rc = CreateServiceRecord(name, display_name, config); rc != kErrorSuccess) return Fail(rc);
  out.name_ = std::wstring(name);
  out.access_ = access;
  t_detail.clear();
  return kErrorSuccess;
}

uint32_t ServiceHandle::Delete() {
  if (!IsOpen()) return Fail(kErrorInvalidHandle);
  if ((access_ & kServiceDelete) == 0) return Fail(kErrorAccessDenied);
  // Deleting goes through the manager with 40 s for it to answer, and its reply text explains any
  // refusal.
  return AskManager("delete\t" + ToUtf8(name_), nullptr, 40000);
}

namespace {
// Only a record marked for delete or a missing record stops a change. A damaged record or another
// read error lets the write go ahead.
uint32_t CheckChangeable(const std::wstring& name) {
  ServiceRecord record;
  std::wstring detail;
  const uint32_t rc = ReadServiceRecord(name, &record, &detail);
  if (rc == kErrorSuccess && record.delete_pending) return Fail(kErrorServiceMarkedForDelete);
  if (rc == kErrorServiceDoesNotExist) return Fail(rc);
  return kErrorSuccess;
}
}  // namespace

uint32_t ServiceHandle::ChangeDescription(std::wstring_view description) {
  if (!IsOpen()) return Fail(kErrorInvalidHandle);
  if ((access_ & kServiceChangeConfig) == 0) return Fail(kErrorAccessDenied);
  if (const uint32_t rc = CheckChangeable(name_); rc != kErrorSuccess) return rc;
  // Passing the write's result through Fail also clears the detail when the write succeeds.
  return Fail(WriteDescription(name_, description));
}

uint32_t ServiceHandle::ChangeFailureActions(const FailureActions& actions) {
  if (!IsOpen()) return Fail(kErrorInvalidHandle);
  if ((access_ & kServiceChangeConfig) == 0) return Fail(kErrorAccessDenied);
  for (const FailureAction& a : actions.actions) {
    // Any restart action additionally needs the start right on this handle.
    if (a.type == FailureActionType::kRestart && (access_ & kServiceStart) == 0) return Fail(kErrorAccessDenied);
  }
  if (const uint32_t rc = CheckChangeable(name_); rc != kErrorSuccess) return rc;
  return Fail(WriteFailureActions(name_, actions));
}

uint32_t ServiceHandle::Start(const std::vector<std::wstring>& arguments) {
  if (!IsOpen()) return Fail(kErrorInvalidHandle);
  if ((access_ & kServiceStart) == 0) return Fail(kErrorAccessDenied);
  // The command is tab-separated UTF-8, with the service name first and then each argument.
  std::string command = "start\t" + ToUtf8(name_);
  for (const std::wstring& a : arguments) command += "\t" + ToUtf8(a);
  return AskManager(command, nullptr, 45000);
}

uint32_t ServiceHandle::Control(uint32_t control, ServiceStatus* status) {
  if (!IsOpen()) return Fail(kErrorInvalidHandle);
  uint32_t needed = 0;
  switch (control) {
    case kControlStop: needed = kServiceStop; break;
    case kControlPause:
    case kControlContinue: needed = kServicePauseContinue; break;
    case kControlInterrogate: needed = kServiceInterrogate; break;
    default: return Fail(kErrorInvalidParameter);  // shutdown is the system's own
  }
  // Each control needs its own right, e.g. both pause and continue need kServicePauseContinue.
  if ((access_ & needed) == 0) return Fail(kErrorAccessDenied);
  std::string answer;
  const uint32_t rc = AskManager("control\t" + ToUtf8(name_) + "\t" + std::to_string(control), &answer, 45000);
  // The manager answers with the status text. When status is null the text is not parsed.
  if (rc == kErrorSuccess && status != nullptr && !ParseStatus(answer, status)) return Fail(kErrorInvalidData);
  return rc;
}

uint32_t ServiceHandle::QueryStatus(ServiceStatus* status) const {
  if (!IsOpen()) return Fail(kErrorInvalidHandle);
  if ((access_ & kServiceQueryStatus) == 0) return Fail(kErrorAccessDenied);
  std::string answer;
  const uint32_t rc = AskManager("query\t" + ToUtf8(name_), &answer, 10000);
  // Unlike in Control, status must not be null here, because ParseStatus writes through it.
  if (rc == kErrorSuccess && !ParseStatus(answer, status)) return Fail(kErrorInvalidData);
  return rc;
}

}  // namespace platform::service
