#pragma once
// A stereo-linked peak limiter without look-ahead: the gain drops at once to
// what keeps the louder channel at the ceiling and recovers with a smooth
// exponential release. Every output sample is within +-ceiling, also for
// infinite input (which the clamp turns into the ceiling, never NaN).
//
// Audio thread only: no allocation, no locks.
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace dsp {

class PeakLimiter {
 public:
  static constexpr double kReleaseSeconds = 0.05;

  explicit PeakLimiter(int32_t sample_rate)
      : release_(1.0 - std::exp(-1.0 / (kReleaseSeconds * sample_rate))) {}

  // Forgets the gain reduction (after a bypass or when switched on again).
  void Reset() noexcept { envelope_ = 1.0; }

  // Limits one frame in place to +-ceiling (ceiling > 0).
  void Apply(float& left, float& right, float ceiling) noexcept {
    const float peak = std::max(std::fabs(left), std::fabs(right));
    const double target = peak > ceiling ? static_cast<double>(ceiling) / peak : 1.0;
    if (target < envelope_) {
      envelope_ = target;
    } else {
      // In double: in float the last steps towards 1 would round away and
      // the gain would stick a little below unity.
      envelope_ += release_ * (target - envelope_);
      // Settle on exactly 1, so that material below the ceiling passes
      // unchanged once the release is over.
      if (envelope_ > 1.0 - 1e-7) envelope_ = 1.0;
    }
    const float gain = static_cast<float>(envelope_);
    left = Clamp(left * gain, ceiling);
    right = Clamp(right * gain, ceiling);
  }

 private:
  // fmax/fmin drop a NaN operand (inf * 0), so the result is always finite.
  static float Clamp(float x, float ceiling) noexcept { return std::fmin(std::fmax(x, -ceiling), ceiling); }

  const double release_;
  double envelope_ = 1.0;
};

}  // namespace dsp
