#pragma once
// The driver host: the one process per system root that runs every started
// virtual audio device (standing in for the kernel driver and the parts of
// Plug and Play that start and remove devices).
//
// Start takes the host lock of the system root (vad/host.lock), clears the
// sockets a dead host left behind, opens the host socket, finishes removals
// that waited for a restart and starts every started device node
// (publishing its control interface socket, its endpoints and KS filter
// keys). The socket opens before the nodes are read, so a node marked
// started at any moment is either read here or named by a "start" that
// reaches this host; requests wait in the socket's backlog until Run, so a
// client whose "ping" is answered finds every device published. Run serves
// everything on one thread (epoll) until the "stop" command or until the
// given event is signalled, then unpublishes all devices and releases the
// lock.
//
// Host commands (one per connection on vad/host.sock, answered with a
// Windows error code and a text): "ping"; "start <instance id>"; "remove
// <instance id>" (answers "removed" or "vetoed" once decided); "list" (one
// line per device, tab-separated: instance id, symbolic link, open handles,
// clock mode, blocks read, late blocks, resynchronisations, then with the
// PipeWire bridge: "graph" or "own" clock, sink overruns, source underruns,
// fills cut back);
// "watch" (never answered: the connection ends when the host ends); "stop".
//
// Desktop sound server: unless ARVIX_VAD_PIPEWIRE=0, the host runs a
// PipeWire bridge (pipewire_bridge.h) that shows every started device as a
// sink and a source node named after its endpoints' friendly names; a watch
// on the endpoints' property stores renames the nodes when the names change.
//
// Not thread-safe: one thread calls Start and then Run. Tests may run a host
// inside their own process on a thread of their own.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connection.h"
#include "platform/event.h"
#include "platform/local_socket.h"
#include "pipewire_bridge.h"
#include "platform/pnp_store.h"
#include "platform/registry.h"
#include "virtual_device.h"

namespace vad {

class DriverHost {
 public:
  struct Options {
    // Every device's clock runs free (ARVIX_VAD_FREE_RUN).
    bool free_run = false;
    // How long a removal waits for the handle to close
    // (ARVIX_VAD_QUERY_REMOVE_TIMEOUT_MS).
    std::chrono::milliseconds query_remove_wait{5000};
    // Devices also appear in a running PipeWire daemon. Off for hosts that
    // tests build themselves; the host command turns it on unless
    // ARVIX_VAD_PIPEWIRE is "0".
    bool pipewire = false;
  };
  // The options given by the environment.
  static Options OptionsFromEnvironment();

  explicit DriverHost(Options options);
  ~DriverHost();
  DriverHost(const DriverHost&) = delete;
  DriverHost& operator=(const DriverHost&) = delete;

  // 0 when the host runs; ERROR_ALREADY_EXISTS when another host holds the
  // system root; another code (with a message in `error`) on failure.
  uint32_t Start(std::string* error);
  void Run(const platform::Event* stop = nullptr);

 private:
  struct PublishedDevice {
    std::unique_ptr<VirtualDevice> device;
    platform::LocalSocket listener;
    std::string device_key;  // "ROOT#MEDIA#0000"
    std::vector<platform::pnp::DeviceEndpoint> endpoints;
    std::pair<std::string, std::string> node_names;  // sink's and source's descriptions
  };

  uint32_t StartDevice(const platform::pnp::DeviceNode& node, std::string* error);
  void TearDown(const std::wstring& key);
  void Accept(const platform::LocalSocket& listener, VirtualDevice* device);
  void RefuseOne(const platform::LocalSocket& listener);
  void OnReadable(Connection& connection);
  void OnCommand(Connection& connection, const std::string& command);
  void Reply(Connection& connection, uint32_t status, const std::string& text);
  void CloseConnection(int fd);
  void CloseBrokenConnections();
  // Pumps every device and settles decided removals; the next deadline.
  std::optional<std::chrono::steady_clock::time_point> ServeDevices();
  void AfterEvents();
  void Shutdown();
  PublishedDevice* Find(const std::wstring& instance_id);
  // The desktop sound server's side: starting the bridge and the name
  // watch, the current names of a device's endpoints, and renaming all.
  void StartBridge();
  void ArmNameWatch();
  std::pair<std::string, std::string> EndpointNames(const PublishedDevice& published) const;
  void RenameNodes();

  Options options_;
  int lock_fd_ = -1;
  int epoll_fd_ = -1;
  int timer_fd_ = -1;
  // A descriptor kept in reserve (on /dev/null) for refusing a client when
  // the host has run out of descriptors; see RefuseOne.
  int spare_fd_ = -1;
  platform::LocalSocket host_listener_;
  std::unique_ptr<PipeWireBridge> bridge_;
  int bridge_wake_fd_ = -1;      // eventfd the bridge writes when a device has news
  platform::Event names_changed_;  // the endpoints' registry watch
  platform::registry::Key endpoints_key_;
  std::map<std::wstring, PublishedDevice> devices_;  // by folded instance id
  std::map<int, std::unique_ptr<Connection>> connections_;
  std::map<int, VirtualDevice*> listeners_;  // device listener descriptors
  std::vector<uint8_t> receive_buffer_;
  uint32_t next_handle_id_ = 0;
  std::optional<std::chrono::steady_clock::time_point> armed_deadline_;  // what the timer is set to
  bool stopping_ = false;
};

// Runs the host of the current system root until the "stop" command or
// SIGINT, SIGTERM or SIGHUP: the "arvix-vad host" command. Returns the
// process exit code (0 also when another host already runs).
int RunHostCommand();

}  // namespace vad
