#include "sample_format.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

namespace dsp {
namespace {

constexpr double kS32Scale = 2147483648.0;  // 2^31
constexpr double kS16Scale = 32768.0;       // 2^15

// Rounds and clips one float to an integer of the given full scale.
template <typename Int>
Int ToInteger(float value, double scale) noexcept {
  double scaled = static_cast<double>(value) * scale;
  if (std::isnan(scaled)) return 0;
  scaled = std::nearbyint(scaled);
  const double low = -scale;
  const double high = scale - 1.0;
  if (scaled <= low) return static_cast<Int>(low);
  if (scaled >= high) return static_cast<Int>(high);
  return static_cast<Int>(scaled);
}

}  // namespace

int32_t BytesPerSample(int32_t format) noexcept {
  switch (format) {
    case kNvxFormatS16: return 2;
    case kNvxFormatF32: return 4;
    case kNvxFormatS32: return 4;
    default: return -1;
  }
}

const char* FormatName(int32_t format) noexcept {
  switch (format) {
    case kNvxFormatS16: return "S16";
    case kNvxFormatF32: return "F32";
    case kNvxFormatS32: return "S32";
    default: return nullptr;
  }
}

int32_t FormatFromName(const char* name) noexcept {
  if (name == nullptr) return -1;
  for (int32_t format : {kNvxFormatS16, kNvxFormatF32, kNvxFormatS32}) {
    if (std::strcmp(FormatName(format), name) == 0) return format;
  }
  return -1;
}

bool ConvertFrom(const void* samples, int32_t format, float* out, size_t count) noexcept {
  if (count == 0) return BytesPerSample(format) > 0;
  if (samples == nullptr || out == nullptr) return false;
  switch (format) {
    case kNvxFormatS32: {
      const auto* in = static_cast<const int32_t*>(samples);
      // Division by a power of two is exact, so every integer a float can
      // hold comes back unchanged from ConvertTo.
      constexpr float kInverse = static_cast<float>(1.0 / kS32Scale);
      for (size_t i = 0; i < count; ++i) out[i] = static_cast<float>(in[i]) * kInverse;
      return true;
    }
    case kNvxFormatS16: {
      const auto* in = static_cast<const int16_t*>(samples);
      constexpr float kInverse = static_cast<float>(1.0 / kS16Scale);
      for (size_t i = 0; i < count; ++i) out[i] = static_cast<float>(in[i]) * kInverse;
      return true;
    }
    case kNvxFormatF32:
      std::memcpy(out, samples, count * sizeof(float));
      return true;
    default:
      return false;
  }
}

bool ConvertTo(const float* in, void* samples, int32_t format, size_t count) noexcept {
  if (count == 0) return BytesPerSample(format) > 0;
  if (samples == nullptr || in == nullptr) return false;
  switch (format) {
    case kNvxFormatS32: {
      auto* out = static_cast<int32_t*>(samples);
      for (size_t i = 0; i < count; ++i) out[i] = ToInteger<int32_t>(in[i], kS32Scale);
      return true;
    }
    case kNvxFormatS16: {
      auto* out = static_cast<int16_t*>(samples);
      for (size_t i = 0; i < count; ++i) out[i] = ToInteger<int16_t>(in[i], kS16Scale);
      return true;
    }
    case kNvxFormatF32:
      std::memcpy(samples, in, count * sizeof(float));
      return true;
    default:
      return false;
  }
}

}  // namespace dsp
