/*
 * Implements one virtual audio device's request handling. Open gives a connection a role and files
 * it as the control handle, a player, a recorder or, through Subscribe, a subscriber. OnMessage
 * checks a read or write and keeps it as that connection's one pending request, then Pump
 * completes whatever can finish now: the control write into every recorder's ring, recorders'
 * reads, players' writes into playback_, and the control read, served from the sink's audio when
 * the graph paces it or else by the block clock built from clock_start_ and frames_read_. The
 * event loop calls Pump again at NextDeadline, and BeginRemoval and CheckRemoval drive the removal
 * handshake through Broadcast.
 */
#include "virtual_device.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "block_clock.h"
#include "platform/error_codes.h"
#include "platform/text.h"

namespace vad {
namespace wire = platform::wire;
using namespace std::chrono_literals;

namespace {

// One second of stereo 32-bit audio on each side.
constexpr size_t kRingBytes = size_t{wire::kSampleRate} * wire::kFrameBytes;
// A real-time reader that is further behind than this is resynchronised.
constexpr auto kMaxLag = 100ms;
// The frame count of kMaxLag at the sample rate, 4800 frames at 48 kHz; the graph-paced path
// measures lag in frames, the block clock in time.
constexpr size_t kMaxLagFrames = wire::kSampleRate / 10;

// Case-insensitive after decoding UTF-8, so "CONTROL" and "control" both match "Control".
bool SameName(std::string_view a, std::string_view b) {
  return platform::FoldCase(platform::FromUtf8(a)) == platform::FoldCase(platform::FromUtf8(b));
}

// A size must be non-zero, within one transfer and whole frames; 7 bytes is not a whole frame and
// is refused.
bool ValidSize(uint32_t bytes) {
  return bytes > 0 && bytes <= wire::kMaxTransferBytes && bytes % wire::kFrameBytes == 0;
}

// Removes every copy of the pointer; a pointer not in the list leaves it unchanged.
void Erase(std::vector<Connection*>& list, Connection* c) {
  list.erase(std::remove(list.begin(), list.end(), c), list.end());
}

}  // namespace

// scratch_ and mix_ are sized for the largest valid transfer, so no request needs them to grow.
VirtualDevice::VirtualDevice(std::wstring instance_id, std::string socket_name)
    : instance_id_(std::move(instance_id)),
      socket_name_(std::move(socket_name)),
      playback_(kRingBytes),
      scratch_(wire::kMaxTransferBytes),
      mix_(wire::kMaxTransferBytes) {}

VirtualDevice::~VirtualDevice() = default;

size_t VirtualDevice::OpenHandles() const noexcept {
  return (control_ ? 1 : 0) + players_.size() + recorders_.size();
}

uint32_t VirtualDevice::Open(Connection& c, std::string_view file_name, uint32_t handle_id) {
  if (SameName(file_name, "Control")) {
    if (control_ != nullptr) return platform::kErrorSharingViolation;
    // A device on its way out takes no new control handle.
    if (removing_) return platform::kErrorNotReady;
    c.role = Connection::Role::kControl;
    control_ = &c;
    // The next control read starts the block clock afresh.
    clock_running_ = false;
    // What the sink gathered before is stale by now.
    if (ports_) {
      // Discarding the full capacity empties the sink queue; reader tells the bridge someone reads
      // again.
      ports_->played.Discard(ports_->played.Capacity());
      ports_->reader = true;
    }
  } else if (SameName(file_name, "Render")) {
    c.role = Connection::Role::kRender;
    players_.push_back(&c);
  } else if (SameName(file_name, "Capture")) {
    c.role = Connection::Role::kCapture;
    // Each recorder gets its own one-second ring, so one slow recorder only loses its own audio.
    c.ring = std::make_unique<AudioRing>(kRingBytes);
    recorders_.push_back(&c);
  } else {
    return platform::kErrorFileNotFound;
  }
  c.device = this;
  c.handle_id = handle_id;
  // Reserved once, so assigning each write's payload does not reallocate.
  c.pending_data.reserve(wire::kMaxTransferBytes);
  return platform::kErrorSuccess;
}

uint32_t VirtualDevice::Subscribe(Connection& c, uint32_t handle_id) {
  // Only a handle currently held on this device can be subscribed to.
  const auto holds = [handle_id](const Connection* h) { return h != nullptr && h->handle_id == handle_id; };
  const bool known = holds(control_) || std::any_of(players_.begin(), players_.end(), holds) ||
                     std::any_of(recorders_.begin(), recorders_.end(), holds);
  if (!known) return platform::kErrorInvalidHandle;
  c.role = Connection::Role::kSubscriber;
  c.device = this;
  c.handle_id = handle_id;
  subscribers_.push_back(&c);
  return platform::kErrorSuccess;
}

void VirtualDevice::OnMessage(Connection& c, const wire::Header& h, const uint8_t* payload, size_t bytes,
                              Clock::time_point now) {
  const bool streams = c.role == Connection::Role::kControl || c.role == Connection::Role::kRender ||
                       c.role == Connection::Role::kCapture;
  // Subscribers and connections never opened on this device send nothing the device acts on.
  if (!streams) return;
  switch (h.type) {
    case wire::kCancel:
      // A cancel only takes effect on the pending request with the same sequence number; any other
      // is ignored.
      if (c.pending && c.pending_seq == h.seq) c.Complete(h.seq, platform::kErrorOperationAborted, 0);
      return;
    case wire::kWrite:
    case wire::kRead: {
      const bool write = h.type == wire::kWrite;
      // A write's size is its payload; a read's size is the length asked for in the header.
      const uint32_t size = write ? static_cast<uint32_t>(bytes) : h.length;
      // What each role may do: the control handle writes and reads, a player
      // only writes, a recorder only reads.
      const bool allowed = c.role == Connection::Role::kControl ||
                           (write ? c.role == Connection::Role::kRender : c.role == Connection::Role::kCapture);
      if (!allowed) {
        c.Send(wire::Header{wire::kComplete, h.seq, platform::kErrorNotSupported, 0});
        return;
      }
      if (c.pending) {
        c.Send(wire::Header{wire::kComplete, h.seq, platform::kErrorBusy, 0});
        return;
      }
      // A write whose header length differs from the payload it carried is refused.
      if (!ValidSize(size) || (write && h.length != bytes)) {
        c.Send(wire::Header{wire::kComplete, h.seq, platform::kErrorInvalidParameter, 0});
        return;
      }
      c.pending = true;
      c.pending_write = write;
      c.pending_seq = h.seq;
      c.pending_bytes = size;
      if (write) c.pending_data.assign(payload, payload + bytes);
      // Lateness is judged now, on arrival, before Pump can serve the read.
      if (!write && &c == control_) NoteControlRead(size, now);
      Pump(now);
      return;
    }
    default:
      return;
  }
}

void VirtualDevice::OnClosed(Connection& c) {
  if (control_ == &c) {
    control_ = nullptr;
    clock_running_ = false;
    if (ports_) ports_->reader = false;
  }
  // A closing connection is dropped from every list; any request it had pending goes with it.
  Erase(players_, &c);
  Erase(recorders_, &c);
  Erase(subscribers_, &c);
  if (remover_ == &c) remover_ = nullptr;
}

void VirtualDevice::Pump(Clock::time_point now) {
  // The control handle's write goes to every recorder.
  if (control_ != nullptr && control_->pending && control_->pending_write) {
    const size_t n = control_->pending_bytes;
    const bool room = std::all_of(recorders_.begin(), recorders_.end(),
                                  [n](const Connection* r) { return r->ring->Space() >= n; });
    // In real time the write always goes through, and PushOverwrite drops the oldest audio of a
    // recorder without room; free-running, it waits until every recorder has room (with no
    // recorders there always is).
    if (!free_run_ || room) {
      for (Connection* r : recorders_) r->ring->PushOverwrite(control_->pending_data.data(), n);
      if (ports_ && ports_->source_streaming.load()) {
        ports_->recorded.Write(control_->pending_data.data(), n / FrameQueue::kFrameBytes);
      }
      // With short transfers a 2048-byte write is reported as 2040 bytes, one 8-byte frame short.
      const size_t reported = short_transfers_ ? n - wire::kFrameBytes : n;
      control_->Complete(control_->pending_seq, platform::kErrorSuccess, static_cast<uint32_t>(reported));
    }
  }
  // Recorders receive what they have, whole frames, as soon as there is some.
  for (Connection* r : recorders_) {
    if (!r->pending || r->ring->Size() < wire::kFrameBytes) continue;
    size_t n = std::min<size_t>(r->pending_bytes, r->ring->Size());
    // Rounds down to whole frames: 4096 asked with 100 bytes queued hands out 96.
    n -= n % wire::kFrameBytes;
    r->ring->Pop(scratch_.data(), n);
    r->Complete(r->pending_seq, platform::kErrorSuccess, static_cast<uint32_t>(n), scratch_.data());
  }
  // Players fill the playback side; without a reader their audio goes
  // nowhere, as on a sound card nobody records from.
  for (Connection* p : players_) {
    if (!p->pending) continue;
    const size_t n = p->pending_bytes;
    // With no control handle nobody reads playback, so the audio is dropped and the write
    // completes.
    if (control_ == nullptr) {
      p->Complete(p->pending_seq, platform::kErrorSuccess, static_cast<uint32_t>(n));
    } else if (playback_.Space() >= n) {
      playback_.Push(p->pending_data.data(), n);
      p->Complete(p->pending_seq, platform::kErrorSuccess, static_cast<uint32_t>(n));
    }
  }
  // The control handle's read.
  if (ServeGraphPacedRead()) return;
  if (control_ != nullptr && control_->pending && !control_->pending_write) {
    const uint32_t bytes = control_->pending_bytes;
    if (free_run_) {
      // Free-running, a read waits for a full block while someone plays; with no players it
      // completes at once, the missing part padded with silence.
      if (playback_.Size() >= bytes || players_.empty()) CompleteControlRead(now);
    } else {
      if (!clock_running_) {
        clock_running_ = true;
        clock_start_ = now;
        frames_read_ = 0;
      }
      // The block ends frames_read_ plus this block after the clock start: a first 480-frame read
      // at t0 is due at t0 + 10 ms.
      const auto due = clock_start_ + FramesToDuration(frames_read_ + bytes / wire::kFrameBytes);
      if (now >= due) {
        if (now - due > kMaxLag) {
          // Start the clock again so that this block is the one due now.
          clock_start_ = now - FramesToDuration(bytes / wire::kFrameBytes);
          frames_read_ = 0;
          ++stats_.resyncs;
        }
        ++stats_.blocks;
        CompleteControlRead(now);
      }
    }
  }
}

bool VirtualDevice::ServeGraphPacedRead() {
  // Whenever this returns true, Pump skips the block clock, even if no read was served.
  const bool paced = ports_ && ports_->sink_streaming.load();
  if (paced != graph_paced_) {
    // The other clock takes over: the block clock starts afresh when it
    // is its turn again.
    graph_paced_ = paced;
    clock_running_ = false;
  }
  if (!paced) return false;
  if (control_ == nullptr || !control_->pending || control_->pending_write) return true;
  const uint32_t bytes = control_->pending_bytes;
  const size_t frames = bytes / wire::kFrameBytes;
  // Publishes the block size the reader asks for, for the bridge's side.
  ports_->block_frames.store(static_cast<uint32_t>(frames));
  FrameQueue& played = ports_->played;
  // A reader that fell behind by more than kMaxLag beyond a block and a
  // quantum skips what it missed, so that the latency cannot grow.
  const size_t keep = frames + ports_->quantum_frames.load();
  // With a 256-frame block and 128-frame quantum, keep is 384; 10384 frames queued exceed 384 +
  // 4800, so the oldest 10000 go.
  if (played.Available() > keep + kMaxLagFrames) {
    played.Discard(played.Available() - keep);
    ++stats_.resyncs;
  }
  if (played.Available() < frames) return true;
  played.Read(scratch_.data(), frames);
  // Players' audio mixes only over the bytes playback_ had; the rest of the block is the sink's
  // alone.
  const size_t got = playback_.Pop(mix_.data(), bytes);
  auto* out = reinterpret_cast<int32_t*>(scratch_.data());
  const auto* in = reinterpret_cast<const int32_t*>(mix_.data());
  for (size_t i = 0; i < got / sizeof(int32_t); ++i) {
    // Summed in 64 bits and clamped, so INT32_MAX plus 24 stays INT32_MAX rather than wrapping.
    const int64_t sum = int64_t{out[i]} + in[i];
    out[i] = static_cast<int32_t>(std::clamp<int64_t>(sum, INT32_MIN, INT32_MAX));
  }
  ++stats_.blocks;
  frames_read_ += frames;
  const uint32_t handed = short_transfers_ ? bytes - wire::kFrameBytes : bytes;
  control_->Complete(control_->pending_seq, platform::kErrorSuccess, handed, scratch_.data());
  // Popping playback_ made room that waiting players can now use.
  AdmitWaitingPlayers();
  return true;
}

void VirtualDevice::NoteControlRead(uint32_t bytes, Clock::time_point now) {
  // Judged when the request arrives, not when it completes: a host that
  // serves late must not count as a reader that asked late.
  if (free_run_ || !clock_running_ || graph_paced_) return;
  const auto block = FramesToDuration(bytes / wire::kFrameBytes);
  const auto due = clock_start_ + FramesToDuration(frames_read_ + bytes / wire::kFrameBytes);
  // Late means more than a block past due but within kMaxLag, since beyond that Pump resyncs: a 10
  // ms block due at 30 ms asked at 45 ms is late, asked at 25 ms is not.
  if (now - due > block && now - due <= kMaxLag) ++stats_.late;
}

void VirtualDevice::CompleteControlRead(Clock::time_point) {
  const uint32_t bytes = control_->pending_bytes;
  const size_t got = playback_.Pop(scratch_.data(), bytes);
  // Whatever playback_ lacked is handed out as silence.
  std::memset(scratch_.data() + got, 0, bytes - got);
  frames_read_ += bytes / wire::kFrameBytes;
  const uint32_t handed = short_transfers_ ? bytes - wire::kFrameBytes : bytes;
  control_->Complete(control_->pending_seq, platform::kErrorSuccess, handed, scratch_.data());
  AdmitWaitingPlayers();
}

void VirtualDevice::AdmitWaitingPlayers() {
  // Room in the playback side may let a waiting player go on.
  for (Connection* p : players_) {
    if (p->pending && playback_.Space() >= p->pending_bytes) {
      playback_.Push(p->pending_data.data(), p->pending_bytes);
      p->Complete(p->pending_seq, platform::kErrorSuccess, p->pending_bytes);
    }
  }
}

std::optional<VirtualDevice::Clock::time_point> VirtualDevice::NextDeadline() const {
  std::optional<Clock::time_point> next;
  if (removing_) next = removal_deadline_;
  // Free-running and graph-paced reads complete on data, not on time, so only a pending real-time
  // read has a due time.
  if (!free_run_ && !graph_paced_ && clock_running_ && control_ != nullptr && control_->pending && !control_->pending_write) {
    const auto due = clock_start_ + FramesToDuration(frames_read_ + control_->pending_bytes / wire::kFrameBytes);
    if (!next || due < *next) next = due;
  }
  return next;
}

void VirtualDevice::Broadcast(uint32_t event) {
  // The event code travels in the status field and the subscribed handle id in the sequence field.
  for (Connection* s : subscribers_) s->Send(wire::Header{wire::kEvent, s->handle_id, event, 0});
}

bool VirtualDevice::BeginRemoval(Connection* requester, Clock::time_point now, std::chrono::milliseconds wait,
                                 bool veto) {
  if (removing_) return false;
  removing_ = true;
  veto_ = veto;
  remover_ = requester;
  removal_deadline_ = now + wait;
  Broadcast(wire::kQueryRemove);
  return true;
}

std::optional<VirtualDevice::RemovalOutcome> VirtualDevice::CheckRemoval(Clock::time_point now,
                                                                          Connection** requester) {
  if (!removing_) return std::nullopt;
  // The decision waits only while the control handle is open and the deadline has not passed.
  if (control_ != nullptr && now < removal_deadline_) return std::nullopt;
  // Clearing removing_ lets a control handle be opened again straight after the outcome.
  removing_ = false;
  *requester = remover_;
  remover_ = nullptr;
  // A handle still open at the deadline, or a veto, fails the removal.
  if (control_ != nullptr || veto_) {
    Broadcast(wire::kQueryRemoveFailed);
    return RemovalOutcome::kVetoed;
  }
  Broadcast(wire::kRemoveComplete);
  return RemovalOutcome::kRemoved;
}

void VirtualDevice::ForgetRequester(Connection& c) {
  if (remover_ == &c) remover_ = nullptr;
}

}  // namespace vad
