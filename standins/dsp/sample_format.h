#pragma once
// Conversions between the host's sample formats and the library's float
// samples (nominal full scale +-1.0). Audio-thread safe: no allocation, no
// locks.
//
// Integer formats map full scale to 1.0 exactly (S32: 2^31, S16: 2^15), so a
// conversion in and back out gives back every integer that a float holds
// exactly (all S16 values; S32 values with at most 24 significant bits).
// Conversion out rounds to nearest and clips to the integer range; NaN
// becomes 0.
#include <cstddef>
#include <cstdint>

#include "processing/library_contract.h"

namespace dsp {

// Bytes per sample, or -1 for an unknown format.
int32_t BytesPerSample(int32_t format) noexcept;
// "S16", "F32", "S32", or null.
const char* FormatName(int32_t format) noexcept;
// The format of a name (exact, case-sensitive), or -1.
int32_t FormatFromName(const char* name) noexcept;

// Converts `count` samples; false for an unknown format or a null pointer
// with a non-zero count.
bool ConvertFrom(const void* samples, int32_t format, float* out, size_t count) noexcept;
bool ConvertTo(const float* in, void* samples, int32_t format, size_t count) noexcept;

}  // namespace dsp
