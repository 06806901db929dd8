/*
 * Converts samples between the host's S16, S32 and F32 formats and floats, and maps format codes
 * to byte sizes and names. ConvertFrom and ConvertTo check the count and the pointers, then
 * dispatch on the code: the integer formats go through the scaling templates, and F32 is a plain
 * byte copy. FormatFromName looks names up through FormatName, so the two agree on the same three
 * spellings.
 */
#include "sample_format.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

namespace dsp {
namespace {

constexpr double kS32Scale = 2147483648.0;  // 2^31
constexpr double kS16Scale = 32768.0;       // 2^15

// Integer samples of full scale `scale` to floats. Division by a power of
// two is exact, so every integer a float can hold comes back unchanged from
// FromFloats.
template <typename Int>
void ToFloats(const void* samples, float* out, size_t count, double scale) noexcept {
  const auto* in = static_cast<const Int*>(samples);
  // The reciprocal of a power of two is exact in float, so multiplying equals dividing: S16 -16384
  // times 2^-15 is exactly -0.5.
  const float inverse = static_cast<float>(1.0 / scale);
  for (size_t i = 0; i < count; ++i) out[i] = static_cast<float>(in[i]) * inverse;
}

// Floats to integer samples of full scale `scale`: rounded to nearest,
// clipped to the integer range, NaN as 0.
template <typename Int>
void FromFloats(const float* in, void* samples, size_t count, double scale) noexcept {
  auto* out = static_cast<Int*>(samples);
  const double low = -scale;
  // Two's complement has one more negative value than positive ones, so +1.0 in S16 scales to
  // 32768 and clips to 32767, while -1.0 gives -32768 unchanged.
  const double high = scale - 1.0;
  for (size_t i = 0; i < count; ++i) {
    // The product is formed in double, so a float times 2^31 loses nothing before rounding.
    // nearbyint uses the current rounding mode, which is nearest unless it has been changed.
    const double scaled = std::nearbyint(static_cast<double>(in[i]) * scale);
    if (std::isnan(scaled)) {
      out[i] = 0;
    } else if (scaled <= low) {
      out[i] = static_cast<Int>(low);
    } else if (scaled >= high) {
      out[i] = static_cast<Int>(high);
    } else {
      out[i] = static_cast<Int>(scaled);
    }
  }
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
  // A zero count reads no pointer, so null pointers pass. The result still reports whether the
  // format is known.
  if (count == 0) return BytesPerSample(format) > 0;
  if (samples == nullptr || out == nullptr) return false;
  switch (format) {
    case kNvxFormatS32: ToFloats<int32_t>(samples, out, count, kS32Scale); return true;
    case kNvxFormatS16: ToFloats<int16_t>(samples, out, count, kS16Scale); return true;
    case kNvxFormatF32: std::memcpy(out, samples, count * sizeof(float)); return true;
    default: return false;
  }
}

bool ConvertTo(const float* in, void* samples, int32_t format, size_t count) noexcept {
  if (count == 0) return BytesPerSample(format) > 0;
  if (samples == nullptr || in == nullptr) return false;
  switch (format) {
    case kNvxFormatS32: FromFloats<int32_t>(in, samples, count, kS32Scale); return true;
    case kNvxFormatS16: FromFloats<int16_t>(in, samples, count, kS16Scale); return true;
    case kNvxFormatF32: std::memcpy(samples, in, count * sizeof(float)); return true;
    default: return false;
  }
}

}  // namespace dsp
