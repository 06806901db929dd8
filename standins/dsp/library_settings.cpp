#include "library_settings.h"

#include <cerrno>
#include <cstdlib>

#include "dsp_log.h"

namespace dsp {

bool IsValidChunkFrames(int32_t frames) noexcept {
  return frames >= kMinChunkFrames && frames <= kMaxChunkFrames;
}

int32_t ChunkFrames() noexcept {
  const char* text = std::getenv(kChunkFramesVariable);
  if (text == nullptr || *text == '\0') return kDefaultChunkFrames;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < kMinChunkFrames || value > kMaxChunkFrames) {
    Log(kWarn, "%s=\"%s\" is not a block size from %d to %d frames; using %d", kChunkFramesVariable, text,
        kMinChunkFrames, kMaxChunkFrames, kDefaultChunkFrames);
    return kDefaultChunkFrames;
  }
  return static_cast<int32_t>(value);
}

}  // namespace dsp
