/*
 * Reads and writes WAV files through libsndfile at the device's sample rate. Reading gives
 * interleaved stereo, with each mono sample copied to both channels. Writing always gives
 * two-channel 32-bit PCM. Both functions return false and set the error text on failure.
 */
#include "wav_file.h"

#include <sndfile.h>

#include "platform/device_wire.h"

namespace vad {

bool ReadWav(const std::string& path, std::vector<int32_t>* stereo, std::string* error) {
  stereo->clear();
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) {
    *error = "cannot read " + path + ": " + sf_strerror(nullptr);
    return false;
  }
  if (info.samplerate != static_cast<int>(platform::wire::kSampleRate) || info.channels < 1 || info.channels > 2) {
    *error = path + " has " + std::to_string(info.samplerate) + " Hz and " + std::to_string(info.channels) +
             " channel(s); the device plays 48000 Hz, one or two channels";
    sf_close(file);
    return false;
  }
  // The buffer holds frames times channels: 1000 mono frames take 1000 ints.
  std::vector<int32_t> samples(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
  const sf_count_t frames = sf_readf_int(file, samples.data(), info.frames);
  sf_close(file);
  // Shrinks to the frames actually read, so a short read drops the unread tail.
  samples.resize(static_cast<size_t>(frames) * static_cast<size_t>(info.channels));
  if (info.channels == 2) {
    *stereo = std::move(samples);
  } else {
    // Each mono sample goes in twice, so 1000 frames become 2000 ints.
    stereo->reserve(samples.size() * 2);
    for (const int32_t s : samples) {
      stereo->push_back(s);
      stereo->push_back(s);
    }
  }
  return true;
}

bool WriteWav(const std::string& path, const std::vector<int32_t>& stereo, std::string* error) {
  SF_INFO info{};
  info.samplerate = static_cast<int>(platform::wire::kSampleRate);
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_32;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) {
    *error = "cannot write " + path + ": " + sf_strerror(nullptr);
    return false;
  }
  // A trailing odd sample makes no whole frame and is not written.
  const sf_count_t frames = static_cast<sf_count_t>(stereo.size() / 2);
  const sf_count_t written = sf_writef_int(file, stereo.data(), frames);
  sf_close(file);
  if (written != frames) {
    *error = "cannot write " + path + ": the disk took only part of the audio";
    return false;
  }
  return true;
}

}  // namespace vad
