#include "pipewire_source_fill.h"

#include <algorithm>

namespace vad {

SourceFill::Step SourceFill::Next(size_t queued, size_t this_cycle, size_t frames, size_t block) noexcept {
  Step step;
  const bool quantum_changed = last_frames_ != 0 && frames != last_frames_;
  last_frames_ = frames;
  const size_t ready = queued - std::min(queued, this_cycle);
  const size_t keep = std::max(block, frames) + margin_;
  if (!primed_) {
    if (ready < frames + margin_) return step;
    primed_ = true;
    if (ready > keep) step.discard = ready - keep;
  } else if (ready > 2 * keep) {
    step.discard = ready - keep;
    step.trimmed = true;
  }
  step.read = std::min(frames, queued - step.discard);
  if (step.read < frames) {
    step.underrun = true;
    primed_ = false;
    if (!quantum_changed) margin_ = std::min(margin_ + frames, block);
  }
  return step;
}

}  // namespace vad
