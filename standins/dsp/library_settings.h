#pragma once
// Fixed facts of the library and the block size chosen by the environment.
#include <cstdint>

namespace dsp {

inline constexpr int32_t kSampleRate = 48000;
inline constexpr int32_t kChannels = 2;
inline constexpr int32_t kAudioInputs = 1;
inline constexpr int32_t kAudioOutputs = 1;

inline constexpr int32_t kDefaultChunkFrames = 256;
inline constexpr int32_t kMinChunkFrames = 16;
inline constexpr int32_t kMaxChunkFrames = 8192;

// Name of the environment variable that sets the block size (frames).
inline constexpr const char* kChunkFramesVariable = "ARVIX_DSP_CHUNK_FRAMES";

// The block size in frames: the value of ARVIX_DSP_CHUNK_FRAMES when it is a
// whole number from kMinChunkFrames to kMaxChunkFrames, otherwise
// kDefaultChunkFrames (an unusable value is logged as a warning). Read on
// every call, so that a test can change it between instances; an instance
// keeps the size it was created with.
int32_t ChunkFrames() noexcept;

bool IsValidChunkFrames(int32_t frames) noexcept;

}  // namespace dsp
