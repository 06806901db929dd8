#pragma once
// One started virtual audio device inside the driver host: its handles, its
// 48 kHz block clock, its playback side (what applications play, read by
// the control handle) and its recording side (what the control handle
// writes, heard by recording applications), and the removal handshake.
//
// Clock. Real time by default: the n-th frame read by the control handle is
// handed out no earlier than n / 48000 s after the handle's first read, so
// the reader is paced like a sound card (a reader that falls behind by more
// than 100 ms is resynchronised rather than rushed). Free-running on request
// (for fast tests): reads complete as soon as they can; while an application
// plays, a read waits for its audio, and while an application records, a
// write waits for room, so that audio passes without gaps or losses.
// Writes in real time never wait: a recorder that lags loses its oldest
// audio.
//
// Removal. BeginRemoval tells the notification subscribers "query-remove";
// the removal then waits for the control handle to close, at most the given
// time. If the handle stays open, or the device refuses removal ("VetoRemoval"),
// the subscribers hear "query-remove failed" and the outcome is a veto (the
// system then needs a restart to remove the device); otherwise they hear
// "remove complete" and the host takes the device away.
//
// Desktop sound server. With ports attached (AttachPorts, see
// pipewire_bridge.h), what the control handle writes also goes to the
// ports' source queue while the source node streams, and while the sink node
// streams the sink's audio paces and feeds the control handle's reads (any
// players' audio mixed in): a read completes once a block of it is there.
//
// Single-threaded: only the host's event loop calls a device.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio_ring.h"
#include "connection.h"
#include "pipewire_bridge.h"

namespace vad {

class VirtualDevice {
 public:
  using Clock = std::chrono::steady_clock;

  VirtualDevice(std::wstring instance_id, std::string socket_name);
  ~VirtualDevice();
  VirtualDevice(const VirtualDevice&) = delete;
  VirtualDevice& operator=(const VirtualDevice&) = delete;

  const std::wstring& InstanceId() const noexcept { return instance_id_; }
  const std::string& SocketName() const noexcept { return socket_name_; }
  bool FreeRun() const noexcept { return free_run_; }
  // The clock mode; the host sets it from the device's settings before each
  // control handle is opened.
  void SetFreeRun(bool on) noexcept { free_run_ = on; }
  // Connects the device to its desktop sound server nodes; null detaches.
  void AttachPorts(std::shared_ptr<BridgePorts> ports) {
    ports_ = std::move(ports);
    if (ports_) ports_->reader = control_ != nullptr;
  }
  // Makes every control transfer complete one frame short, as a driver in
  // trouble would (for tests of the callers' checks); set like the clock.
  void SetShortTransfers(bool on) noexcept { short_transfers_ = on; }
  size_t OpenHandles() const noexcept;
  // The connection holding the control handle, or null.
  Connection* ControlHolder() const noexcept { return control_; }

  // An open request on a connection of this device: "Control" (exclusive),
  // "Render" or "Capture", compared without regard to case. 0 or an error
  // code; on success the connection has its role and `handle_id`.
  uint32_t Open(Connection& connection, std::string_view file_name, uint32_t handle_id);
  // A notification registration for an open handle of this device.
  uint32_t Subscribe(Connection& connection, uint32_t handle_id);
  // The real-time clock's record since the device started: blocks read by
  // the control handle, blocks asked for more than one block period after
  // they were due (the reader fell behind: a sound card would have run dry),
  // and resynchronisations (the reader was more than 100 ms behind and the
  // audio in between was skipped).
  struct ClockStats {
    uint64_t blocks = 0;
    uint64_t late = 0;
    uint64_t resyncs = 0;
  };
  const ClockStats& Stats() const noexcept { return stats_; }
  // The attached ports (null without the desktop's sound server) and
  // whether the graph paced the last read.
  const BridgePorts* Ports() const noexcept { return ports_.get(); }
  bool GraphPaced() const noexcept { return graph_paced_; }

  // A request from an opened handle (write, read, cancel).
  void OnMessage(Connection& connection, const platform::wire::Header& header, const uint8_t* payload,
                 size_t bytes, Clock::time_point now);
  // The connection is gone; the device forgets it.
  void OnClosed(Connection& connection);
  // Completes whatever can complete now.
  void Pump(Clock::time_point now);
  // When the next timed event is due (a paced read or a removal deadline).
  std::optional<Clock::time_point> NextDeadline() const;

  enum class RemovalOutcome { kRemoved, kVetoed };
  // False when a removal is already under way. `veto`: the driver will
  // refuse the removal once the handle holders have let go.
  bool BeginRemoval(Connection* requester, Clock::time_point now, std::chrono::milliseconds wait, bool veto);
  // The outcome once the removal is decided (then the requester, which may be
  // null when it went away, should be answered); nullopt while it waits.
  std::optional<RemovalOutcome> CheckRemoval(Clock::time_point now, Connection** requester);
  // The requester's connection is gone; the removal goes on without it.
  void ForgetRequester(Connection& connection);


 private:
  void CompleteControlRead(Clock::time_point now);
  // Serves a pending control read from the sink's audio when the graph
  // paces the device; false when it does not.
  bool ServeGraphPacedRead();
  void AdmitWaitingPlayers();
  // Counts a real-time read that arrives more than a block after it was due.
  void NoteControlRead(uint32_t bytes, Clock::time_point now);
  void Broadcast(uint32_t event);

  const std::wstring instance_id_;
  const std::string socket_name_;
  bool free_run_ = false;
  bool short_transfers_ = false;

  Connection* control_ = nullptr;
  std::vector<Connection*> players_;
  std::vector<Connection*> recorders_;
  std::vector<Connection*> subscribers_;
  AudioRing playback_;
  std::vector<uint8_t> scratch_;  // one read's bytes, allocated once
  std::vector<uint8_t> mix_;      // the players' share of a paced read
  std::shared_ptr<BridgePorts> ports_;
  bool graph_paced_ = false;  // whether the last read was paced by the graph

  bool clock_running_ = false;
  Clock::time_point clock_start_;
  uint64_t frames_read_ = 0;
  ClockStats stats_;

  bool removing_ = false;
  bool veto_ = false;
  Connection* remover_ = nullptr;
  Clock::time_point removal_deadline_;
};

}  // namespace vad
