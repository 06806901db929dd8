#pragma once
// Level meter of a stereo signal: peak, peak hold and a VU-like RMS level
// per channel, in dBFS (full scale 1.0 = 0 dBFS; a full-scale sine reads
// 0 dB peak and -3.01 dB RMS).
//
// Ballistics:
//   peak  - instant attack, then falls by kPeakReleaseDbPerSecond;
//   hold  - the highest peak, kept for kHoldSeconds, then the current peak;
//   vu    - root of the mean square, integrated with a one-pole filter of
//           kVuTimeConstantSeconds (the VU meter's 300 ms).
// Levels below kFloorDb read as kFloorDb. A NaN or infinite sample is
// measured as silence, so that one broken sample cannot stick the meter at
// NaN or infinity for the rest of the instance's life.
//
// Process runs on the audio thread (no allocation, no locks); Read may run
// on any thread at the same time and sees the levels of a recent block.
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace dsp {

struct MeterReading {
  float peak_db[2];
  float hold_db[2];
  float vu_db[2];
};

class LevelMeter {
 public:
  static constexpr float kFloorDb = -120.0f;
  static constexpr double kPeakReleaseDbPerSecond = 20.0;
  static constexpr double kHoldSeconds = 2.0;
  static constexpr double kVuTimeConstantSeconds = 0.3;

  explicit LevelMeter(int32_t sample_rate);

  // Measures one block of interleaved stereo samples; returns how many of
  // them were NaN or infinite (and measured as silence).
  size_t Process(const float* samples, size_t frames) noexcept;
  MeterReading Read() const noexcept;

 private:
  void Publish() noexcept;

  const int32_t sample_rate_;
  const double vu_coefficient_;   // one-pole step per sample
  const int64_t hold_samples_;

  // Audio-thread state.
  float peak_[2] = {0, 0};
  float hold_[2] = {0, 0};
  int64_t hold_age_[2] = {0, 0};
  double mean_square_[2] = {0, 0};

  // What Read sees (linear values).
  std::atomic<float> shown_peak_[2];
  std::atomic<float> shown_hold_[2];
  std::atomic<float> shown_vu_[2];
};

float LinearToDb(double linear) noexcept;

}  // namespace dsp
