#include "pipewire_source_fill.h"

#include <algorithm>

namespace vad {

bool CycleSkipped(uint64_t last_position, uint64_t last_frames, uint64_t position) noexcept {
  const uint64_t step = position - last_position;
  const uint64_t off = step > last_frames ? step - last_frames : last_frames - step;
  return off >= last_frames - last_frames / 2;
}

bool SourceFill::Hiccup(const Cycle& c) noexcept {
  const bool hiccup =
      seen_ && (CycleSkipped(last_position_, last_frames_, c.position) || c.sink_gaps != last_sink_gaps_);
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
  // the source has not handed out (or cut) yet. Only one side's losses and
  // skipped cycles move it away from what it was when the source started.
  const int64_t lag = static_cast<int64_t>(c.sink_frames - consumed_);
  if (primed_ && hiccup) {
    // The lag already counts silence still owed for an earlier loss: what
    // is due is worked out afresh.
    owed_silence_ = 0;
    if (lag > target_lag_) {
      step.discard = std::min(static_cast<size_t>(lag - target_lag_), ready);
      step.trimmed = step.discard != 0;
    } else if (lag < target_lag_) {
      // Audio the sink lost: silence in its place (the cycle is broken
      // anyway), so that what follows comes as late as before. A shortfall
      // beyond the whole fill is no lost cycle (the device ran on its own
      // clock meanwhile): the source starts afresh instead.
      const auto shortfall = static_cast<size_t>(target_lag_ - lag);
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
    if (ready > keep) step.discard = ready - keep;
    target_lag_ = lag - static_cast<int64_t>(step.discard);
  } else if (ready - step.discard > 2 * keep) {
    // Cut back to the fill's target, which is the latency from now on.
    step.discard = ready - keep;
    step.trimmed = true;
    target_lag_ = lag - static_cast<int64_t>(step.discard);
    owed_silence_ = 0;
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
