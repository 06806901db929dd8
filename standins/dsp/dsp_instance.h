#pragma once
// One processing instance: its audio buffers and processing (gain and a
// peak limiter behind an operate/bypass switch, level meters on input and
// output), its settings and named presets, their files in the save folder,
// and its update loop.
//
// Threads:
//   - audio thread (the host's): ProcessAudio*, the streaming functions and
//     the buffers; no allocation, no locks;
//   - update thread (the host's, inside RunUpdateLoop): saves changed
//     settings and reports clipping and broken input;
//   - any other thread: settings, presets, levels, metadata, clients.
// The settings live under one mutex and change as one value: every change
// (a request with several values, a preset load) is made under that mutex
// and then handed whole to the audio thread through a triple buffer, so
// the audio thread applies the same settings that are reported and saved,
// never a mix of two changes, and never waits for a writer.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "instance_state.h"
#include "level_meter.h"
#include "parameter_set.h"
#include "peak_limiter.h"
#include "preset_store.h"
#include "processing_settings.h"
#include "sample_fifo.h"
#include "triple_buffer.h"

namespace dsp {

struct Bus {};

// One change of an instance's settings; unset members stay as they are.
// Applied in this order: the preset load, the single values, then the
// preset save (which stores the result of the others).
struct SettingsUpdate {
  std::optional<std::string> processor_name;
  std::optional<std::string> load_preset;
  std::optional<double> gain_db;
  std::optional<bool> operate;
  std::optional<bool> limiter;
  std::optional<double> limit_db;
  std::optional<std::string> save_preset;
};

// Everything the settings side reports, read under one lock.
struct SettingsSnapshot {
  std::string processor_name;
  ProcessingSettings settings;
  std::string preset_name;
  std::vector<std::string> preset_names;
  bool preset_modified = false;  // the settings differ from the current preset's
};

class Instance {
 public:
  // Creates an instance with `frames` per block. A non-empty `save_folder`
  // is created when missing and holds the state and presets files; an empty
  // one keeps nothing. `created_by` names the entry point for the log.
  // Returns null (and logs the reason) when the folder cannot be created or
  // memory runs out.
  static Instance* Create(const std::string& save_folder, const ParameterSet* parameters, int32_t frames,
                          const char* created_by) noexcept;
  ~Instance();

  int32_t Frames() const noexcept { return frames_; }
  const std::filesystem::path& SaveFolder() const noexcept { return save_folder_; }

  // --- audio thread -------------------------------------------------------
  float* BufferIn() noexcept { return buffer_in_.data(); }
  float* BufferOut() noexcept { return buffer_out_.data(); }
  // One block of interleaved stereo; `input` and `output` may be the same.
  // NaN and infinite input samples are processed as silence.
  int32_t ProcessAudio(const float* input, float* output) noexcept;
  int32_t ProcessAudioPlanar(const float* const* input, float* const* output) noexcept;

  int32_t MaxPacketFrames() const noexcept { return 4 * frames_; }
  int32_t AddAudio(const void* samples, int32_t frames, int32_t format) noexcept;
  int32_t OutputCount() const noexcept { return static_cast<int32_t>(stream_out_.Size()); }
  int32_t GetAudio(void* samples, int32_t frames, int32_t format) noexcept;

  // --- settings (any thread) ----------------------------------------------
  // Validates and applies `update` as one change. False with the reason in
  // `error` (an unknown preset, a bad preset name, a value out of range, a
  // presets file that cannot be written); nothing changes then.
  bool Apply(const SettingsUpdate& update, std::string* error);
  SettingsSnapshot Snapshot() const;
  std::string ProcessorName() const;

  MeterReading InputLevels() const noexcept { return meter_in_.Read(); }
  MeterReading OutputLevels() const noexcept { return meter_out_.Read(); }
  // True while the input is quieter than kStandbyDb on both channels.
  bool InputStandby() const noexcept;
  static constexpr float kStandbyDb = -70.0f;

  void SetMetadata(const std::string& key, const std::string& value);
  std::map<std::string, std::string> Metadata() const;
  void SetBus(Bus* bus);
  void SetPresetFolder(const std::string& folder);

  // Writes the state file now (no-op without a save folder). False on a
  // write failure. A failure is logged when it is new (another reason than
  // the last one) and its end is logged once; a repeated failure is not.
  bool SaveState();

  // --- update loop ----------------------------------------------------------
  // Runs until StopUpdateLoop; -1 when it already runs or has run. Saves
  // changed settings every kUpdatePeriod, backing off up to kMaxSaveBackoff
  // while saving fails, and once more when it stops.
  int32_t RunUpdateLoop();
  void StopUpdateLoop();
  // Waits until the loop has started; false after `timeout_ms`.
  bool WaitUpdateLoopReady(int32_t timeout_ms);
  // Asks the loop to stop and waits until it has left (if it ever started).
  // With `save` false the loop leaves without its final save.
  void EndUpdateLoop(bool save);

  static constexpr std::chrono::milliseconds kUpdatePeriod{100};
  static constexpr std::chrono::milliseconds kMaxSaveBackoff{5000};

 private:
  // What the audio thread needs of the settings, precomputed.
  struct AudioSettings {
    float gain = 1.0f;
    bool operate = true;
    bool limiter = true;
    float ceiling = 1.0f;
  };
  static AudioSettings ForAudio(const ProcessingSettings& settings) noexcept;

  Instance(const std::string& save_folder, int32_t frames);
  void ApplyParameters(const ParameterSet& parameters);
  void UpdateTick(std::chrono::steady_clock::time_point now);
  InstanceState CurrentState() const;
  bool IsPresetModifiedLocked() const;

  const int32_t frames_;
  const std::filesystem::path save_folder_;

  std::vector<float> buffer_in_, buffer_out_;
  std::vector<float> planar_in_, planar_out_;  // interleaved scratch for the planar call
  SampleFifo stream_in_, stream_out_;

  TripleBuffer<AudioSettings> audio_settings_{AudioSettings{}};
  std::atomic<bool> dirty_{false};
  std::atomic<uint64_t> clipped_samples_{0};
  std::atomic<uint64_t> non_finite_samples_{0};

  // Audio-thread state: the gain and operate mix of the previous block, so
  // that a change ramps over one block instead of clicking.
  float applied_gain_ = 1.0f;
  float applied_wet_ = 1.0f;
  PeakLimiter limiter_;

  LevelMeter meter_in_, meter_out_;

  mutable std::mutex mutex_;  // guards the fields below and audio_settings_' writes
  std::string processor_name_;
  ProcessingSettings settings_;
  std::string preset_name_ = kDefaultPresetName;
  PresetStore presets_;
  std::string preset_folder_;
  std::map<std::string, std::string> metadata_;
  Bus* bus_ = nullptr;

  std::mutex save_mutex_;     // one writer of the state file at a time; guards the two below
  std::string save_failure_;  // the last reported save failure; empty while saving works

  std::mutex update_mutex_;  // guards the update loop's flags
  std::condition_variable update_cv_;
  bool update_started_ = false;
  bool update_running_ = false;
  bool update_stop_ = false;
  bool update_save_on_stop_ = true;

  // Update thread only.
  uint64_t clipped_unreported_ = 0;
  uint64_t non_finite_unreported_ = 0;
  int update_ticks_since_report_ = 0;
  std::chrono::steady_clock::time_point next_save_{};
  std::chrono::milliseconds save_backoff_ = kUpdatePeriod;
};

}  // namespace dsp
