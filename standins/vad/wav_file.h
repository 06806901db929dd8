#pragma once
// WAV files for the applications' side of the virtual devices, through
// libsndfile: 48000 Hz, two channels of 32-bit samples in memory (the
// device's sample layout), any PCM or float layout on disk when reading,
// 32-bit PCM when writing.
#include <cstdint>
#include <string>
#include <vector>

namespace vad {

// Reads a whole file into interleaved stereo frames; a mono file plays on
// both channels. False with a message for a missing file, another rate or
// more than two channels.
bool ReadWav(const std::string& path, std::vector<int32_t>* stereo, std::string* error);

// Writes interleaved stereo frames as a 48 kHz 32-bit PCM WAV file.
bool WriteWav(const std::string& path, const std::vector<int32_t>& stereo, std::string* error);

}  // namespace vad
