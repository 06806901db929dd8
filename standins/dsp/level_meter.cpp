/*
 * Measures interleaved stereo blocks on the audio thread and serves readings to other threads.
 * Process updates the per-channel peak, hold and mean-square state that only it touches. Publish
 * then copies the linear levels into relaxed atomics, which Read converts to dB. Each value is
 * loaded on its own, so one reading may mix values of consecutive blocks.
 */
#include "level_meter.h"

#include <algorithm>
#include <cmath>

namespace dsp {

// Zero, negative and NaN all fail this test and read as the floor; 1e-9 gives -180 dB and is
// raised to -120.
float LinearToDb(double linear) noexcept {
  if (!(linear > 0.0)) return LevelMeter::kFloorDb;
  const double db = 20.0 * std::log10(linear);
  return db < LevelMeter::kFloorDb ? LevelMeter::kFloorDb : static_cast<float>(db);
}

// At 48000 Hz the VU step is 1 - exp(-1/14400), about 6.9e-5 per sample, and the hold lasts 96000
// samples.
LevelMeter::LevelMeter(int32_t sample_rate)
    : sample_rate_(sample_rate),
      vu_coefficient_(1.0 - std::exp(-1.0 / (kVuTimeConstantSeconds * sample_rate))),
      hold_samples_(static_cast<int64_t>(kHoldSeconds * sample_rate)) {
  for (int c = 0; c < 2; ++c) {
    shown_peak_[c].store(0.0f);
    shown_hold_[c].store(0.0f);
    shown_vu_[c].store(0.0f);
  }
}

size_t LevelMeter::Process(const float* samples, size_t frames) noexcept {
  if (frames == 0) return 0;
  size_t non_finite = 0;
  // The release acts once per block: 256 frames at 48000 Hz fall about 0.107 dB, a factor near
  // 0.988.
  const float release = static_cast<float>(
      std::pow(10.0, -kPeakReleaseDbPerSecond * static_cast<double>(frames) / sample_rate_ / 20.0));
  for (int c = 0; c < 2; ++c) {
    float block_peak = 0.0f;
    double mean_square = mean_square_[c];
    for (size_t i = 0; i < frames; ++i) {
      float x = samples[2 * i + c];
      if (!std::isfinite(x)) {
        x = 0.0f;
        ++non_finite;
      }
      block_peak = std::max(block_peak, std::fabs(x));
      mean_square += vu_coefficient_ * (static_cast<double>(x) * x - mean_square);
    }
    // Denormal mean squares after long silence cost time on some CPUs.
    mean_square_[c] = mean_square < 1e-30 ? 0.0 : mean_square;
    peak_[c] = std::max(block_peak, peak_[c] * release);
    if (peak_[c] < 1e-9f) peak_[c] = 0.0f;  // far below the floor; keeps it from going denormal
    if (peak_[c] >= hold_[c]) {
      hold_[c] = peak_[c];
      hold_age_[c] = 0;
    } else {
      hold_age_[c] += static_cast<int64_t>(frames);
      // Age grows by whole blocks, so 256-frame blocks end the hold after 375 blocks.
      if (hold_age_[c] >= hold_samples_) {
        hold_[c] = peak_[c];
        hold_age_[c] = 0;
      }
    }
  }
  Publish();
  return non_finite;
}

void LevelMeter::Publish() noexcept {
  for (int c = 0; c < 2; ++c) {
    shown_peak_[c].store(peak_[c], std::memory_order_relaxed);
    shown_hold_[c].store(hold_[c], std::memory_order_relaxed);
    shown_vu_[c].store(static_cast<float>(std::sqrt(mean_square_[c])), std::memory_order_relaxed);
  }
}

MeterReading LevelMeter::Read() const noexcept {
  MeterReading reading{};
  for (int c = 0; c < 2; ++c) {
    reading.peak_db[c] = LinearToDb(shown_peak_[c].load(std::memory_order_relaxed));
    reading.hold_db[c] = LinearToDb(shown_hold_[c].load(std::memory_order_relaxed));
    reading.vu_db[c] = LinearToDb(shown_vu_[c].load(std::memory_order_relaxed));
  }
  return reading;
}

}  // namespace dsp
