// The service's side of the service control manager: the dispatcher's
// connection to the arvix-scm stand-in that started this process, the
// control handler and the status reports.
//
// The connection is named by a session token that the manager puts into the
// started process's environment. Should the manager end while the service
// runs (killed, or restarted by the system), the dispatcher connects again
// (starting the manager when nobody does) and the new manager takes the
// running process back under its supervision by that session; the service
// itself goes on undisturbed.
#include <poll.h>

#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/daemon.h"
#include "platform/device_wire.h"
#include "platform/error_codes.h"
#include "platform/event.h"
#include "platform/local_socket.h"
#include "platform/process.h"
#include "platform/service_control.h"
#include "platform/service_record.h"
#include "platform/text.h"
#include "service_manager_link.h"

namespace platform::service {
namespace {

constexpr StatusHandle kTheHandle = 1;

struct Dispatcher {
  std::mutex mutex;  // guards socket replacement and the fields below
  LocalSocket socket;
  std::string session;
  std::wstring name;
  std::function<void(uint32_t)> handler;
  ServiceStatus last;
  bool reported = false;
};

std::mutex g_mutex;  // guards g_dispatcher itself
Dispatcher* g_dispatcher = nullptr;

// Sends the hello and waits for its answer (at most 10 s).
uint32_t Hello(const LocalSocket& socket, const std::string& hello, std::string* answer) {
  const uint32_t rc = SocketRequest(socket, kManagerCommand, kManagerReply, hello, answer, 10000);
  return rc == kErrorWaitTimeout || rc == kErrorServiceNotActive ? kErrorFailedServiceControllerConnect : rc;
}

void SendStatus(const LocalSocket& socket, const ServiceStatus& status) {
  const std::string text = FormatStatus(status);
  socket.Send(wire::Header{kServiceStatusReport, 0, 0, static_cast<uint32_t>(text.size())}, text.data(), text.size());
}

// Connects again after the manager went away. True when a manager took
// the service back; false when it no longer knows the session (the service
// should then end) or `done` was signalled meanwhile.
bool Reattach(Dispatcher& d, const Event& done) {
  for (;;) {
    if (done.Wait(std::chrono::milliseconds(100))) return false;
    if (EnsureManager(false) != kErrorSuccess) continue;
    LocalSocket socket;
    if (LocalSocket::Connect(ManagerFolder(), kManagerSocket, socket) != kErrorSuccess) continue;
    std::string answer;
    const uint32_t rc = Hello(socket, "reattach\t" + d.session + "\t" + std::to_string(CurrentProcessId()), &answer);
    if (rc == kErrorFailedServiceControllerConnect) continue;
    if (rc != kErrorSuccess) return false;
    std::lock_guard lock(d.mutex);
    d.socket = std::move(socket);
    if (d.reported) SendStatus(d.socket, d.last);
    return true;
  }
}

}  // namespace

uint32_t StartServiceCtrlDispatcher(const std::function<void(std::vector<std::wstring>)>& service_main) {
  const char* session = std::getenv(kSessionVariable);
  if (session == nullptr || *session == '\0') return kErrorFailedServiceControllerConnect;
  Dispatcher d;
  d.session = session;
  {
    std::lock_guard lock(g_mutex);
    if (g_dispatcher != nullptr) return kErrorServiceAlreadyRunning;
  }
  if (LocalSocket::Connect(ManagerFolder(), kManagerSocket, d.socket) != kErrorSuccess)
    return kErrorFailedServiceControllerConnect;
  std::string answer;
  if (Hello(d.socket, "dispatch\t" + d.session, &answer) != kErrorSuccess) return kErrorFailedServiceControllerConnect;
  std::vector<std::wstring> arguments;
  for (const std::string& field : SplitManagerFields(answer)) arguments.push_back(FromUtf8(field));
  d.name = arguments.front();
  {
    std::lock_guard lock(g_mutex);
    g_dispatcher = &d;
  }

  Event main_done;
  std::thread main_thread([&] {
    service_main(arguments);
    main_done.Set();
  });

  // The dispatcher's own thread: controls from the manager go to the
  // handler here, one at a time, until the service's main function returns.
  std::vector<uint8_t> buffer(4096);
  for (;;) {
    pollfd fds[2] = {{main_done.NativeHandle(), POLLIN, 0}, {d.socket.NativeHandle(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[0].revents != 0) break;
    wire::Header header;
    const ReceiveResult r = d.socket.Receive(header, buffer.data(), buffer.size(), true);
    if (r.error != 0 && !r.end) continue;
    if (r.end) {
      if (!Reattach(d, main_done)) {
        // Nobody supervises us any more and no manager knows us: stop as
        // the system would at shutdown.
        if (main_done.IsSet()) break;
        std::function<void(uint32_t)> handler;
        {
          std::lock_guard lock(d.mutex);
          handler = d.handler;
        }
        if (handler) handler(kControlShutdown);
        main_done.Wait();
        break;
      }
      continue;
    }
    if (header.type != kServiceControl) continue;
    std::function<void(uint32_t)> handler;
    {
      std::lock_guard lock(d.mutex);
      handler = d.handler;
    }
    if (handler) handler(header.status);
    std::lock_guard lock(d.mutex);
    const std::string text = FormatStatus(d.last);
    d.socket.Send(wire::Header{kServiceControlDone, header.seq, 0, static_cast<uint32_t>(text.size())}, text.data(),
                  text.size());
  }
  main_thread.join();
  {
    std::lock_guard lock(g_mutex);
    g_dispatcher = nullptr;
  }
  return kErrorSuccess;
}

StatusHandle RegisterServiceCtrlHandler(std::wstring_view name, std::function<void(uint32_t)> handler,
                                        uint32_t* error) {
  std::lock_guard lock(g_mutex);
  uint32_t rc = kErrorSuccess;
  if (g_dispatcher == nullptr) {
    rc = kErrorFailedServiceControllerConnect;
  } else if (FoldCase(name) != FoldCase(g_dispatcher->name)) {
    rc = kErrorServiceDoesNotExist;
  } else {
    std::lock_guard inner(g_dispatcher->mutex);
    g_dispatcher->handler = std::move(handler);
  }
  if (error != nullptr) *error = rc;
  return rc == kErrorSuccess ? kTheHandle : 0;
}

uint32_t SetServiceStatus(StatusHandle handle, const ServiceStatus& status) {
  std::lock_guard lock(g_mutex);
  if (handle != kTheHandle || g_dispatcher == nullptr) return kErrorInvalidHandle;
  std::lock_guard inner(g_dispatcher->mutex);
  g_dispatcher->last = status;
  g_dispatcher->last.process_id = static_cast<uint32_t>(CurrentProcessId());
  g_dispatcher->reported = true;
  SendStatus(g_dispatcher->socket, g_dispatcher->last);
  return kErrorSuccess;
}

}  // namespace platform::service
