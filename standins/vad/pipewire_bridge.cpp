// The PipeWire side of the bridge (see pipewire_bridge.h). The only file
// that includes PipeWire's headers.
#include "pipewire_bridge.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/pod/builder.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "pipewire_source_fill.h"

namespace vad {

class BridgeImpl;

namespace {

// One second of audio each way: far more than any quantum and block.
constexpr size_t kQueueFrames = 48000;
constexpr uint32_t kFrameBytes = FrameQueue::kFrameBytes;
constexpr uint32_t kRate = 48000;

std::string NodeKey(const std::string& device_key) {
  std::string key = device_key;
  std::replace(key.begin(), key.end(), '#', '_');
  return key;
}

// The graph's clock position of `time` in the streams' frames (48 kHz);
// the graph may run at another rate, resampled at the streams' ports.
uint64_t StreamPosition(const pw_time& time) {
  if (time.rate.denom == 0 || time.rate.num == 0) return time.ticks;
  const auto frames = static_cast<unsigned __int128>(time.ticks) * kRate * time.rate.num / time.rate.denom;
  return static_cast<uint64_t>(frames);
}

void Wake(int fd) {
  const uint64_t one = 1;
  [[maybe_unused]] const auto ignored = ::write(fd, &one, sizeof one);
}

// One node: its stream, what it shares with the device, and the source's
// fill state (touched only by the real-time thread).
struct Node {
  BridgeImpl* bridge = nullptr;
  std::shared_ptr<BridgePorts> ports;
  bool sink = true;
  pw_stream* stream = nullptr;
  spa_hook listener{};
  SourceFill fill;  // the source's (see CreateNode)
  // The sink's last cycle: its clock position (see StreamPosition) and
  // frames (0: none yet).
  uint64_t last_position = 0;
  uint32_t last_frames = 0;
};

struct Device {
  std::shared_ptr<BridgePorts> ports;
  std::string sink_description;
  std::string source_description;
  std::unique_ptr<Node> sink;
  std::unique_ptr<Node> source;
};

void OnProcess(void* data);
void OnStateChanged(void* data, pw_stream_state old, pw_stream_state state, const char* error);

const pw_stream_events kStreamEvents = [] {
  pw_stream_events e{};
  e.version = PW_VERSION_STREAM_EVENTS;
  e.state_changed = OnStateChanged;
  e.process = OnProcess;
  return e;
}();

}  // namespace

class BridgeImpl final : public PipeWireBridge {
 public:
  explicit BridgeImpl(int wake_fd) : wake_fd_(wake_fd) {}

  bool Init(std::string* error) {
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
    loop_ = pw_thread_loop_new("arvix-pipewire", nullptr);
    if (loop_ == nullptr) {
      *error = std::string("cannot create the PipeWire thread loop: ") + std::strerror(errno);
      return false;
    }
    // The real-time client configuration: the nodes' data thread asks for
    // real-time scheduling as every audio application's does.
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_),
                              pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
    if (context_ == nullptr) {
      *error = std::string("cannot create the PipeWire context: ") + std::strerror(errno);
      return false;
    }
    timer_ = pw_loop_add_timer(pw_thread_loop_get_loop(loop_), OnTimer, this);
    if (timer_ == nullptr || pw_thread_loop_start(loop_) != 0) {
      *error = "cannot start the PipeWire thread loop";
      return false;
    }
    pw_thread_loop_lock(loop_);
    ArmTimer(1000000);  // a first attempt at once
    pw_thread_loop_unlock(loop_);
    return true;
  }

  ~BridgeImpl() override {
    if (loop_ != nullptr) {
      pw_thread_loop_lock(loop_);
      Disconnect();
      devices_.clear();
      pw_thread_loop_unlock(loop_);
      pw_thread_loop_stop(loop_);
    }
    if (context_ != nullptr) pw_context_destroy(context_);
    if (loop_ != nullptr) pw_thread_loop_destroy(loop_);
  }

  void AddDevice(const std::string& key, std::shared_ptr<BridgePorts> ports, const std::string& sink_description,
                 const std::string& source_description) override {
    pw_thread_loop_lock(loop_);
    Device& d = devices_[key];
    d.ports = std::move(ports);
    d.sink_description = sink_description;
    d.source_description = source_description;
    if (core_ != nullptr) CreateNodes(key, d);
    pw_thread_loop_unlock(loop_);
  }

  void Rename(const std::string& key, const std::string& sink_description,
              const std::string& source_description) override {
    pw_thread_loop_lock(loop_);
    if (const auto it = devices_.find(key); it != devices_.end()) {
      Device& d = it->second;
      // A node's registry entry keeps the properties it was announced
      // with (what `pw-cli ls Node` and the desktop's sound settings show);
      // only its info follows property updates. So a renamed node is
      // announced again under its new name: applications linked to it are
      // unlinked, and the session manager links the streams that target
      // the node's name (which stays) to it again.
      const bool sink_renamed = d.sink_description != sink_description;
      const bool source_renamed = d.source_description != source_description;
      d.sink_description = sink_description;
      d.source_description = source_description;
      if (core_ != nullptr && (sink_renamed || source_renamed)) {
        if (sink_renamed) DestroyNode(d.sink, d.ports->sink_streaming);
        if (source_renamed) DestroyNode(d.source, d.ports->source_streaming);
        CreateNodes(key, d);
        Wake(wake_fd_);
      }
    }
    pw_thread_loop_unlock(loop_);
  }

  void RemoveDevice(const std::string& key) override {
    pw_thread_loop_lock(loop_);
    if (const auto it = devices_.find(key); it != devices_.end()) {
      DestroyNodes(it->second);
      devices_.erase(it);
    }
    pw_thread_loop_unlock(loop_);
  }

  bool Connected() const override { return connected_.load(); }

  void NodeStateChanged(Node* node, pw_stream_state state) {
    const bool streaming = state == PW_STREAM_STATE_STREAMING;
    (node->sink ? node->ports->sink_streaming : node->ports->source_streaming).store(streaming);
    Wake(wake_fd_);
  }

  // Real-time thread.
  void Process(Node* node) {
    pw_buffer* b = pw_stream_dequeue_buffer(node->stream);
    if (b == nullptr) return;
    spa_data& d = b->buffer->datas[0];
    BridgePorts& ports = *node->ports;
    bool wake = false;
    if (d.data != nullptr) {
      if (node->sink) {
        const uint32_t offset = std::min(d.chunk->offset, d.maxsize);
        const uint32_t frames = std::min(d.chunk->size, d.maxsize - offset) / kFrameBytes;
        ports.quantum_frames.store(frames, std::memory_order_relaxed);
        // What the source finds written beyond this mark in this same cycle
        // is this cycle's audio (see FillSource).
        pw_time time{};
        if (pw_stream_get_time_n(node->stream, &time, sizeof time) == 0) {
          ports.recorded_before_sink.store(ports.recorded.Written(), std::memory_order_relaxed);
          ports.sink_cycle_ns.store(time.now, std::memory_order_relaxed);
          const uint64_t position = StreamPosition(time);
          if (node->last_frames != 0 && CycleSkipped(node->last_position, node->last_frames, position)) {
            ports.sink_missed_cycles.fetch_add(1, std::memory_order_relaxed);
          }
          node->last_position = position;
          node->last_frames = frames;
        }
        const uint64_t taken_before = ports.sink_taken.load(std::memory_order_relaxed);
        ports.sink_taken_before_cycle.store(taken_before, std::memory_order_relaxed);
        if (ports.reader.load(std::memory_order_acquire)) {
          const size_t taken = ports.played.Write(static_cast<uint8_t*>(d.data) + offset, frames);
          ports.sink_taken.store(taken_before + taken, std::memory_order_relaxed);
          if (taken < frames) ports.overruns.fetch_add(1, std::memory_order_relaxed);
          // The host loop is woken once a block is there for its reader.
          wake = ports.played.Available() >= ports.block_frames.load(std::memory_order_relaxed);
        }
      } else {
        FillSource(*node, b, d);
      }
    }
    pw_stream_queue_buffer(node->stream, b);
    if (wake) Wake(wake_fd_);
  }

 private:
  static void OnTimer(void* data, uint64_t) { static_cast<BridgeImpl*>(data)->Retry(); }

  static void OnCoreError(void* data, uint32_t id, int, int res, const char*) {
    // The daemon went away (or refused us): leave it and try again later.
    auto* self = static_cast<BridgeImpl*>(data);
    if (id == PW_ID_CORE && (res == -EPIPE || res == -ECONNRESET || res == -ENOENT)) {
      self->broken_ = true;
      self->ArmTimer(1000000);
    }
  }

  void ArmTimer(uint64_t after_ns) {
    timespec value{static_cast<time_t>(after_ns / 1000000000), static_cast<long>(after_ns % 1000000000)};
    timespec interval{1, 0};  // then once a second until connected
    pw_loop_update_timer(pw_thread_loop_get_loop(loop_), timer_, &value, &interval, false);
  }

  // Loop thread, from the timer.
  void Retry() {
    if (broken_) Disconnect();
    if (core_ != nullptr) {
      timespec zero{0, 0};
      pw_loop_update_timer(pw_thread_loop_get_loop(loop_), timer_, &zero, &zero, false);
      return;
    }
    core_ = pw_context_connect(context_, nullptr, 0);
    if (core_ == nullptr) return;  // no daemon yet: the timer comes again
    static const pw_core_events core_events = [] {
      pw_core_events e{};
      e.version = PW_VERSION_CORE_EVENTS;
      e.error = OnCoreError;
      return e;
    }();
    spa_zero(core_listener_);
    pw_core_add_listener(core_, &core_listener_, &core_events, this);
    connected_ = true;
    for (auto& [key, device] : devices_) CreateNodes(key, device);
    timespec zero{0, 0};
    pw_loop_update_timer(pw_thread_loop_get_loop(loop_), timer_, &zero, &zero, false);
  }

  void Disconnect() {
    for (auto& [key, device] : devices_) DestroyNodes(device);
    if (core_ != nullptr) {
      spa_hook_remove(&core_listener_);
      pw_core_disconnect(core_);
      core_ = nullptr;
    }
    broken_ = false;
    connected_ = false;
  }

  void CreateNodes(const std::string& key, Device& d) {
    if (d.sink == nullptr) d.sink = CreateNode(key, d.ports, true, d.sink_description);
    if (d.source == nullptr) d.source = CreateNode(key, d.ports, false, d.source_description);
  }

  void DestroyNodes(Device& d) {
    DestroyNode(d.sink, d.ports->sink_streaming);
    DestroyNode(d.source, d.ports->source_streaming);
    Wake(wake_fd_);
  }

  static void DestroyNode(std::unique_ptr<Node>& node, std::atomic<bool>& streaming) {
    if (node != nullptr) {
      spa_hook_remove(&node->listener);
      pw_stream_destroy(node->stream);
      node.reset();
    }
    streaming = false;
  }

  std::unique_ptr<Node> CreateNode(const std::string& key, const std::shared_ptr<BridgePorts>& ports, bool sink,
                                   const std::string& description) {
    auto node = std::make_unique<Node>();
  // The source keeps one device block in reserve from the start: on a
  // loaded machine the service's answer comes later than the next graph
  // cycle now and then (and a player's first cycles can come late), which
  // without the reserve is a gap in what applications record.
  node->fill = SourceFill(ports->block_frames.load());
    node->bridge = this;
    node->ports = ports;
    node->sink = sink;
    const std::string name = sink ? SinkNodeName(key) : SourceNodeName(key);
    pw_properties* props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CLASS, sink ? "Audio/Sink" : "Audio/Source", PW_KEY_NODE_NAME,
        name.c_str(), PW_KEY_NODE_DESCRIPTION, description.c_str(), PW_KEY_NODE_VIRTUAL, "true",
        PW_KEY_NODE_ALWAYS_PROCESS, "true", PW_KEY_AUDIO_CHANNELS, "2", SPA_KEY_AUDIO_POSITION, "FL,FR", nullptr);
    node->stream = pw_stream_new(core_, name.c_str(), props);
    if (node->stream == nullptr) return nullptr;
    pw_stream_add_listener(node->stream, &node->listener, &kStreamEvents, node.get());

    uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_S32;
    info.rate = kRate;
    info.channels = 2;
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;
    const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    const auto flags =
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
    if (pw_stream_connect(node->stream, sink ? PW_DIRECTION_INPUT : PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params,
                          1) < 0) {
      spa_hook_remove(&node->listener);
      pw_stream_destroy(node->stream);
      return nullptr;
    }
    return node;
  }

  // Real-time thread: what the control handle wrote, handed out a cycle
  // after the sink took it in (see pipewire_source_fill.h); silence while
  // the fill builds and for what an underrun lacks.
  static void FillSource(Node& node, pw_buffer* b, spa_data& d) {
    BridgePorts& ports = *node.ports;
    // What the graph asks for this cycle; without that, the sink's last
    // quantum, and the whole buffer only when neither is known.
    uint32_t frames = d.maxsize / kFrameBytes;
    const uint64_t asked = b->requested != 0 ? b->requested : ports.quantum_frames.load(std::memory_order_relaxed);
    if (asked != 0) frames = static_cast<uint32_t>(std::min<uint64_t>(frames, asked));
    SourceFill::Cycle cycle;
    cycle.queued = ports.recorded.Available();
    cycle.frames = frames;
    cycle.block = ports.block_frames.load(std::memory_order_relaxed);
    // Whether the sink has run in this cycle already: then what was written
    // since belongs to this cycle.
    pw_time time{};
    if (pw_stream_get_time_n(node.stream, &time, sizeof time) == 0) {
      cycle.position = StreamPosition(time);
      if (time.now != 0 && time.now == ports.sink_cycle_ns.load(std::memory_order_relaxed)) {
        cycle.this_cycle = static_cast<size_t>(ports.recorded.Written() -
                                               ports.recorded_before_sink.load(std::memory_order_relaxed));
        cycle.sink_frames = ports.sink_taken_before_cycle.load(std::memory_order_relaxed);
      } else {
        cycle.sink_frames = ports.sink_taken.load(std::memory_order_relaxed);
      }
    }
    cycle.sink_gaps = ports.sink_missed_cycles.load(std::memory_order_relaxed) +
                      ports.overruns.load(std::memory_order_relaxed);
    const SourceFill::Step step = node.fill.Next(cycle);
    if (step.discard != 0) ports.recorded.Discard(step.discard);
    if (step.trimmed) ports.trims.fetch_add(1, std::memory_order_relaxed);
    if (step.underrun) ports.underruns.fetch_add(1, std::memory_order_relaxed);
    auto* out = static_cast<uint8_t*>(d.data);
    std::memset(out, 0, step.silence * kFrameBytes);
    const size_t got = step.silence + (step.read == 0 ? 0 : ports.recorded.Read(out + step.silence * kFrameBytes, step.read));
    std::memset(out + got * kFrameBytes, 0, (frames - got) * kFrameBytes);
    d.chunk->offset = 0;
    d.chunk->stride = kFrameBytes;
    d.chunk->size = frames * kFrameBytes;
  }

  const int wake_fd_;
  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  spa_source* timer_ = nullptr;
  pw_core* core_ = nullptr;
  spa_hook core_listener_{};
  bool broken_ = false;
  std::atomic<bool> connected_{false};
  std::map<std::string, Device> devices_;
};

namespace {

void OnProcess(void* data) {
  auto* node = static_cast<Node*>(data);
  node->bridge->Process(node);
}

void OnStateChanged(void* data, pw_stream_state, pw_stream_state state, const char*) {
  auto* node = static_cast<Node*>(data);
  node->bridge->NodeStateChanged(node, state);
}

}  // namespace

BridgePorts::BridgePorts() : played(kQueueFrames), recorded(kQueueFrames) {}

std::unique_ptr<PipeWireBridge> PipeWireBridge::Start(int wake_fd, std::string* error) {
  auto bridge = std::make_unique<BridgeImpl>(wake_fd);
  if (!bridge->Init(error)) return nullptr;
  return bridge;
}

std::string SinkNodeName(const std::string& device_key) { return "arvix." + NodeKey(device_key) + ".sink"; }
std::string SourceNodeName(const std::string& device_key) { return "arvix." + NodeKey(device_key) + ".source"; }

}  // namespace vad
