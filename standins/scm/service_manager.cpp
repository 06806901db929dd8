/*
 * Runs the service control manager as one single-threaded poll loop over a listening local socket,
 * client and dispatcher connections, watched service processes and an optional stop event. Start
 * takes an exclusive flock on scm.lock so one manager runs per system root, takes back processes a
 * previous manager left running (checked by their session variable), then starts the automatically
 * started services. A spawned service's dispatcher connects back with its session to receive its
 * arguments and controls, and its status reports are appended to the recorded history by Record.
 * Process ends, reports and deadlines drive the waiting replies, failure-action restarts and
 * pending deletions, and ShutdownServices sends the shutdown control before the manager ends.
 */
#include "service_manager.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/command_line.h"
#include "platform/daemon.h"
#include "platform/device_wire.h"
#include "platform/error_codes.h"
#include "platform/event_log.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/service_record.h"
#include "platform/text.h"

namespace scm {
namespace fs = std::filesystem;
namespace svc = platform::service;
namespace wire = platform::wire;
using svc::ServiceStatus;

namespace {

// How long a started process has to connect its dispatcher before OnTimers kills it and answers
// its start waiters with a timeout.
constexpr auto kStartTimeout = std::chrono::seconds(30);    // ServicesPipeTimeout
// How long callers of a control wait for the dispatcher's control-done message before being
// answered with a timeout.
constexpr auto kControlTimeout = std::chrono::seconds(30);
// After the shutdown control, how long ShutdownServices waits before killing what still runs;
// StopManagerCommand waits this plus five seconds.
constexpr auto kShutdownWait = std::chrono::seconds(20);
// How long an adopted process has to reconnect its dispatcher; when it passes, the process is
// killed like a start that timed out.
constexpr auto kReattachWait = std::chrono::seconds(15);
// The wait hint recorded with the start-pending status at spawn.
constexpr uint32_t kStartWaitHint = 2000;
constexpr const wchar_t* kEventSource = L"Service Control Manager";
constexpr uint32_t kEventServiceCrashed = 7031;       // with a corrective action
constexpr uint32_t kEventServiceCrashedFinal = 7034;  // without

// Lines of the manager's log (its standard error, scm/scm.log when started
// on demand), with the local time in front.
void Log(const std::string& text) { platform::LogDaemonLine("arvix-scm", text); }

std::string Narrow(const std::wstring& text) { return platform::ToUtf8(text); }
// The Windows error text for a code, as UTF-8 for log lines and replies.
std::string ErrorText(uint32_t rc) { return Narrow(platform::WindowsErrorText(rc)); }

// Four 32-bit draws, each printed as exactly eight hex digits at its offset, give 32 characters;
// the last snprintf writes the terminating NUL into the 33rd byte.
std::string NewSession() {
  std::random_device random;
  char text[33];
  for (int i = 0; i < 4; ++i) std::snprintf(text + 8 * i, 9, "%08x", random());
  return text;
}

// Whether process `pid` is the one that a manager started with `session`:
// its environment names the session (a process id alone may have been
// reused since).
bool CarriesSession(long pid, const std::string& session) {
  // The Linux /proc environ file lists the environment as NUL-separated entries; when it cannot be
  // read, for example because the process is gone, nothing is read and the answer is false.
  std::ifstream environ("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  // The entry must match whole, so a session "abc" does not match an entry ending in "abcd".
  const std::string wanted = std::string(svc::kSessionVariable) + "=" + session;
  std::string entry;
  while (std::getline(environ, entry, '\0')) {
    if (entry == wanted) return true;
  }
  return false;
}

// Slashes and spaces become underscores so the name stays one file name in the manager folder; "My
// Svc" gives "service-My Svc" as "service-My_Svc.log".
std::string LogFileName(const std::wstring& name) {
  std::string file = "service-" + Narrow(name) + ".log";
  for (char& c : file) {
    if (c == '/' || c == ' ') c = '_';
  }
  return file;
}

}  // namespace

// Held in services_ under the case-folded name; connections, poll lists and the handlers keep raw
// pointers to it.
struct ServiceManager::Service {
  std::wstring name;  // as recorded
  platform::WatchedProcess process;
  std::string session;
  std::vector<std::wstring> arguments;  // what its main function receives
  // Set by dispatch or reattach; CloseConnection sets it back to 0 only while it still names the
  // closing connection.
  uint64_t dispatcher = 0;              // connection id, 0 while none
  ServiceStatus status;
  // Connection ids of start callers, answered when the dispatcher connects, or with an error when
  // the start fails, times out or the process ends first.
  std::vector<uint64_t> start_waiters;
  // Set at spawn or adoption and cleared when the dispatcher connects; if it passes first,
  // OnTimers kills the process.
  std::optional<Clock::time_point> start_deadline;  // for the dispatcher's connection
  // Connection ids of control callers, answered on control-done, on the process's end or at the
  // deadline.
  std::vector<uint64_t> control_waiters;
  std::optional<Clock::time_point> control_deadline;
  // The arguments of a start that came while the service had reported stopped but its process had
  // not ended yet; AfterStop starts with them.
  std::optional<std::vector<std::wstring>> queued_start;  // start once the old process is gone
  // Crashes counted against the failure actions; set back when more than the reset period has
  // passed since the last one.
  uint32_t failures = 0;
  Clock::time_point last_failure;
  // When a restart chosen by the failure actions is due; OnTimers starts the service then.
  std::optional<Clock::time_point> restart_at;
  // Started as at boot and not yet out of start-pending: until then "ping"
  // answers "booting", so that a caller does not find it pending and take
  // that for a service that is not running.
  bool boot_start = false;
};

// A client or dispatcher connection; once a dispatch or reattach names a service's session,
// dispatcher_of makes its status reports and control-done messages apply to that service.
struct ServiceManager::Connection {
  platform::LocalSocket socket;
  Service* dispatcher_of = nullptr;
};

ServiceManager::ServiceManager() = default;

// The socket file is removed only while this instance holds the lock, so a manager that lost the
// lock race leaves the running manager's socket alone; closing the file releases the lock.
ServiceManager::~ServiceManager() {
  listener_.Close();
  std::error_code ec;
  if (lock_fd_ >= 0) {
    fs::remove(svc::ManagerFolder() / svc::kManagerSocket, ec);
    ::close(lock_fd_);
  }
}

uint32_t ServiceManager::Start(std::string* error) {
  const fs::path folder = svc::ManagerFolder();
  std::error_code ec;
  fs::create_directories(folder, ec);
  // O_CLOEXEC keeps spawned services from inheriting the descriptor and with it the lock after the
  // manager ends.
  lock_fd_ = ::open((folder / "scm.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock_fd_ < 0) {
    *error = "cannot open " + (folder / "scm.lock").string() + ": " + std::strerror(errno);
    return platform::kErrorAccessDenied;
  }
  // The lock is non-blocking: a second manager for the same root fails at once with
  // kErrorAlreadyExists, which RunManagerCommand treats as success.
  if (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    ::close(lock_fd_);
    lock_fd_ = -1;
    *error = "another service control manager runs for " + folder.parent_path().string();
    return platform::kErrorAlreadyExists;
  }
  // Whatever socket is there belongs to a manager that died: we hold the lock.
  fs::remove(folder / svc::kManagerSocket, ec);
  if (const uint32_t rc = platform::LocalSocket::Listen(folder, svc::kManagerSocket, listener_);
      rc != platform::kErrorSuccess) {
    *error = "cannot listen on " + (folder / svc::kManagerSocket).string() + ": " + ErrorText(rc);
    return rc;
  }
  // Non-blocking, so Accept can take every pending connection and stop when none is left.
  listener_.SetNonBlocking(true);

  std::vector<std::wstring> names;
  if (const uint32_t rc = svc::ListServiceNames(&names); rc != platform::kErrorSuccess) {
    *error = "cannot read the recorded services: " + ErrorText(rc);
    return rc;
  }
  // First take back what a previous manager left running ...
  for (const std::wstring& name : names) {
    std::vector<svc::StatusEntry> history;
    std::wstring session;
    // A service without readable history, or last recorded as stopped, needs nothing here.
    if (svc::ReadStatusHistory(name, &history, &session) != platform::kErrorSuccess || history.empty()) continue;
    const ServiceStatus last = history.back().status;
    if (last.current_state == svc::kServiceStopped) continue;
    Service* service = Find(name, true);
    if (service == nullptr) continue;
    service->session = Narrow(session);
    service->status = last;
    // The recorded process id counts only if that process still carries the recorded session, so a
    // reused id is not taken for the service.
    if (last.process_id != 0 && CarriesSession(last.process_id, service->session) &&
        platform::WatchedProcess::Adopt(last.process_id, service->process) == platform::kErrorSuccess) {
      // Its dispatcher connects again by its session; until then controls
      // wait as for a service still starting.
      service->start_deadline = Clock::now() + kReattachWait;
      Log("taking back " + Narrow(name) + " (process " + std::to_string(last.process_id) + ")");
    } else {
      // Otherwise the last status becomes stopped with kErrorProcessAborted, as in the crash path
      // of OnProcessEnded, but no failure action runs.
      ServiceStatus stopped = last;
      stopped.current_state = svc::kServiceStopped;
      stopped.controls_accepted = 0;
      stopped.win32_exit_code = platform::kErrorProcessAborted;
      stopped.check_point = stopped.wait_hint = stopped.process_id = 0;
      Record(*service, stopped);
      Log(Narrow(name) + " ended while no manager ran");
    }
  }
  // ... then start the automatically started services, as at boot.
  for (const std::wstring& name : names) {
    svc::ServiceRecord record;
    std::wstring detail;
    const uint32_t rc = svc::ReadServiceRecord(name, &record, &detail);
    // A damaged record is logged and skipped, so one bad service does not keep the others from
    // starting.
    if (rc == platform::kErrorBadDatabase) {
      Log(Narrow(detail));
      continue;
    }
    if (rc != platform::kErrorSuccess || record.start_type != svc::kServiceAutoStart || record.delete_pending) continue;
    Service* service = Find(name, true);
    // A process taken back above counts as running and is not started twice.
    if (service == nullptr || service->process.Valid()) continue;
    std::string why;
    if (StartService(*service, {}, &why) != platform::kErrorSuccess) {
      Log("cannot start " + Narrow(name) + ": " + why);
    } else {
      // Set only after a successful spawn; Record clears it once any state but start-pending is
      // recorded.
      service->boot_start = true;
    }
  }
  Log("serving " + std::to_string(names.size()) + " recorded service(s) below " + folder.parent_path().string());
  return platform::kErrorSuccess;
}

ServiceManager::Service* ServiceManager::Find(const std::wstring& name, bool create) {
  // Lookups use the folded name, so "Spooler" and "SPOOLER" find the same entry.
  const std::wstring key = platform::FoldCase(name);
  if (const auto it = services_.find(key); it != services_.end()) return it->second.get();
  if (!create) return nullptr;
  // The name as recorded, whatever case the caller used.
  std::vector<std::wstring> names;
  // Only a recorded service gets an entry, under its recorded spelling; an unknown name gives
  // null.
  svc::ListServiceNames(&names);
  for (const std::wstring& recorded : names) {
    if (platform::FoldCase(recorded) != key) continue;
    auto service = std::make_unique<Service>();
    service->name = recorded;
    Service* raw = service.get();
    services_.emplace(key, std::move(service));
    return raw;
  }
  return nullptr;
}

ServiceManager::Service* ServiceManager::FindSession(const std::string& session) {
  for (auto& [key, service] : services_) {
    // An empty session never matches, and neither does a service whose process has ended, so a
    // dispatcher from an old process cannot attach.
    if (!session.empty() && service->session == session && service->process.Valid()) return service.get();
  }
  return nullptr;
}

void ServiceManager::Record(Service& service, const ServiceStatus& status) {
  service.status = status;
  // Any state but start-pending ends the boot phase that ping reports.
  if (status.current_state != svc::kServiceStartPending) service.boot_start = false;
  // History is appended with the current session; a record that no longer exists is not logged as
  // an error.
  if (const uint32_t rc = svc::AppendStatus(service.name, status, platform::FromUtf8(service.session));
      rc != platform::kErrorSuccess && rc != platform::kErrorServiceDoesNotExist) {
    Log("cannot record the status of " + Narrow(service.name) + ": " + ErrorText(rc));
  }
}

uint32_t ServiceManager::StartService(Service& service, const std::vector<std::wstring>& arguments,
                                      std::string* detail) {
  svc::ServiceRecord record;
  std::wstring why;
  if (const uint32_t rc = svc::ReadServiceRecord(service.name, &record, &why); rc != platform::kErrorSuccess) {
    *detail = why.empty() ? ErrorText(rc) : Narrow(why);
    return rc;
  }
  // The comma operator sets the detail and returns the code in one statement.
  if (record.delete_pending) return *detail = ErrorText(platform::kErrorServiceMarkedForDelete),
                                    platform::kErrorServiceMarkedForDelete;
  if (record.start_type == svc::kServiceDisabled) return *detail = ErrorText(platform::kErrorServiceDisabled),
                                                         platform::kErrorServiceDisabled;
  // A valid process blocks a new start even after it reported stopped; OnCommand queues such a
  // start instead.
  if (service.process.Valid()) {
    return *detail = ErrorText(platform::kErrorServiceAlreadyRunning), platform::kErrorServiceAlreadyRunning;
  }
  service.restart_at.reset();
  platform::SpawnOptions options;
  // The image path is split like a command line, and each argument becomes UTF-8 in argv.
  for (const std::wstring& arg : platform::SplitCommandLine(record.image_path)) options.argv.push_back(Narrow(arg));
  service.session = NewSession();
  // A new session for each start, passed in the environment; the dispatcher sends it back with
  // dispatch or reattach, and CarriesSession checks it when a manager takes the process back.
  options.set_env[svc::kSessionVariable] = service.session;
  options.working_directory = platform::SystemRoot().string();
  options.log_file = svc::ManagerFolder() / LogFileName(service.name);
  std::string error;
  if (const uint32_t rc = platform::WatchedProcess::Spawn(options, service.process, &error);
      rc != platform::kErrorSuccess) {
    *detail = "cannot start the image path of " + Narrow(service.name) + ": " + error;
    // A failed spawn records a default status with the spawn error as its exit code.
    ServiceStatus stopped;
    stopped.win32_exit_code = rc;
    Record(service, stopped);
    return rc;
  }
  // The main function receives the service name first, then the start's arguments: starting Foo
  // with a and b gives {Foo, a, b}.
  service.arguments = {service.name};
  service.arguments.insert(service.arguments.end(), arguments.begin(), arguments.end());
  // Cleared so only a dispatcher that brings this start's session can attach.
  service.dispatcher = 0;
  ServiceStatus pending;
  pending.current_state = svc::kServiceStartPending;
  pending.wait_hint = kStartWaitHint;
  pending.process_id = static_cast<uint32_t>(service.process.Pid());
  Record(service, pending);
  service.start_deadline = Clock::now() + kStartTimeout;
  Log("started " + Narrow(service.name) + " (process " + std::to_string(service.process.Pid()) + ")");
  return platform::kErrorSuccess;
}

uint32_t ServiceManager::Control(Service& service, uint32_t control, std::string* detail) {
  const uint32_t state = service.status.current_state;
  auto refuse = [&](uint32_t rc) {
    *detail = ErrorText(rc) + " (" + Narrow(service.name) + " is " + Narrow(svc::StateName(state)) + ")";
    return rc;
  };
  // The order decides the error: no process or stopped gives not-active, no dispatcher yet gives
  // cannot-accept, a pending state refuses everything but interrogate, and then the
  // accepted-controls mask must hold the control's bit.
  if (!service.process.Valid() || state == svc::kServiceStopped) return refuse(platform::kErrorServiceNotActive);
  if (service.dispatcher == 0) return refuse(platform::kErrorServiceCannotAcceptCtrl);
  if (control != svc::kControlInterrogate) {
    if (state == svc::kServiceStartPending || state == svc::kServiceStopPending)
      return refuse(platform::kErrorServiceCannotAcceptCtrl);
    // A control other than stop, shutdown, pause and continue keeps needed at 0, and the mask test
    // below then refuses it.
    uint32_t needed = 0;
    if (control == svc::kControlStop) needed = svc::kAcceptStop;
    if (control == svc::kControlShutdown) needed = svc::kAcceptShutdown;
    if (control == svc::kControlPause || control == svc::kControlContinue) needed = svc::kAcceptPauseContinue;
    if ((service.status.controls_accepted & needed) == 0) return refuse(platform::kErrorInvalidServiceControl);
  }
  const auto it = connections_.find(service.dispatcher);
  if (it == connections_.end()) return refuse(platform::kErrorServiceCannotAcceptCtrl);
  // The control travels in the third header field of a message without payload; the answer comes
  // later as control-done, so OnCommand queues the caller.
  it->second->socket.Send(wire::Header{svc::kServiceControl, 0, control, 0});
  // A later control moves the deadline, which all queued control waiters then share.
  service.control_deadline = Clock::now() + kControlTimeout;
  return platform::kErrorSuccess;
}

void ServiceManager::Reply(uint64_t id, uint32_t status, const std::string& text) {
  const auto it = connections_.find(id);
  // A reply to a connection that has since closed is dropped.
  if (it == connections_.end()) return;
  it->second->socket.Send(wire::Header{svc::kManagerReply, 0, status, static_cast<uint32_t>(text.size())},
                          text.data(), text.size(), true);
}

void ServiceManager::ReplyWaiters(std::vector<uint64_t>& waiters, uint32_t status, const std::string& text) {
  for (const uint64_t id : waiters) Reply(id, status, text);
  waiters.clear();
}

void ServiceManager::CloseConnection(uint64_t id) {
  const auto it = connections_.find(id);
  if (it == connections_.end()) return;
  // The service is detached only if it still names this connection, so closing an old connection
  // leaves a newer dispatcher attached.
  if (Service* service = it->second->dispatcher_of; service != nullptr && service->dispatcher == id) {
    service->dispatcher = 0;
  }
  connections_.erase(it);
}

void ServiceManager::Accept() {
  for (;;) {
    platform::LocalSocket socket;
    // Stops at the first failure, which on the non-blocking listener includes having no pending
    // connection.
    if (listener_.Accept(socket) != 0 || !socket.Valid()) return;
    socket.SetNonBlocking(true);
    auto connection = std::make_unique<Connection>();
    connection->socket = std::move(socket);
    // Ids only grow and are not reused, so a stale id in a waiter list finds no connection rather
    // than a newer one.
    connections_.emplace(next_id_++, std::move(connection));
  }
}

void ServiceManager::OnReadable(uint64_t id) {
  // Everything that waits is taken now: a service's last reports must all
  // be seen before its process's end is, which the same wake-up may bring.
  for (;;) {
    // Looked up again each round, because a handler may have closed this connection.
    const auto it = connections_.find(id);
    if (it == connections_.end()) return;
    Connection& connection = *it->second;
    const size_t size = connection.socket.NextMessageSize();
    // The payload buffer is the next message's total size less the header.
    std::string text(size > sizeof(wire::Header) ? size - sizeof(wire::Header) : 0, '\0');
    wire::Header header;
    const platform::ReceiveResult r = connection.socket.Receive(header, text.data(), text.size(), true);
    if (r.error == EAGAIN || r.error == EWOULDBLOCK) return;
    // End of stream or any other error drops the connection, which also detaches it as a
    // dispatcher.
    if (r.end || r.error != 0) {
      CloseConnection(id);
      return;
    }
    text.resize(r.payload);
    Service* service = connection.dispatcher_of;
    switch (header.type) {
      case svc::kManagerCommand: OnCommand(id, text); break;
      case svc::kServiceStatusReport:
        if (service != nullptr) OnStatus(*service, text);
        break;
      case svc::kServiceControlDone:
        if (service != nullptr) OnControlDone(*service);
        break;
      // An unknown message type closes the connection.
      default: CloseConnection(id); return;
    }
  }
}

void ServiceManager::OnCommand(uint64_t id, const std::string& line) {
  const std::vector<std::string> fields = svc::SplitManagerFields(line);
  const std::string& verb = fields[0];
  const uint64_t reply_id = id;
  // ping answers "booting" while any service started by Start is still start-pending.
  if (verb == "ping") {
    const bool booting = std::any_of(services_.begin(), services_.end(),
                                     [](const auto& entry) { return entry.second->boot_start; });
    return Reply(reply_id, 0, booting ? "booting" : "pong");
  }
  if (verb == "stop") {
    // Only sets the flag; Run leaves its loop after this round and ShutdownServices then stops the
    // services.
    stopping_ = true;
    return Reply(reply_id, 0, "stopping");
  }
  if (verb == "dispatch" || verb == "reattach") {
    Service* service = fields.size() >= 2 ? FindSession(fields[1]) : nullptr;
    // dispatch needs a service that is start-pending; reattach, for a process taken back, takes
    // any state. Both fail when a dispatcher is already attached.
    if (service == nullptr || service->dispatcher != 0 ||
        (verb == "dispatch" && service->status.current_state != svc::kServiceStartPending)) {
      return Reply(reply_id, platform::kErrorServiceDoesNotExist, "no service waits for this session");
    }
    Connection& connection = *connections_.at(id);
    connection.dispatcher_of = service;
    service->dispatcher = id;
    service->start_deadline.reset();
    std::string answer;
    // The arguments are joined with tabs, as "Foo\ta\tb".
    for (size_t i = 0; i < service->arguments.size(); ++i) answer += (i ? "\t" : "") + Narrow(service->arguments[i]);
    if (answer.empty()) answer = Narrow(service->name);
    Reply(reply_id, 0, answer);
    Log(Narrow(service->name) + (verb == "dispatch" ? " connected its dispatcher" : " is back under supervision"));
    // Start callers are answered only now that the dispatcher has connected, not when the process
    // was spawned.
    ReplyWaiters(service->start_waiters, 0, "started");
    return;
  }
  if (fields.size() < 2) return Reply(reply_id, platform::kErrorInvalidParameter, "command without a service name");
  const std::wstring name = platform::FromUtf8(fields[1]);
  Service* service = Find(name, true);
  if (service == nullptr) return Reply(reply_id, platform::kErrorServiceDoesNotExist, ErrorText(platform::kErrorServiceDoesNotExist));

  if (verb == "start") {
    std::vector<std::wstring> arguments;
    for (size_t i = 2; i < fields.size(); ++i) arguments.push_back(platform::FromUtf8(fields[i]));
    // A process still valid after a stopped report is on its way out, so the start waits for
    // AfterStop.
    if (service->process.Valid() && service->status.current_state == svc::kServiceStopped) {
      // It has reported stopped and its process is on its way out: start
      // again once it is gone, as a restart expects.
      service->queued_start = arguments;
      service->start_waiters.push_back(id);
      return;
    }
    std::string detail;
    const uint32_t rc = StartService(*service, arguments, &detail);
    if (rc != platform::kErrorSuccess) {
      Log("start of " + Narrow(name) + " refused: " + detail);
      return Reply(reply_id, rc, detail);
    }
    service->start_waiters.push_back(id);
    return;
  }
  if (verb == "control" && fields.size() >= 3) {
    std::string detail;
    // The control number is read in decimal; text that is not a number reads as 0.
    const uint32_t rc = Control(*service, static_cast<uint32_t>(std::strtoul(fields[2].c_str(), nullptr, 10)), &detail);
    if (rc != platform::kErrorSuccess) return Reply(reply_id, rc, detail);
    service->control_waiters.push_back(id);
    return;
  }
  if (verb == "query") {
    svc::ServiceRecord record;
    std::wstring detail;
    const uint32_t rc = svc::ReadServiceRecord(service->name, &record, &detail);
    // A damaged record still gets the in-memory status; any other failure to read the record is
    // returned.
    if (rc != platform::kErrorSuccess && rc != platform::kErrorBadDatabase) return Reply(reply_id, rc, ErrorText(rc));
    return Reply(reply_id, 0, svc::FormatStatus(service->status));
  }
  if (verb == "delete") {
    svc::ServiceRecord record;
    std::wstring detail;
    const uint32_t rc = svc::ReadServiceRecord(service->name, &record, &detail);
    if (rc == platform::kErrorServiceDoesNotExist) return Reply(reply_id, rc, ErrorText(rc));
    if (rc == platform::kErrorSuccess && record.delete_pending)
      return Reply(reply_id, platform::kErrorServiceMarkedForDelete, ErrorText(platform::kErrorServiceMarkedForDelete));
    service->restart_at.reset();
    service->queued_start.reset();
    // A service that has reported stopped goes at once, as the system's
    // manager deletes it when the caller's handles close: its process may
    // still be on its way out, but it runs nothing any more. A service still
    // running or stopping is only marked, and goes when its process ends.
    const bool running = service->process.Valid() && service->status.current_state != svc::kServiceStopped;
    // A service still running is only marked, and AfterStop deletes it when its process ends.
    const uint32_t done = running ? svc::MarkServiceForDelete(service->name) : svc::DeleteServiceRecord(service->name);
    Log((running ? "marked for deletion: " : "deleted: ") + Narrow(service->name));
    return Reply(reply_id, done, done == 0 ? "deleted" : ErrorText(done));
  }
  Reply(reply_id, platform::kErrorInvalidParameter, "unknown command \"" + verb + "\"");
}

void ServiceManager::OnStatus(Service& service, const std::string& text) {
  ServiceStatus status;
  // A report that does not parse is ignored.
  if (!svc::ParseStatus(text, &status)) return;
  // A stopped service has no process, even while the one that reported it
  // is still on its way out.
  status.process_id =
      status.current_state == svc::kServiceStopped ? 0 : static_cast<uint32_t>(service.process.Pid());
  Record(service, status);
}

void ServiceManager::OnControlDone(Service& service) {
  service.control_deadline.reset();
  // Waiters get the status after every report that came before control-done on the same
  // connection.
  ReplyWaiters(service.control_waiters, 0, svc::FormatStatus(service.status));
}

void ServiceManager::OnProcessEnded(Service& service) {
  // What the process reported before it ended counts first (its stopped
  // report above all).
  if (service.dispatcher != 0) OnReadable(service.dispatcher);
  const int code = service.process.Reap();
  const long pid = service.process.Pid();
  // An empty WatchedProcess takes its place, so Valid() is false from here on.
  service.process = platform::WatchedProcess();
  if (service.dispatcher != 0) CloseConnection(service.dispatcher);
  service.start_deadline.reset();
  service.control_deadline.reset();
  // Ending without a stopped report counts as a crash.
  const bool crashed = service.status.current_state != svc::kServiceStopped;
  if (crashed) {
    ServiceStatus stopped = service.status;
    stopped.current_state = svc::kServiceStopped;
    stopped.controls_accepted = 0;
    stopped.win32_exit_code = platform::kErrorProcessAborted;
    stopped.check_point = stopped.wait_hint = stopped.process_id = 0;
    Record(service, stopped);
  }
  // Codes of 128 and above are read as 128 plus a signal number, so 137 is logged as signal 9; a
  // negative code adds nothing.
  const std::string how = code < 0 ? "" : code >= 128 ? " (signal " + std::to_string(code - 128) + ")"
                                                       : " (exit code " + std::to_string(code) + ")";
  Log(Narrow(service.name) + " process " + std::to_string(pid) + " ended" + how +
      (crashed ? " without reporting stopped" : ""));
  // Start waiters still queued now never saw a dispatcher connect.
  ReplyWaiters(service.start_waiters, platform::kErrorProcessAborted,
               "the process of " + Narrow(service.name) + " ended" + how + " before its dispatcher connected");
  ReplyWaiters(service.control_waiters, 0, svc::FormatStatus(service.status));
  if (crashed) {
    svc::ServiceRecord record;
    std::wstring detail;
    if (const uint32_t rc = svc::ReadServiceRecord(service.name, &record, &detail); rc != platform::kErrorSuccess) {
      Log("no failure actions for " + Narrow(service.name) + ": " + (detail.empty() ? ErrorText(rc) : Narrow(detail)));
    } else if (!record.delete_pending) {
      const auto now = Clock::now();
      // The count starts over when the last failure is older than the reset period: with a 60 s
      // period, a crash 90 s after the previous one is failure 1 again.
      if (service.failures > 0 &&
          now - service.last_failure > std::chrono::seconds(record.failure_actions.reset_period_s)) {
        service.failures = 0;
      }
      ++service.failures;
      service.last_failure = now;
      const auto& actions = record.failure_actions.actions;
      const std::wstring times = std::to_wstring(service.failures);
      // The events name the service as the user knows it, by its display name.
      const std::wstring& shown = record.display_name.empty() ? service.name : record.display_name;
      platform::EventLogSource events(kEventSource);
      // Failure n uses action n - 1; past the list, or at an action that is not a restart, the
      // service stays stopped. With [restart 1000 ms, restart 5000 ms], the first crash restarts
      // after 1 s, the second after 5 s, and the third stays stopped.
      if (service.failures <= actions.size() && actions[service.failures - 1].type == svc::FailureActionType::kRestart) {
        const uint32_t delay = actions[service.failures - 1].delay_ms;
        service.restart_at = now + std::chrono::milliseconds(delay);
        events.Report(platform::EventType::kError, 0, kEventServiceCrashed,
                      L"The " + shown + L" service terminated unexpectedly.  It has done this " + times +
                          L" time(s).  The following corrective action will be taken in " + std::to_wstring(delay) +
                          L" milliseconds: Restart the service.");
        Log("restarting " + Narrow(service.name) + " in " + std::to_string(delay) + " ms (failure " +
            std::to_string(service.failures) + " of " + std::to_string(actions.size()) + ")");
      } else {
        events.Report(platform::EventType::kError, 0, kEventServiceCrashedFinal,
                      L"The " + shown + L" service terminated unexpectedly.  It has done this " + times +
                          L" time(s).");
        Log(Narrow(service.name) + " stays stopped: failure " + std::to_string(service.failures) +
            " has no restart action left within the reset period");
      }
    }
  }
  // After a clean stop or a crash, a pending deletion or a queued start takes effect.
  AfterStop(service);
}

void ServiceManager::AfterStop(Service& service) {
  svc::ServiceRecord record;
  std::wstring detail;
  // A pending deletion wins over a queued start, whose waiters get marked-for-delete.
  if (svc::ReadServiceRecord(service.name, &record, &detail) == platform::kErrorSuccess && record.delete_pending) {
    service.restart_at.reset();
    service.queued_start.reset();
    const uint32_t rc = svc::DeleteServiceRecord(service.name);
    Log("deleted " + Narrow(service.name) + (rc == 0 ? "" : ": " + ErrorText(rc)));
    ReplyWaiters(service.start_waiters, platform::kErrorServiceMarkedForDelete,
                 ErrorText(platform::kErrorServiceMarkedForDelete));
    return;
  }
  if (service.queued_start) {
    const std::vector<std::wstring> arguments = std::move(*service.queued_start);
    service.queued_start.reset();
    std::string why;
    if (const uint32_t rc = StartService(service, arguments, &why); rc != platform::kErrorSuccess) {
      // On success the waiters stay queued until the new dispatcher connects.
      ReplyWaiters(service.start_waiters, rc, why);
    }
  }
}

void ServiceManager::OnTimers() {
  const auto now = Clock::now();
  for (auto& [key, service] : services_) {
    if (service->restart_at && *service->restart_at <= now) {
      service->restart_at.reset();
      std::string why;
      if (StartService(*service, {}, &why) != platform::kErrorSuccess)
        Log("cannot restart " + Narrow(service->name) + ": " + why);
    }
    if (service->start_deadline && *service->start_deadline <= now) {
      service->start_deadline.reset();
      Log(Narrow(service->name) + " did not connect its dispatcher in time; ending its process");
      ReplyWaiters(service->start_waiters, platform::kErrorServiceRequestTimeout,
                   ErrorText(platform::kErrorServiceRequestTimeout));
      // The killed process then ends still start-pending, so OnProcessEnded treats it as a crash,
      // failure actions included.
      service->process.Kill();
    }
    if (service->control_deadline && *service->control_deadline <= now) {
      service->control_deadline.reset();
      // Only the waiters are answered; the control already sent is not withdrawn.
      ReplyWaiters(service->control_waiters, platform::kErrorServiceRequestTimeout,
                   ErrorText(platform::kErrorServiceRequestTimeout));
    }
  }
}

void ServiceManager::Run(const platform::Event* stop) {
  std::vector<pollfd> fds;
  // Parallel to fds: for a process the id indexes `watched`, for a connection it is the connection
  // id.
  std::vector<std::pair<int, uint64_t>> what;  // kind (0 listener, 1 connection, 2 process, 3 stop), id
  while (!stopping_) {
    fds.clear();
    what.clear();
    fds.push_back({listener_.NativeHandle(), POLLIN, 0});
    what.push_back({0, 0});
    if (stop != nullptr) {
      fds.push_back({stop->NativeHandle(), POLLIN, 0});
      what.push_back({3, 0});
    }
    for (const auto& [id, connection] : connections_) {
      fds.push_back({connection->socket.NativeHandle(), POLLIN, 0});
      what.push_back({1, id});
    }
    std::vector<Service*> watched;
    for (const auto& [key, service] : services_) {
      if (!service->process.Valid()) continue;
      fds.push_back({service->process.NativeHandle(), POLLIN, 0});
      what.push_back({2, watched.size()});
      watched.push_back(service.get());
    }
    std::optional<Clock::time_point> next;
    for (const auto& [key, service] : services_) {
      // The nearest restart or deadline of any service sets the poll timeout.
      for (const auto& t : {service->restart_at, service->start_deadline, service->control_deadline}) {
        if (t && (!next || *t < *next)) next = t;
      }
    }
    int timeout = -1;
    if (next) {
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
      // Clamped to 0 through 60 s, so a deadline already passed polls without waiting; with none
      // pending poll waits without limit (-1).
      timeout = static_cast<int>(std::clamp<long long>(wait, 0, 60000));
    }
    const int n = ::poll(fds.data(), fds.size(), timeout);
    // EINTR, as when a signal arrives, only leads on to the timer pass and the next round.
    if (n < 0 && errno != EINTR) {
      Log(std::string("poll failed: ") + std::strerror(errno));
      break;
    }
    // OnReadable looks its id up again, so a connection closed earlier in this pass is skipped
    // there.
    for (size_t i = 0; n > 0 && i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      switch (what[i].first) {
        case 0: Accept(); break;
        case 1: OnReadable(what[i].second); break;
        case 2: OnProcessEnded(*watched[what[i].second]); break;
        case 3: stopping_ = true; break;
      }
    }
    // Timers are checked every round, whether or not anything woke the poll.
    OnTimers();
  }
  ShutdownServices();
}

void ServiceManager::ShutdownServices() {
  // No new requests: a caller that comes now finds no manager and starts a
  // new one once this one has let go of the lock.
  listener_.Close();
  std::error_code ec;
  fs::remove(svc::ManagerFolder() / svc::kManagerSocket, ec);
  // As at a system shutdown: every running service gets the shutdown
  // control, and the manager waits a while for their processes to end.
  for (auto& [key, service] : services_) {
    service->restart_at.reset();
    service->queued_start.reset();
    if (!service->process.Valid()) continue;
    std::string detail;
    // A service that cannot take the shutdown control (no dispatcher, a pending state, or shutdown
    // not accepted) is killed at once.
    if (Control(*service, svc::kControlShutdown, &detail) != platform::kErrorSuccess) {
      Log("ending " + Narrow(service->name) + " at once: " + detail);
      service->process.Kill();
    }
  }
  const auto deadline = Clock::now() + kShutdownWait;
  for (;;) {
    std::vector<pollfd> fds;
    std::vector<Service*> watched;
    for (auto& [key, service] : services_) {
      if (!service->process.Valid()) continue;
      fds.push_back({service->process.NativeHandle(), POLLIN, 0});
      watched.push_back(service.get());
    }
    for (const auto& [id, connection] : connections_) {
      // Dispatcher sockets are polled too, so their status reports wake the wait.
      if (connection->dispatcher_of != nullptr) fds.push_back({connection->socket.NativeHandle(), POLLIN, 0});
    }
    // The loop ends once no watched process is left.
    if (watched.empty()) break;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Past the deadline every remaining process is killed, and the loop goes on until their ends
    // are handled.
    if (left <= 0) {
      for (Service* service : watched) {
        Log(Narrow(service->name) + " did not end after the shutdown control; killing it");
        service->process.Kill();
      }
    }
    ::poll(fds.data(), fds.size(), static_cast<int>(std::clamp<long long>(left, 10, 1000)));
    // Status reports keep the record current while they stop.
    std::vector<uint64_t> dispatchers;
    for (const auto& [id, connection] : connections_) {
      if (connection->dispatcher_of != nullptr) dispatchers.push_back(id);
    }
    // Reports are read before process ends are handled, as OnProcessEnded itself does.
    for (const uint64_t id : dispatchers) OnReadable(id);
    for (Service* service : watched) {
      if (service->process.Ended()) OnProcessEnded(*service);
    }
  }
  Log("stopped");
}

int RunManagerCommand() {
  platform::Event stop;
  // A console event such as Ctrl-C sets the event, which Run polls as its stop source.
  platform::InstallConsoleControlHandler([&stop](platform::ConsoleEvent) {
    stop.Set();
    return true;
  });
  ServiceManager manager;
  std::string error;
  const uint32_t rc = manager.Start(&error);
  // Another manager already serving this root is no error for "run".
  if (rc == platform::kErrorAlreadyExists) {
    Log(error);
    return 0;
  }
  if (rc != platform::kErrorSuccess) {
    Log(error);
    return 1;
  }
  manager.Run(&stop);
  platform::RemoveConsoleControlHandler();
  return 0;
}

int StopManagerCommand() {
  std::string answer;
  // Sends "stop" over the manager's socket and waits up to 5000 ms for its reply.
  const uint32_t rc = platform::SocketCommand(svc::ManagerFolder(), svc::kManagerSocket, svc::kManagerCommand,
                                              svc::kManagerReply, "stop", &answer, 5000);
  // No manager listening counts as already stopped.
  if (rc == platform::kErrorServiceNotActive) return 0;  // none runs
  if (rc != platform::kErrorSuccess) {
    std::fprintf(stderr, "arvix-scm stop: %s\n", ErrorText(rc).c_str());
    return 1;
  }
  // Gone once it has let go of its lock (it stops its services first).
  const int lock_fd = ::open((svc::ManagerFolder() / "scm.lock").c_str(), O_RDWR | O_CLOEXEC);
  // Without a lock file no manager has run here.
  if (lock_fd < 0) return 0;
  const auto deadline = std::chrono::steady_clock::now() + kShutdownWait + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    // The shared lock succeeds only after the manager has let go of its exclusive one, checked
    // every 20 ms until the deadline.
    if (::flock(lock_fd, LOCK_SH | LOCK_NB) == 0) {
      ::close(lock_fd);
      return 0;
    }
    ::usleep(20000);
  }
  ::close(lock_fd);
  std::fprintf(stderr, "arvix-scm stop: the manager did not end in time\n");
  return 1;
}

}  // namespace scm
