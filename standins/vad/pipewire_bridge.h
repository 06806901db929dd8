#pragma once
// The virtual devices as sound devices of the Linux desktop: while a
// PipeWire daemon runs, each started device shows there as two nodes,
//   "arvix.<device key>.sink"    media class Audio/Sink: what applications
//                                 play into it is what the device's control
//                                 handle reads (the render endpoint);
//   "arvix.<device key>.source"  media class Audio/Source: what the control
//                                 handle writes is what applications record
//                                 (the capture endpoint);
// stereo, 48 kHz, 32-bit samples, the endpoints' friendly names as their
// descriptions. A renamed node is announced afresh (removed and created
// again under the same node name): the sound server's registry keeps the
// properties a node was announced with, and that registry is what
// `pw-cli ls Node` and the desktop's sound settings show. The bridge keeps trying to reach a daemon (from
// PIPEWIRE_RUNTIME_DIR or XDG_RUNTIME_DIR, as every PipeWire client does)
// once a second, builds the nodes when it gets one, and drops them when the
// daemon goes away; without a daemon nothing else changes.
//
// Clocking. While a device's sink node streams, PipeWire's graph clock paces
// the device: a control read completes once the graph has delivered a block
// of audio into the sink, so the device runs exactly at the graph's rate and
// the two clocks cannot drift apart. The source node hands out what the
// control handle wrote one cycle after the sink took it in (one quantum, or
// one device block when that is larger) plus a reserve of one device block,
// as pipewire_source_fill.h describes: whatever the order in which the graph
// runs the two nodes within a cycle, the latency is the same. Both sides move at the graph's rate, so that
// fill, and the latency, stays put over any length of play. When the sink
// stops streaming (daemon gone, node suspended) the device's own block
// clock takes over again.
//
// Threads. The nodes live on the bridge's own PipeWire thread loop; their
// process callbacks run on PipeWire's real-time thread and never block,
// lock or allocate: they exchange audio with the driver host's loop through
// the FrameQueues of BridgePorts and wake that loop by writing to its
// eventfd. AddDevice, Rename and RemoveDevice are called from the driver
// host's thread; RemoveDevice returns after the device's nodes are gone.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "frame_queue.h"

namespace vad {

// What one device shares with its nodes. `played` carries the sink's audio
// to the device (producer: PipeWire's thread, consumer: the host loop);
// `recorded` carries the control handle's writes to the source (producer:
// the host loop, consumer: PipeWire's thread).
struct BridgePorts {
  BridgePorts();
  FrameQueue played;
  FrameQueue recorded;
  // Whether a control handle reads the device: without one the sink's
  // audio goes nowhere, as on a sound card nobody records from.
  std::atomic<bool> reader{false};
  std::atomic<bool> sink_streaming{false};
  std::atomic<bool> source_streaming{false};
  // The device's block (frames per control read) and the graph's last
  // quantum seen by the sink, for the fill targets.
  std::atomic<uint32_t> block_frames{256};
  std::atomic<uint32_t> quantum_frames{0};
  // Set by the sink each cycle for the source (both run on PipeWire's
  // thread): the graph cycle's time, and how much had been written to
  // `recorded` when the sink's audio of that cycle came in.
  std::atomic<int64_t> sink_cycle_ns{0};
  std::atomic<uint64_t> recorded_before_sink{0};
  // For the source's fill (see pipewire_source_fill.h): graph cycles the
  // sink did not run in (its clock position jumped), and the frames it
  // handed to the device, all and before its current cycle.
  std::atomic<uint64_t> sink_missed_cycles{0};
  std::atomic<uint64_t> sink_taken{0};
  std::atomic<uint64_t> sink_taken_before_cycle{0};
  // Sink audio lost because the device did not read it (queue full), source
  // cycles that found too little audio, and fills cut back to the target.
  std::atomic<uint64_t> overruns{0};
  std::atomic<uint64_t> underruns{0};
  std::atomic<uint64_t> trims{0};
};

class PipeWireBridge {
 public:
  // Starts the bridge's thread. `wake_fd` (an eventfd, non-blocking) is
  // written whenever a device's ports have news for the host loop. Null,
  // with the reason in `error`, when the PipeWire library cannot run.
  static std::unique_ptr<PipeWireBridge> Start(int wake_fd, std::string* error);
  virtual ~PipeWireBridge() = default;

  // `key` is the device key ("ROOT#MEDIA#0000"); descriptions are UTF-8.
  virtual void AddDevice(const std::string& key, std::shared_ptr<BridgePorts> ports,
                         const std::string& sink_description, const std::string& source_description) = 0;
  virtual void Rename(const std::string& key, const std::string& sink_description,
                      const std::string& source_description) = 0;
  virtual void RemoveDevice(const std::string& key) = 0;
  // Whether a daemon is connected now.
  virtual bool Connected() const = 0;
};

// The node names of a device.
std::string SinkNodeName(const std::string& device_key);
std::string SourceNodeName(const std::string& device_key);

}  // namespace vad
