#include "pipewire_source_fill.h"

#include <algorithm>

namespace vad {

bool SourceFill::Hiccup(const Cycle& c) noexcept {
  const bool hiccup = seen_ && (c.position != last_position_ + last_frames_ || c.sink_gaps != last_sink_gaps_);
  seen_ = true;
  last_position_ = c.position;
  last_sink_gaps_ = c.sink_gaps;
  return hiccup;
}

SourceFill::Step SourceFill::Next(const Cycle& c) noexcept {
  Step step;
  const size_t frames = c.frames;
  const bool quantum_changed = last_frames_ != 0 && frames != last_frames_;
  const bool hiccup = Hiccup(c);
  last_frames_ = frames;
  const size_t ready = c.queued - std::min(c.queued, c.this_cycle);
  const size_t keep = std::max(c.block, frames) + margin_;
  // The path's latency now: what the sink took in before this cycle and
  // the source has not handed out (or cut) yet. On a clean path it is the
  // target fill, whatever the order of the nodes and however late the
  // service writes within the reserve; only one side's losses and skipped
  // cycles, and a service that was behind when the source started, move it.
  // The count starts where the queue stands when it cannot be right: the
  // queue holding more than the sink ever handed over (a new source on a
  // device that ran before, audio the device wrote on its own clock), or
  // more on its way than a stalled service can hold back.
  if (c.sink_frames - consumed_ < ready || c.sink_frames - consumed_ > ready + 4 * keep) {
    consumed_ = c.sink_frames - ready;
  }
  const int64_t lag = static_cast<int64_t>(c.sink_frames - consumed_);
  const auto target = static_cast<int64_t>(keep);
  if (primed_ && hiccup) {
    if (lag > target) {
      step.discard = std::min(static_cast<size_t>(lag - target), ready);
      step.trimmed = step.discard != 0;
    } else if (lag < target) {
      // Audio the sink lost: silence in its place (the cycle is broken
      // anyway), so that what follows comes as late as before. A shortfall
      // beyond the whole fill is no lost cycle (the device ran on its own
      // clock meanwhile): the source starts afresh instead.
      const auto shortfall = static_cast<size_t>(target - lag);
      if (shortfall > keep) {
        primed_ = false;
        step.underrun = true;
        return step;
      }
      owed_silence_ = shortfall;
    }
  }
  if (!primed_) {
    if (ready < frames + margin_) return step;
    primed_ = true;
    owed_silence_ = 0;
    // Starting is a break of its own: what lies beyond the target goes,
    // in the queue and (as far as the queue allows) on its way to it.
    size_t beyond = ready > keep ? ready - keep : 0;
    if (lag > target) beyond = std::max(beyond, std::min(static_cast<size_t>(lag - target), ready - frames));
    step.discard = beyond;
  } else if (ready - step.discard > 2 * keep) {
    step.discard = ready - keep;
    step.trimmed = true;
  }
  consumed_ += step.discard;
  if (owed_silence_ != 0) {
    // Silence stands in for audio that never came: it is not taken from
    // the queue, so the latency grows back by as much.
    step.silence = std::min(owed_silence_, frames);
    owed_silence_ -= step.silence;
    step.underrun = true;
  }
  step.read = std::min(frames - step.silence, c.queued - step.discard);
  consumed_ += step.read;
  if (step.silence + step.read < frames) {
    step.underrun = true;
    primed_ = false;
    owed_silence_ = 0;
    if (!quantum_changed) margin_ = std::min(margin_ + frames, c.block);
  }
  return step;
}

}  // namespace vad
