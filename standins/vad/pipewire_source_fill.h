#pragma once
// How a device's source node hands out what the control handle wrote, one
// graph cycle at a time.
//
// The sink's audio of a cycle reaches the device, the service processes it
// and writes it back a little later in the same cycle; the source hands it
// out in the next cycle. That is the least latency the path can have: one
// quantum, or one device block when the block is the larger (the device
// answers only whole blocks). Within a cycle the source node may run
// before or after the sink, so the queue may already hold audio of the
// current cycle; that audio counts as the next cycle's when the fill is
// judged, so that the latency does not depend on the nodes' order.
//
// Primed, the fill stays between a quantum plus the margin and a block or
// quantum (the larger) plus the margin: the target. The source starts
// handing out audio once a quantum of earlier cycles' audio and the margin
// are there, cutting what lies beyond the target. A
// cycle that finds less than its quantum is an underrun: the rest is
// silence, and the source starts afresh with a margin one quantum larger
// (at most one block), so that a writer that is repeatedly late by a cycle
// costs latency, not gaps. An underrun that a change of quantum causes adds
// no margin.
//
// The path's latency is what the sink took in and the source has not yet
// handed out. It moves away from what it was when the source started only
// when one side of the path loses or skips graph cycles: the sink (a cycle
// it did not run, or audio the device did not take) or the source (a cycle
// it did not run). Such a cycle is already an audible break, so the
// latency is brought back right there, in whichever direction: the surplus
// is cut, or silence stands in for the audio the sink lost. Late writes of
// the service do not move it (they are what the margin is for), and at
// every other moment the audio passes untouched, so that after a hiccup
// the latency returns to what it was before and clean audio is never cut
// (a fill beyond twice the target, which no detected hiccup explains, is
// still cut, so that the latency stays bounded; the latency after that cut
// is the one later hiccups return to, as after a fresh start).
//
// The margin may start at one block: then the path keeps that block as a
// reserve from the start (one block more latency) for a machine on which
// the service's answer may come later than the next cycle.
//
// Plain state; only the source node's real-time callback touches it.
#include <cstddef>
#include <cstdint>

namespace vad {

// Whether the graph's clock moved from `last_position` to `position` by
// other than about one cycle of `last_frames` frames: a node missed a cycle
// (or more), or the clock started afresh. The positions are the graph's
// clock in the stream's frames; when the graph runs at another rate than
// the stream the stream's frames per cycle vary by a frame around the
// clock's steps, so only a step off by half a cycle or more counts.
bool CycleSkipped(uint64_t last_position, uint64_t last_frames, uint64_t position) noexcept;

class SourceFill {
 public:
  // What the source knows in one cycle.
  struct Cycle {
    size_t queued = 0;      // frames in the queue
    size_t this_cycle = 0;  // how many of them were written after the sink's audio of this cycle came in
    size_t frames = 0;      // the cycle's quantum
    size_t block = 0;       // the device's block
    // The graph's clock position of this cycle in the stream's frames (see
    // CycleSkipped; the graph may run at another rate), and a count of
    // the sink's losses since it started: cycles it missed, and audio the
    // device did not take (only changes of the count matter).
    uint64_t position = 0;
    uint64_t sink_gaps = 0;
    // Frames the sink handed to the device before this cycle (a counter
    // since it started).
    uint64_t sink_frames = 0;
  };
  struct Step {
    size_t discard = 0;  // drop this many of the oldest frames first
    size_t silence = 0;  // then hand out this many frames of silence
    size_t read = 0;     // then this many frames of the queue (silence for the rest)
    // The cycle hands out silence for audio it lacks (an underrun, or
    // audio the sink lost).
    bool underrun = false;
    bool trimmed = false;  // the fill was cut back while handing out
  };
  explicit SourceFill(size_t margin = 0) noexcept : margin_(margin) {}
  Step Next(const Cycle& cycle) noexcept;

  bool Primed() const noexcept { return primed_; }
  size_t Margin() const noexcept { return margin_; }

 private:
  // Whether this cycle follows a hiccup of either side (see above).
  bool Hiccup(const Cycle& cycle) noexcept;

  bool primed_ = false;
  size_t margin_;
  size_t last_frames_ = 0;
  bool seen_ = false;  // whether the fields below hold a previous cycle's
  uint64_t last_position_ = 0;
  uint64_t last_sink_gaps_ = 0;
  uint64_t consumed_ = 0;      // frames cut or handed out from the queue
  int64_t target_lag_ = 0;     // the latency when the source last started
  size_t owed_silence_ = 0;    // silence still due for audio the sink lost
};

}  // namespace vad
