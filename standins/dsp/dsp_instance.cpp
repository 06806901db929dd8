#include "dsp_instance.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>
#include <system_error>

#include "dsp_log.h"
#include "library_settings.h"
#include "sample_format.h"

namespace dsp {
namespace fs = std::filesystem;

namespace {

// The audio thread reads these settings on every block and must never wait.
static_assert(std::atomic<float>::is_always_lock_free && std::atomic<double>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free && std::atomic<uint64_t>::is_always_lock_free);

constexpr auto kUpdatePeriod = std::chrono::milliseconds(100);
constexpr int kTicksPerClipReport = 10;  // at most one clipping warning per second

float DbToLinear(double db) noexcept { return static_cast<float>(std::pow(10.0, db / 20.0)); }

std::optional<bool> ParseFlag(const std::string& text) {
  if (text == "1" || text == "true") return true;
  if (text == "0" || text == "false") return false;
  return std::nullopt;
}

std::optional<double> ParseNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (*end != '\0' || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

Instance::Instance(const std::string& save_folder, int32_t frames)
    : frames_(frames),
      save_folder_(save_folder),
      buffer_in_(static_cast<size_t>(2 * frames)),
      buffer_out_(static_cast<size_t>(2 * frames)),
      planar_in_(static_cast<size_t>(2 * frames)),
      planar_out_(static_cast<size_t>(2 * frames)),
      // The input side never holds a whole block after AddAudio, so one
      // packet plus one block always fits; the output keeps a backlog of
      // two packets for hosts that pull late.
      stream_in_(static_cast<size_t>(MaxPacketFrames() + frames)),
      stream_out_(static_cast<size_t>(2 * MaxPacketFrames() + frames)),
      meter_in_(kSampleRate),
      meter_out_(kSampleRate) {}

Instance::~Instance() = default;

Instance* Instance::Create(const std::string& save_folder, const ParameterSet* parameters, int32_t frames,
                           const char* created_by) noexcept {
  try {
    if (!save_folder.empty()) {
      std::error_code ec;
      fs::create_directories(fs::path(save_folder), ec);
      if (ec) {
        Log(kError, "%s: cannot create the save folder %s: %s", created_by, save_folder.c_str(),
            ec.message().c_str());
        return nullptr;
      }
    }
    std::unique_ptr<Instance> instance(new Instance(save_folder, frames));
    if (parameters != nullptr) instance->ApplyParameters(*parameters);
    if (!save_folder.empty()) {
      std::string error;
      if (std::optional<InstanceState> state = LoadInstanceState(instance->save_folder_, &error)) {
        instance->SetProcessorName(state->processor_name);
        instance->SetGainDb(state->gain_db);
        instance->SetOperate(state->operate);
      } else if (!error.empty()) {
        Log(kWarn, "%s: ignoring the saved state: %s", created_by, error.c_str());
      }
    }
    instance->dirty_ = false;
    // Start the audio-thread mix at the loaded settings: no ramp from unity
    // on the first block.
    instance->applied_gain_ = instance->gain_linear_.load();
    instance->applied_wet_ = instance->operate_.load() ? 1.0f : 0.0f;
    Log(kInfo, "instance created by %s in \"%s\" with %d frames per block", created_by, save_folder.c_str(),
        frames);
    return instance.release();
  } catch (const std::exception& e) {
    Log(kError, "%s: cannot create an instance: %s", created_by, e.what());
    return nullptr;
  }
}

void Instance::ApplyParameters(const ParameterSet& parameters) {
  for (const auto& [name, value] : parameters.values) {
    if (name == "gain") {
      const std::optional<double> gain = ParseNumber(value);
      if (gain && *gain >= kMinGainDb && *gain <= kMaxGainDb) {
        SetGainDb(*gain);
      } else {
        Log(kWarn, "parameter gain=\"%s\" is not a gain from %g to %g dB; ignored", value.c_str(), kMinGainDb,
            kMaxGainDb);
      }
    } else if (name == "operate") {
      if (const std::optional<bool> operate = ParseFlag(value)) {
        SetOperate(*operate);
      } else {
        Log(kWarn, "parameter operate=\"%s\" is not 0, 1, true or false; ignored", value.c_str());
      }
    } else if (name == "processorname") {
      SetProcessorName(value);
    }
  }
}

// ---------------------------------------------------------------------------
// Audio thread

int32_t Instance::ProcessAudio(const float* input, float* output) noexcept {
  if (input == nullptr || output == nullptr) return -1;
  const size_t frames = static_cast<size_t>(frames_);
  meter_in_.Process(input, frames);

  // The effective factor mixes the dry signal (operate off) and the gained
  // signal (operate on): (1 - wet) + wet * gain. Steady states multiply by a
  // constant, so a bypassed block is bit-exact (factor 1.0); a change ramps
  // linearly over this block.
  const float gain = gain_linear_.load(std::memory_order_relaxed);
  const float wet = operate_.load(std::memory_order_relaxed) ? 1.0f : 0.0f;
  const float start = (1.0f - applied_wet_) + applied_wet_ * applied_gain_;
  const float end = (1.0f - wet) + wet * gain;
  applied_gain_ = gain;
  applied_wet_ = wet;

  uint64_t clipped = 0;
  if (start == end) {
    for (size_t i = 0; i < 2 * frames; ++i) {
      output[i] = input[i] * end;
      clipped += std::fabs(output[i]) > 1.0f;
    }
  } else {
    const float step = (end - start) / static_cast<float>(frames);
    for (size_t f = 0; f < frames; ++f) {
      const float factor = f + 1 == frames ? end : start + step * static_cast<float>(f + 1);
      for (size_t c = 0; c < 2; ++c) {
        output[2 * f + c] = input[2 * f + c] * factor;
        clipped += std::fabs(output[2 * f + c]) > 1.0f;
      }
    }
  }
  if (clipped != 0) clipped_samples_.fetch_add(clipped, std::memory_order_relaxed);
  meter_out_.Process(output, frames);
  return 0;
}

int32_t Instance::ProcessAudioPlanar(const float* const* input, float* const* output) noexcept {
  if (input == nullptr || output == nullptr || input[0] == nullptr || input[1] == nullptr ||
      output[0] == nullptr || output[1] == nullptr) {
    return -1;
  }
  for (int32_t f = 0; f < frames_; ++f) {
    planar_in_[2 * f] = input[0][f];
    planar_in_[2 * f + 1] = input[1][f];
  }
  ProcessAudio(planar_in_.data(), planar_out_.data());
  for (int32_t f = 0; f < frames_; ++f) {
    output[0][f] = planar_out_[2 * f];
    output[1][f] = planar_out_[2 * f + 1];
  }
  return 0;
}

int32_t Instance::AddAudio(const void* samples, int32_t frames, int32_t format) noexcept {
  if (frames < 0 || frames > MaxPacketFrames()) return -1;
  if (!stream_in_.Push(samples, format, static_cast<size_t>(frames))) return -1;
  const size_t block = static_cast<size_t>(frames_);
  while (stream_in_.Size() >= block && stream_out_.Free() >= block) {
    stream_in_.Pop(buffer_in_.data(), kNvxFormatF32, block);
    ProcessAudio(buffer_in_.data(), buffer_out_.data());
    stream_out_.Push(buffer_out_.data(), kNvxFormatF32, block);
  }
  return frames;
}

int32_t Instance::GetAudio(void* samples, int32_t frames, int32_t format) noexcept {
  if (frames < 0 || samples == nullptr || BytesPerSample(format) < 0) return -1;
  const size_t count = std::min(static_cast<size_t>(frames), stream_out_.Size());
  if (!stream_out_.Pop(samples, format, count)) return -1;
  return static_cast<int32_t>(count);
}

// ---------------------------------------------------------------------------
// Settings

void Instance::SetGainDb(double gain_db) noexcept {
  gain_db = std::clamp(gain_db, kMinGainDb, kMaxGainDb);
  gain_db_.store(gain_db);
  gain_linear_.store(DbToLinear(gain_db));
  dirty_.store(true);
}

void Instance::SetOperate(bool operate) noexcept {
  operate_.store(operate);
  dirty_.store(true);
}

std::string Instance::ProcessorName() const {
  std::lock_guard lock(mutex_);
  return processor_name_;
}

void Instance::SetProcessorName(const std::string& name) {
  {
    std::lock_guard lock(mutex_);
    processor_name_ = name;
  }
  dirty_.store(true);
}

std::string Instance::PresetName() const {
  std::lock_guard lock(mutex_);
  return preset_name_;
}

bool Instance::InputStandby() const noexcept {
  const MeterReading levels = meter_in_.Read();
  return levels.vu_db[0] < kStandbyDb && levels.vu_db[1] < kStandbyDb;
}

void Instance::SetMetadata(const std::string& key, const std::string& value) {
  std::lock_guard lock(mutex_);
  metadata_[key] = value;
}

std::map<std::string, std::string> Instance::Metadata() const {
  std::lock_guard lock(mutex_);
  return metadata_;
}

void Instance::SetBus(Bus* bus) {
  std::lock_guard lock(mutex_);
  bus_ = bus;
}

void Instance::SetPresetFolder(const std::string& folder) {
  std::lock_guard lock(mutex_);
  preset_folder_ = folder;
}

InstanceState Instance::CurrentState() const {
  InstanceState state;
  state.processor_name = ProcessorName();
  state.gain_db = gain_db_.load();
  state.operate = operate_.load();
  return state;
}

bool Instance::SaveState() {
  if (save_folder_.empty()) return true;
  std::lock_guard save_lock(save_mutex_);
  // Clear first: a change made while the file is written marks it again.
  dirty_.store(false);
  std::string error;
  if (!SaveInstanceState(save_folder_, CurrentState(), &error)) {
    dirty_.store(true);
    Log(kError, "cannot save the instance state: %s", error.c_str());
    return false;
  }
  Log(kVerb2, "instance state saved in \"%s\"", save_folder_.c_str());
  return true;
}

// ---------------------------------------------------------------------------
// Update loop

int32_t Instance::RunUpdateLoop() {
  {
    std::lock_guard lock(update_mutex_);
    if (update_started_) return -1;
    update_started_ = true;
    update_running_ = true;
  }
  update_cv_.notify_all();
  Log(kVerb, "update loop started for \"%s\"", save_folder_.c_str());
  for (;;) {
    {
      std::unique_lock lock(update_mutex_);
      if (update_cv_.wait_for(lock, kUpdatePeriod, [this] { return update_stop_; })) break;
    }
    UpdateTick();
  }
  if (dirty_.load()) SaveState();
  Log(kVerb, "update loop ended for \"%s\"", save_folder_.c_str());
  // Notified under the lock: ExitProcess may free the instance as soon as it
  // sees the loop gone, so nothing of the instance may be touched after
  // the unlock.
  std::lock_guard lock(update_mutex_);
  update_running_ = false;
  update_cv_.notify_all();
  return 0;
}

void Instance::UpdateTick() {
  if (dirty_.load()) SaveState();
  clipped_unreported_ += clipped_samples_.exchange(0, std::memory_order_relaxed);
  if (++update_ticks_since_report_ >= kTicksPerClipReport) {
    update_ticks_since_report_ = 0;
    if (clipped_unreported_ != 0) {
      Log(kWarn, "output of \"%s\" clipped: %llu samples above full scale in the last second",
          ProcessorName().c_str(), static_cast<unsigned long long>(clipped_unreported_));
      clipped_unreported_ = 0;
    }
  }
}

void Instance::StopUpdateLoop() {
  {
    std::lock_guard lock(update_mutex_);
    update_stop_ = true;
  }
  update_cv_.notify_all();
}

bool Instance::WaitUpdateLoopReady(int32_t timeout_ms) {
  std::unique_lock lock(update_mutex_);
  return update_cv_.wait_for(lock, std::chrono::milliseconds(std::max<int32_t>(timeout_ms, 0)),
                             [this] { return update_started_; });
}

void Instance::EndUpdateLoop() {
  StopUpdateLoop();
  std::unique_lock lock(update_mutex_);
  update_cv_.wait(lock, [this] { return !update_running_; });
}

}  // namespace dsp
