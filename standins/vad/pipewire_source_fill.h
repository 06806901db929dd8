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
// The source starts handing out audio once a quantum of earlier cycles'
// audio and the margin are there (cutting what lies beyond one block or
// quantum and the margin), and cuts
// the fill back when it has grown to twice that (the sink's upstream caught
// up after it missed cycles). A cycle that finds less than its quantum is
// an underrun: the rest is silence, and the source starts afresh with a
// margin one quantum larger (at most one block), so that a writer that is
// repeatedly late by a cycle costs latency, not gaps. An underrun that a
// change of quantum causes adds no margin.
//
// The margin may start at one block: then the path keeps that block as a
// reserve from the start (one block more latency) for a machine on which
// the service's answer may come later than the next cycle.
//
// Plain state; only the source node's real-time callback touches it.
#include <cstddef>

namespace vad {

class SourceFill {
 public:
  struct Step {
    size_t discard = 0;  // drop this many of the oldest frames first
    size_t read = 0;     // then hand out this many (silence for the rest)
    bool underrun = false;
    bool trimmed = false;  // the fill was cut back while handing out
  };
  // `queued`: frames in the queue; `this_cycle`: how many of them were
  // written after the sink's audio of the current cycle came in; `frames`:
  // the cycle's quantum; `block`: the device's block.
  explicit SourceFill(size_t margin = 0) noexcept : margin_(margin) {}
  Step Next(size_t queued, size_t this_cycle, size_t frames, size_t block) noexcept;

  bool Primed() const noexcept { return primed_; }
  size_t Margin() const noexcept { return margin_; }

 private:
  bool primed_ = false;
  size_t margin_;
  size_t last_frames_ = 0;
};

}  // namespace vad
