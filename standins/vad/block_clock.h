#pragma once
// The time a number of frames takes at the virtual device's sample rate,
// for its block clock. A device's clock counts frames from the moment its
// control handle first reads, and a broadcast host keeps a handle open for
// months, so the conversion must hold for any frame count a clock can
// reach: whole seconds and the remaining frames are converted apart, which
// never overflows below the clock's own range (about 292 years).
// Pure function; any thread.
#include <chrono>
#include <cstdint>

#include "platform/device_wire.h"

namespace vad {

constexpr std::chrono::nanoseconds FramesToDuration(uint64_t frames) noexcept {
  constexpr uint64_t rate = platform::wire::kSampleRate;
  const uint64_t seconds = frames / rate;
  const uint64_t rest = frames % rate;  // below the rate: rest * 10^9 fits easily
  return std::chrono::seconds(seconds) + std::chrono::nanoseconds(rest * 1000000000ull / rate);
}

}  // namespace vad
