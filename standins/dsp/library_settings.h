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

// The block size in frames: the value ARVIX_DSP_CHUNK_FRAMES had when the
// library was loaded, when it is a whole number from kMinChunkFrames to
// kMaxChunkFrames, otherwise kDefaultChunkFrames.
//
// The environment is read exactly once, by a static initialiser that runs
// inside the host's dlopen of this library. The host loads the library on
// its first thread before it starts any thread that could call setenv (the
// service sets SSL_CERTIFICATE_PATH and SSL_PRIVATE_PATH only after the
// load), so that read never races a setenv; no later call of this library
// reads the environment for its settings, because glibc's setenv may free
// the text a concurrent getenv returned.
//
// An unusable value cannot be logged at load (no log callback is installed
// yet); it is logged as a warning once, by the first call made while the
// log takes warnings. Any thread; never blocks; never allocates unless it
// logs that warning.
int32_t ChunkFrames() noexcept;

bool IsValidChunkFrames(int32_t frames) noexcept;

}  // namespace dsp
