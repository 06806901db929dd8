#include "driver_host.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <thread>

#include "platform/daemon.h"
#include "platform/device_interface.h"
#include "platform/endpoints.h"
#include "platform/error_codes.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace vad {
namespace fs = std::filesystem;
namespace wire = platform::wire;
namespace pnp = platform::pnp;
using Clock = std::chrono::steady_clock;

namespace {

// Lines of the host's log (its standard error, vad/host.log when started
// on demand), with the local time in front.
void Log(const std::string& text) { platform::LogDaemonLine("arvix-vad host", text); }

std::string Narrow(const std::wstring& text) { return platform::ToUtf8(text); }

bool EnvFlag(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

// Whether the client of a connection has closed or shut down its end.
bool PeerGone(const Connection& c) {
  pollfd p{c.socket.NativeHandle(), POLLRDHUP, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0;
}

// The registry opens its database only while a key is open. Held over a
// loop that reads the keys of many devices, this key spares each read a
// fresh opening of the database, which would stall every device clock for
// the time it takes (more the larger the database's log has grown).
platform::registry::Key HoldMachineHive() {
  platform::registry::Key hive;
  platform::registry::Key::Open(platform::registry::Hive::kLocalMachine, L"", platform::registry::kKeyRead, hive);
  return hive;
}

bool AddToEpoll(int epoll_fd, int fd) {
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = fd;
  return ::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &ev) == 0;
}

}  // namespace

DriverHost::Options DriverHost::OptionsFromEnvironment() {
  Options options;
  options.free_run = EnvFlag("ARVIX_VAD_FREE_RUN");
  if (const char* wait = std::getenv("ARVIX_VAD_QUERY_REMOVE_TIMEOUT_MS"); wait != nullptr && *wait != '\0') {
    options.query_remove_wait = std::chrono::milliseconds(std::strtol(wait, nullptr, 10));
  }
  const char* pipewire = std::getenv("ARVIX_VAD_PIPEWIRE");
  options.pipewire = pipewire == nullptr || std::strcmp(pipewire, "0") != 0;
  return options;
}

DriverHost::DriverHost(Options options)
    : options_(options), receive_buffer_(wire::kMaxTransferBytes + 4096) {}

DriverHost::~DriverHost() {
  Shutdown();
  bridge_.reset();
  if (bridge_wake_fd_ >= 0) ::close(bridge_wake_fd_);
  if (timer_fd_ >= 0) ::close(timer_fd_);
  if (spare_fd_ >= 0) ::close(spare_fd_);
  if (epoll_fd_ >= 0) ::close(epoll_fd_);
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

uint32_t DriverHost::Start(std::string* error) {
  const fs::path host_folder = wire::DriverHostFolder();
  const fs::path devices_folder = wire::DevicesFolder();
  std::error_code ec;
  fs::create_directories(host_folder, ec);
  fs::create_directories(devices_folder, ec);
  lock_fd_ = ::open((host_folder / "host.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock_fd_ < 0) {
    *error = "cannot open " + (host_folder / "host.lock").string() + ": " + std::strerror(errno);
    return platform::kErrorAccessDenied;
  }
  if (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    *error = "another driver host runs for " + host_folder.parent_path().string();
    return platform::kErrorAlreadyExists;
  }
  spare_fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  timer_fd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  if (epoll_fd_ < 0 || timer_fd_ < 0 || !AddToEpoll(epoll_fd_, timer_fd_)) {
    *error = std::string("cannot set up the event loop: ") + std::strerror(errno);
    return platform::kErrorNotEnoughMemory;
  }
  StartBridge();
  // Whatever sockets are there belong to a host that died: we hold the lock.
  for (const auto& entry : fs::directory_iterator(devices_folder, ec)) fs::remove(entry.path(), ec);
  fs::remove(host_folder / "host.sock", ec);

  // The host socket opens before the device list is read. A client marks
  // its device node started before it asks for it, so every node is seen:
  // either it was started before this read, or its client's request reaches
  // this socket and is served once the loop runs (connections wait in the
  // backlog until then, so a "ping" is still answered only after every
  // device read here is published).
  if (const uint32_t rc = platform::LocalSocket::Listen(host_folder, "host.sock", host_listener_);
      rc != platform::kErrorSuccess) {
    *error = "cannot listen on " + (host_folder / "host.sock").string() + ": " +
             Narrow(platform::WindowsErrorText(rc));
    return rc;
  }
  const platform::registry::Key hive = HoldMachineHive();
  std::vector<pnp::DeviceNode> nodes;
  if (const uint32_t rc = pnp::ListDeviceNodes(&nodes); rc != platform::kErrorSuccess) {
    *error = "cannot read the device nodes: " + Narrow(platform::WindowsErrorText(rc));
    host_listener_.Close();
    fs::remove(host_folder / "host.sock", ec);
    return rc;
  }
  for (const auto& node : nodes) {
    if (node.remove_at_restart) {
      // A removal that was refused while the device was in use completes now,
      // as it would when Windows restarts.
      const uint32_t rc = pnp::DeleteDeviceNode(node.instance_id);
      Log("removed " + Narrow(node.instance_id) + " after the restart" +
          (rc == 0 ? "" : ": " + Narrow(platform::WindowsErrorText(rc))));
      continue;
    }
    if (node.state != pnp::NodeState::kStarted) continue;
    std::string why;
    if (StartDevice(node, &why) != platform::kErrorSuccess) Log(why);
  }
  host_listener_.SetNonBlocking(true);
  AddToEpoll(epoll_fd_, host_listener_.NativeHandle());
  if (bridge_ != nullptr) ArmNameWatch();
  Log("serving " + std::to_string(devices_.size()) + " device(s) below " + host_folder.parent_path().string() +
      (options_.free_run ? " (free-running clocks)" : ""));
  return platform::kErrorSuccess;
}

uint32_t DriverHost::StartDevice(const pnp::DeviceNode& node, std::string* error) {
  const std::wstring key = platform::FoldCase(node.instance_id);
  if (devices_.count(key) != 0) return platform::kErrorSuccess;
  std::vector<pnp::DeviceEndpoint> endpoints;
  if (const uint32_t rc = pnp::CreateDeviceEndpoints(node, &endpoints); rc != platform::kErrorSuccess) {
    *error = "cannot create the endpoints of " + Narrow(node.instance_id) + ": " +
             Narrow(platform::WindowsErrorText(rc));
    return rc;
  }
  const std::string name = Narrow(platform::InterfaceSymbolicLink(node.instance_id, platform::kControlInterfaceClass));
  // The socket appears under its final name only once it listens, so an
  // arrival is never announced for an interface that cannot be opened yet.
  const fs::path folder = wire::DevicesFolder();
  const std::string temporary = ".new-" + std::to_string(::getpid()) + "-" + std::to_string(devices_.size());
  PublishedDevice published;
  if (const uint32_t rc = platform::LocalSocket::Listen(folder, temporary, published.listener);
      rc != platform::kErrorSuccess) {
    *error = "cannot publish " + Narrow(node.instance_id) + ": " + Narrow(platform::WindowsErrorText(rc));
    return rc;
  }
  std::error_code ec;
  fs::rename(folder / temporary, folder / name, ec);
  if (ec) {
    fs::remove(folder / temporary, ec);
    *error = "cannot publish " + Narrow(node.instance_id) + ": " + ec.message();
    return platform::kErrorAccessDenied;
  }
  published.listener.SetNonBlocking(true);
  published.device = std::make_unique<VirtualDevice>(node.instance_id, name);
  published.device_key = Narrow(node.instance_id);
  std::replace(published.device_key.begin(), published.device_key.end(), '\\', '#');
  published.endpoints = std::move(endpoints);
  if (bridge_ != nullptr) {
    auto ports = std::make_shared<BridgePorts>();
    published.device->AttachPorts(ports);
    published.node_names = EndpointNames(published);
    bridge_->AddDevice(published.device_key, std::move(ports), published.node_names.first,
                       published.node_names.second);
    if (!endpoints_key_.IsOpen()) ArmNameWatch();
  }
  const int fd = published.listener.NativeHandle();
  listeners_[fd] = published.device.get();
  AddToEpoll(epoll_fd_, fd);
  devices_.emplace(key, std::move(published));
  Log("started " + Narrow(node.instance_id) + " as " + name);
  return platform::kErrorSuccess;
}

DriverHost::PublishedDevice* DriverHost::Find(const std::wstring& instance_id) {
  const auto it = devices_.find(platform::FoldCase(instance_id));
  return it == devices_.end() ? nullptr : &it->second;
}

void DriverHost::TearDown(const std::wstring& key) {
  const auto it = devices_.find(key);
  if (it == devices_.end()) return;
  VirtualDevice* device = it->second.device.get();
  // Every connection of the device goes, also those that have not opened
  // anything yet: none may point at the device once it is gone.
  std::vector<int> fds;
  for (const auto& [fd, c] : connections_) {
    if (c->device == device) fds.push_back(fd);
  }
  for (const int fd : fds) CloseConnection(fd);
  std::error_code ec;
  fs::remove(wire::DevicesFolder() / device->SocketName(), ec);
  listeners_.erase(it->second.listener.NativeHandle());
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, it->second.listener.NativeHandle(), nullptr);
  if (bridge_ != nullptr) bridge_->RemoveDevice(it->second.device_key);
  Log("removed " + Narrow(device->InstanceId()));
  devices_.erase(it);
}

void DriverHost::Accept(const platform::LocalSocket& listener, VirtualDevice* device) {
  for (;;) {
    platform::LocalSocket socket;
    const int err = listener.Accept(socket);
    if (err == EMFILE || err == ENFILE) {
      RefuseOne(listener);
      return;
    }
    if (err != 0 || !socket.Valid()) return;
    socket.SetNonBlocking(true);
    const int fd = socket.NativeHandle();
    auto connection = std::make_unique<Connection>();
    connection->socket = std::move(socket);
    connection->device = device;
    if (!AddToEpoll(epoll_fd_, fd)) continue;
    connections_[fd] = std::move(connection);
  }
}

void DriverHost::RefuseOne(const platform::LocalSocket& listener) {
  // Out of descriptors, the host cannot take the waiting client, which
  // keeps the listener readable: the level-triggered loop would spin on it
  // without end. The reserve descriptor makes room to take that client and
  // hang up on it at once (it sees the host as not answering), and is then
  // taken back.
  if (spare_fd_ < 0) return;
  ::close(spare_fd_);
  platform::LocalSocket refused;
  listener.Accept(refused);
  refused.Close();
  spare_fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

void DriverHost::CloseBrokenConnections() {
  std::vector<int> broken;
  for (const auto& [fd, c] : connections_) {
    if (c->broken) broken.push_back(fd);
  }
  for (const int fd : broken) CloseConnection(fd);
}

void DriverHost::CloseConnection(int fd) {
  const auto it = connections_.find(fd);
  if (it == connections_.end()) return;
  Connection& c = *it->second;
  if (c.device != nullptr) c.device->OnClosed(c);
  if (c.role == Connection::Role::kHostCommand) {
    for (auto& [key, published] : devices_) published.device->ForgetRequester(c);
  }
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
  connections_.erase(it);
}

void DriverHost::StartBridge() {
  if (!options_.pipewire) return;
  bridge_wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (bridge_wake_fd_ < 0 || !AddToEpoll(epoll_fd_, bridge_wake_fd_)) {
    Log(std::string("no PipeWire bridge: cannot make its wake-up descriptor: ") + std::strerror(errno));
    return;
  }
  std::string error;
  bridge_ = PipeWireBridge::Start(bridge_wake_fd_, &error);
  if (bridge_ == nullptr) {
    Log("no PipeWire bridge: " + error);
    return;
  }
  if (names_changed_.Valid()) AddToEpoll(epoll_fd_, names_changed_.NativeHandle());
}

void DriverHost::ArmNameWatch() {
  // The watch fires once; it is armed again before the names are read, so
  // that a change made while they are read is not missed.
  names_changed_.Reset();
  if (!endpoints_key_.IsOpen()) {
    namespace reg = platform::registry;
    const uint32_t rc =
        reg::Key::Open(reg::Hive::kLocalMachine, pnp::kEndpointsKey, reg::kKeyRead | reg::kKeyNotify, endpoints_key_);
    if (rc != platform::kErrorSuccess) return;  // no endpoints yet: armed with the first device
  }
  const uint32_t rc = endpoints_key_.NotifyChange(
      true, platform::registry::kNotifyChangeLastSet | platform::registry::kNotifyChangeName, &names_changed_);
  if (rc != platform::kErrorSuccess) {
    Log("cannot watch the endpoints' names: " + Narrow(platform::WindowsErrorText(rc)));
    endpoints_key_ = platform::registry::Key();
  }
}

std::pair<std::string, std::string> DriverHost::EndpointNames(const PublishedDevice& published) const {
  std::pair<std::string, std::string> names{published.device_key, published.device_key};
  for (const auto& endpoint : published.endpoints) {
    platform::endpoints::PropertyStore store;
    std::wstring name;
    if (platform::endpoints::PropertyStore::Open(endpoint.id, false, &store) != platform::kErrorSuccess ||
        store.GetString(platform::endpoints::kFriendlyName, &name) != platform::kErrorSuccess)
      continue;
    (endpoint.render ? names.first : names.second) = Narrow(name);
  }
  return names;
}

void DriverHost::RenameNodes() {
  const platform::registry::Key hive = HoldMachineHive();
  for (auto& [key, published] : devices_) {
    const auto names = EndpointNames(published);
    if (names == published.node_names) continue;
    published.node_names = names;
    Log("sound server nodes of " + published.device_key + " now \"" + names.first + "\" and \"" + names.second +
        "\"");
    bridge_->Rename(published.device_key, names.first, names.second);
  }
}

void DriverHost::Reply(Connection& c, uint32_t status, const std::string& text) {
  c.Send(wire::Header{wire::kReply, c.handle_id, status, static_cast<uint32_t>(text.size())}, text.data(),
         text.size());
}

void DriverHost::OnReadable(Connection& c) {
  // One message per readiness: the loop is level-triggered, so a second
  // message brings the next round at once, and the common case (one request
  // waiting) costs no extra receive that finds nothing.
  {
    wire::Header header;
    const platform::ReceiveResult r =
        c.socket.Receive(header, receive_buffer_.data(), receive_buffer_.size(), true);
    if (r.error == EAGAIN) return;
    if (r.end || r.error != 0) {
      c.broken = true;
      return;
    }
    const auto now = Clock::now();
    if (c.role == Connection::Role::kUnopened && c.device != nullptr) {
      if (header.type == wire::kOpen) {
        const std::string name(reinterpret_cast<const char*>(receive_buffer_.data()), r.payload);
        if (platform::FoldCase(platform::FromUtf8(name)) == L"control") {
          // A holder that has closed its handle is gone even if its hang-up
          // is still queued behind this open: closing a handle is finished
          // when the close returns, so the device is free again at once.
          if (Connection* holder = c.device->ControlHolder(); holder != nullptr && PeerGone(*holder)) {
            CloseConnection(holder->socket.NativeHandle());
          }
          c.device->SetFreeRun(options_.free_run ||
                               pnp::ReadDeviceParameter(c.device->InstanceId(), pnp::kFreeRunValue) != 0);
          c.device->SetShortTransfers(
              pnp::ReadDeviceParameter(c.device->InstanceId(), pnp::kShortTransfersValue) != 0);
        }
        const uint32_t id = ++next_handle_id_;
        const uint32_t rc = c.device->Open(c, name, id);
        c.handle_id = rc == platform::kErrorSuccess ? id : 0;
        Reply(c, rc, {});
      } else if (header.type == wire::kNotify) {
        const uint32_t rc = c.device->Subscribe(c, header.seq);
        Reply(c, rc, {});
      }
    } else if (c.role == Connection::Role::kUnopened) {
      if (header.type == wire::kCommand) {
        OnCommand(c, std::string(reinterpret_cast<const char*>(receive_buffer_.data()), r.payload));
      }
    } else if (c.device != nullptr) {
      c.device->OnMessage(c, header, receive_buffer_.data(), r.payload, now);
    }
  }
}

void DriverHost::OnCommand(Connection& c, const std::string& line) {
  const size_t space = line.find(' ');
  const std::string verb = line.substr(0, space);
  const std::wstring argument = space == std::string::npos ? L"" : platform::FromUtf8(line.substr(space + 1));
  if (verb == "ping") {
    Reply(c, platform::kErrorSuccess, "pong");
  } else if (verb == "watch") {
    c.role = Connection::Role::kHostWatch;
  } else if (verb == "list") {
    // The clocks of the devices wait while this loop answers: a device whose
    // control handle is open already knows its clock mode (set when it was
    // opened), so only idle devices are looked up in the registry.
    const bool all_open = std::all_of(devices_.begin(), devices_.end(),
                                      [](const auto& entry) { return entry.second.device->ControlHolder(); });
    const platform::registry::Key hive = all_open ? platform::registry::Key() : HoldMachineHive();
    std::string text;
    for (const auto& [key, published] : devices_) {
      const VirtualDevice& d = *published.device;
      const bool free_run = options_.free_run || (d.ControlHolder() != nullptr
                                                      ? d.FreeRun()
                                                      : pnp::ReadDeviceParameter(d.InstanceId(), pnp::kFreeRunValue));
      text += Narrow(d.InstanceId()) + "\t" + d.SocketName() + "\t" + std::to_string(d.OpenHandles()) + "\t" +
              (free_run ? "free-running" : "real-time") +
              "\t" + std::to_string(d.Stats().blocks) + "\t" + std::to_string(d.Stats().late) + "\t" +
              std::to_string(d.Stats().resyncs);
      if (const BridgePorts* ports = d.Ports()) {
        text += std::string("\t") + (d.GraphPaced() ? "graph" : "own") + "\t" + std::to_string(ports->overruns) +
                "\t" + std::to_string(ports->underruns) + "\t" + std::to_string(ports->trims);
      }
      text += "\n";
    }
    Reply(c, platform::kErrorSuccess, text);
  } else if (verb == "start") {
    pnp::DeviceNode node;
    uint32_t rc = pnp::ReadDeviceNode(argument, &node);
    std::string why;
    if (rc == platform::kErrorFileNotFound || (rc == 0 && node.state != pnp::NodeState::kStarted)) {
      rc = platform::kErrorNoSuchDevinst;
    } else if (rc == platform::kErrorSuccess) {
      rc = StartDevice(node, &why);
      if (rc != 0) Log(why);
    }
    Reply(c, rc, why);
  } else if (verb == "remove") {
    PublishedDevice* published = Find(argument);
    if (published == nullptr) {
      Reply(c, platform::kErrorNoSuchDevinst, "not running");
      return;
    }
    const bool veto = pnp::ReadDeviceParameter(published->device->InstanceId(), pnp::kVetoRemovalValue) != 0;
    if (!published->device->BeginRemoval(&c, Clock::now(), options_.query_remove_wait, veto)) {
      Reply(c, platform::kErrorBusy, "a removal is already under way");
      return;
    }
    c.role = Connection::Role::kHostCommand;
    Log("query-remove " + Narrow(published->device->InstanceId()));
  } else if (verb == "stop") {
    Reply(c, platform::kErrorSuccess, "stopping");
    stopping_ = true;
  } else {
    Reply(c, platform::kErrorInvalidParameter, "unknown command: " + line);
  }
}

std::optional<Clock::time_point> DriverHost::ServeDevices() {
  const auto now = Clock::now();
  std::vector<std::wstring> removed;
  std::optional<Clock::time_point> next;
  for (auto& [key, published] : devices_) {
    VirtualDevice& device = *published.device;
    device.Pump(now);
    Connection* requester = nullptr;
    if (const auto outcome = device.CheckRemoval(now, &requester)) {
      const bool gone = *outcome == VirtualDevice::RemovalOutcome::kRemoved;
      Log(std::string(gone ? "removal of " : "removal refused for ") + Narrow(device.InstanceId()));
      if (requester != nullptr) Reply(*requester, platform::kErrorSuccess, gone ? "removed" : "vetoed");
      if (gone) removed.push_back(key);
    }
    if (const auto due = device.NextDeadline(); due && (!next || *due < *next)) next = due;
  }
  for (const auto& key : removed) TearDown(key);
  return next;
}

void DriverHost::AfterEvents() {
  // Closing a dead connection can decide what waits on it: a removal waits
  // for the control handle to close, a free-running read for a player's
  // audio, a write for room in a recorder's buffer. So dead connections are
  // closed before the devices are served, and the devices are served again
  // while serving them left connections dead (a send that failed). Each
  // round closes at least one connection, so this ends.
  std::optional<Clock::time_point> next;
  do {
    CloseBrokenConnections();
    next = ServeDevices();
  } while (std::any_of(connections_.begin(), connections_.end(), [](const auto& c) { return c.second->broken; }));

  // The timer is set only when the next deadline changes: in the common
  // free-running or idle case it costs no system call per event.
  if (next == armed_deadline_) return;
  armed_deadline_ = next;
  itimerspec timer{};
  if (next) {
    auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(*next - Clock::now()).count();
    if (left < 1000) left = 1000;  // zero would disarm the timer
    timer.it_value.tv_sec = left / 1000000000;
    timer.it_value.tv_nsec = left % 1000000000;
  }
  ::timerfd_settime(timer_fd_, 0, &timer, nullptr);
}

void DriverHost::Run(const platform::Event* stop) {
  if (stop != nullptr) AddToEpoll(epoll_fd_, stop->NativeHandle());
  epoll_event events[64];
  while (!stopping_) {
    const int n = ::epoll_wait(epoll_fd_, events, 64, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      Log(std::string("event loop failed: ") + std::strerror(errno));
      break;
    }
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (stop != nullptr && fd == stop->NativeHandle()) {
        stopping_ = true;
      } else if (fd == timer_fd_) {
        uint64_t expirations;
        [[maybe_unused]] const auto ignored = ::read(timer_fd_, &expirations, sizeof expirations);
        armed_deadline_.reset();  // expired: the next deadline arms it again
      } else if (fd == bridge_wake_fd_) {
        uint64_t count;
        [[maybe_unused]] const auto ignored = ::read(bridge_wake_fd_, &count, sizeof count);
      } else if (fd == names_changed_.NativeHandle() && bridge_ != nullptr) {
        ArmNameWatch();
        RenameNodes();
      } else if (fd == host_listener_.NativeHandle()) {
        Accept(host_listener_, nullptr);
      } else if (const auto l = listeners_.find(fd); l != listeners_.end()) {
        Accept(devices_.at(platform::FoldCase(l->second->InstanceId())).listener, l->second);
      } else if (const auto c = connections_.find(fd); c != connections_.end()) {
        OnReadable(*c->second);
      }
    }
    AfterEvents();
  }
  Shutdown();
}

void DriverHost::Shutdown() {
  if (lock_fd_ < 0 || !host_listener_.Valid()) return;
  std::error_code ec;
  // Answers to stop commands are already queued; everything else just ends.
  std::vector<int> fds;
  for (const auto& [fd, c] : connections_) fds.push_back(fd);
  for (const int fd : fds) CloseConnection(fd);
  for (const auto& [key, published] : devices_) {
    fs::remove(wire::DevicesFolder() / published.device->SocketName(), ec);
    if (bridge_ != nullptr) bridge_->RemoveDevice(published.device_key);
  }
  listeners_.clear();
  devices_.clear();
  fs::remove(wire::DriverHostFolder() / "host.sock", ec);
  host_listener_.Close();
  Log("stopped");
}

int RunHostCommand() {
  // The termination signals end the host cleanly (its sockets removed), as
  // the stop command does: a thread waits for them and signals the loop.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  platform::Event stop;
  std::thread waiter([&stop, signals] {
    int received = 0;
    sigwait(&signals, &received);
    stop.Set();
  });
  waiter.detach();

  DriverHost host(DriverHost::OptionsFromEnvironment());
  std::string error;
  const uint32_t rc = host.Start(&error);
  if (rc == platform::kErrorAlreadyExists) return 0;
  if (rc != platform::kErrorSuccess) {
    Log(error);
    return 1;
  }
  // A sound card's driver serves its clock ahead of the applications; the
  // stand-in asks for the same where the system permits it, so that a busy
  // machine delays the readers, not the clock that judges them.
  platform::SetCurrentThreadPriority(platform::ThreadPriority::kDeviceClock);
  host.Run(&stop);
  return 0;
}

}  // namespace vad
