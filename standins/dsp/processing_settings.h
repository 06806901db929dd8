#pragma once
// The settings that shape an instance's audio, their ranges and defaults.
#include <cmath>

namespace dsp {

inline constexpr double kMinGainDb = -96.0;
inline constexpr double kMaxGainDb = 24.0;
inline constexpr double kMinLimitDb = -20.0;
inline constexpr double kMaxLimitDb = 0.0;

// Default limiter ceiling: full scale. The limiter then leaves every sample
// that the driver can carry untouched (unity gain stays bit-exact) and only
// catches what a positive gain would push into the converter's clipping.
inline constexpr double kDefaultLimitDb = 0.0;

struct ProcessingSettings {
  double gain_db = 0.0;
  bool operate = true;  // false: full bypass (gain and limiter off, bit-exact)
  bool limiter = true;
  double limit_db = kDefaultLimitDb;  // the limiter's ceiling in dBFS

  bool operator==(const ProcessingSettings&) const = default;
};

inline bool IsValidGainDb(double db) noexcept { return db >= kMinGainDb && db <= kMaxGainDb; }
inline bool IsValidLimitDb(double db) noexcept { return db >= kMinLimitDb && db <= kMaxLimitDb; }

inline float DbToLinear(double db) noexcept { return static_cast<float>(std::pow(10.0, db / 20.0)); }

}  // namespace dsp
