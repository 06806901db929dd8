#pragma once
// One processing instance: its audio buffers and processing (gain with an
// operate/bypass switch, level meters on input and output), its settings and
// their state file, and its update loop.
//
// Threads:
//   - audio thread (the host's): ProcessAudio*, the streaming functions and
//     the buffers; no allocation, no locks;
//   - update thread (the host's, inside RunUpdateLoop): saves changed
//     settings and reports clipping;
//   - any other thread: settings, levels, metadata, clients.
// Settings read by the audio thread are atomics; the rest sit under a mutex.
#include <atomic>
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
#include "sample_fifo.h"

namespace dsp {

struct Bus {};

class Instance {
 public:
  // Creates an instance with `frames` per block. A non-empty `save_folder`
  // is created when missing and holds the state file; an empty one keeps
  // nothing. `created_by` names the entry point for the log. Returns null
  // (and logs the reason) when the folder cannot be created or memory runs
  // out.
  static Instance* Create(const std::string& save_folder, const ParameterSet* parameters, int32_t frames,
                          const char* created_by) noexcept;
  ~Instance();

  int32_t Frames() const noexcept { return frames_; }
  const std::filesystem::path& SaveFolder() const noexcept { return save_folder_; }

  // --- audio thread -------------------------------------------------------
  float* BufferIn() noexcept { return buffer_in_.data(); }
  float* BufferOut() noexcept { return buffer_out_.data(); }
  // One block of interleaved stereo; `input` and `output` may be the same.
  int32_t ProcessAudio(const float* input, float* output) noexcept;
  int32_t ProcessAudioPlanar(const float* const* input, float* const* output) noexcept;

  int32_t MaxPacketFrames() const noexcept { return 4 * frames_; }
  int32_t AddAudio(const void* samples, int32_t frames, int32_t format) noexcept;
  int32_t OutputCount() const noexcept { return static_cast<int32_t>(stream_out_.Size()); }
  int32_t GetAudio(void* samples, int32_t frames, int32_t format) noexcept;

  // --- settings (any thread) ----------------------------------------------
  double GainDb() const noexcept { return gain_db_.load(); }
  void SetGainDb(double gain_db) noexcept;  // clamped to kMinGainDb..kMaxGainDb
  bool Operate() const noexcept { return operate_.load(); }
  void SetOperate(bool operate) noexcept;
  std::string ProcessorName() const;
  void SetProcessorName(const std::string& name);
  std::string PresetName() const;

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
  // write failure, which is logged.
  bool SaveState();

  // --- update loop ----------------------------------------------------------
  // Runs until StopUpdateLoop; -1 when it already runs or has run.
  int32_t RunUpdateLoop();
  void StopUpdateLoop();
  // Waits until the loop has started; false after `timeout_ms`.
  bool WaitUpdateLoopReady(int32_t timeout_ms);
  // Asks the loop to stop and waits until it has left (if it ever started).
  void EndUpdateLoop();

 private:
  Instance(const std::string& save_folder, int32_t frames);
  void ApplyParameters(const ParameterSet& parameters);
  void UpdateTick();
  InstanceState CurrentState() const;

  const int32_t frames_;
  const std::filesystem::path save_folder_;

  std::vector<float> buffer_in_, buffer_out_;
  std::vector<float> planar_in_, planar_out_;  // interleaved scratch for the planar call
  SampleFifo stream_in_, stream_out_;

  std::atomic<double> gain_db_{0.0};
  std::atomic<float> gain_linear_{1.0f};
  std::atomic<bool> operate_{true};
  std::atomic<bool> dirty_{false};
  std::atomic<uint64_t> clipped_samples_{0};

  // Audio-thread state: the gain and operate mix of the previous block, so
  // that a change ramps over one block instead of clicking.
  float applied_gain_ = 1.0f;
  float applied_wet_ = 1.0f;

  LevelMeter meter_in_, meter_out_;

  mutable std::mutex mutex_;  // guards the fields below
  std::string processor_name_;
  std::string preset_name_ = "Default";
  std::string preset_folder_;
  std::map<std::string, std::string> metadata_;
  Bus* bus_ = nullptr;

  std::mutex save_mutex_;    // one writer of the state file at a time
  std::mutex update_mutex_;  // guards the update loop's flags
  std::condition_variable update_cv_;
  bool update_started_ = false;
  bool update_running_ = false;
  bool update_stop_ = false;

  uint64_t clipped_unreported_ = 0;  // update thread only
  int update_ticks_since_report_ = 0;
};

}  // namespace dsp
