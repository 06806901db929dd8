#include "library_settings.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "dsp_log.h"

namespace dsp {
namespace {

struct EnvironmentSettings {
  int32_t chunk_frames = kDefaultChunkFrames;
  // The unusable text of the variable, reported once when logging works.
  std::string rejected_chunk_frames;
  bool has_rejected_chunk_frames = false;
};

EnvironmentSettings ReadEnvironment() noexcept {
  EnvironmentSettings settings;
  try {
    const char* text = std::getenv(kChunkFramesVariable);
    if (text == nullptr || *text == '\0') return settings;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < kMinChunkFrames || value > kMaxChunkFrames) {
      settings.rejected_chunk_frames = text;
      settings.has_rejected_chunk_frames = true;
    } else {
      settings.chunk_frames = static_cast<int32_t>(value);
    }
  } catch (...) {
    // Out of memory while copying the rejected text: the default stands.
  }
  return settings;
}

// Initialised while the library is loaded (see library_settings.h).
const EnvironmentSettings g_environment = ReadEnvironment();
std::atomic<bool> g_rejection_reported{false};

}  // namespace

bool IsValidChunkFrames(int32_t frames) noexcept {
  return frames >= kMinChunkFrames && frames <= kMaxChunkFrames;
}

int32_t ChunkFrames() noexcept {
  if (g_environment.has_rejected_chunk_frames && !g_rejection_reported.load(std::memory_order_relaxed) &&
      LogEnabled(kWarn) && !g_rejection_reported.exchange(true)) {
    Log(kWarn, "%s=\"%s\" is not a block size from %d to %d frames; using %d", kChunkFramesVariable,
        g_environment.rejected_chunk_frames.c_str(), kMinChunkFrames, kMaxChunkFrames, kDefaultChunkFrames);
  }
  return g_environment.chunk_frames;
}

}  // namespace dsp
