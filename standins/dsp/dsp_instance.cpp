/*
 * Builds and runs one stereo processing instance. Create makes the save folder, seeds settings
 * from parameters, overrides them with the saved state and starts the audio-thread mix at those
 * settings. Every settings change is built in a copy under mutex_ and then published whole through
 * audio_settings_, which ProcessAudio reads each block without waiting; a change of gain or
 * operate ramps over exactly one block. AddAudio and GetAudio cut packets of any size into blocks
 * through two FIFOs. The update loop saves dirty state with a growing backoff and drains the audio
 * thread's atomic clipping and broken-input counters into one warning a second.
 */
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

// The audio thread reads these on every block and must never wait.
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<uint64_t>::is_always_lock_free);

// Counted in update ticks of kUpdatePeriod (100 ms), so 10 ticks make the one-second window that
// the clipping and broken-input warnings speak of.
constexpr int kTicksPerReport = 10;  // at most one clipping or broken-input warning per second

// Accepts exactly the four spellings "1", "true", "0" and "false"; anything else, such as "TRUE",
// "yes" or " 1", is nullopt so that the caller can warn and drop just that value.
std::optional<bool> ParseFlag(const std::string& text) {
  if (text == "1" || text == "true") return true;
  if (text == "0" || text == "false") return false;
  return std::nullopt;
}

// strtod must consume every character, so "12x" or "3 " fail, and the result must be finite, so
// "inf" and "nan", which strtod accepts, are refused too. An empty text is refused first: strtod
// would leave end on the terminator and the text would pass as 0.
std::optional<double> ParseNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (*end != '\0' || !std::isfinite(value)) return std::nullopt;
  return value;
}

// A NaN or infinite input sample is a broken sample; it is played as silence.
inline float Finite(float x) noexcept { return std::isfinite(x) ? x : 0.0f; }

}  // namespace

// Each block buffer holds 2 * frames floats of interleaved stereo. MaxPacketFrames() is usable
// here because frames_ is declared, and so initialised, before the FIFOs. For example, 256 frames
// give an input FIFO of 1024 + 256 = 1280 frames and an output FIFO of 2048 + 256 = 2304.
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
      limiter_(kSampleRate),
      meter_in_(kSampleRate),
      meter_out_(kSampleRate),
      presets_(save_folder) {}

Instance::~Instance() = default;

// noexcept: an exception from allocation, parameters or loading is caught below and becomes a
// logged null, never a throw.
Instance* Instance::Create(const std::string& save_folder, const ParameterSet* parameters, int32_t frames,
                           const char* created_by) noexcept {
  try {
    if (!save_folder.empty()) {
      std::error_code ec;
      // The error_code overload reports a failure instead of throwing, for example a path that
      // runs through an existing regular file, so it can be logged with the folder name.
      fs::create_directories(fs::path(save_folder), ec);
      if (ec) {
        Log(kError, "%s: cannot create the save folder %s: %s", created_by, save_folder.c_str(),
            ec.message().c_str());
        return nullptr;
      }
    }
    // The unique_ptr frees a half-built instance if anything below throws; release() hands
    // ownership to the caller only on success.
    std::unique_ptr<Instance> instance(new Instance(save_folder, frames));
    // Parameters come before the saved state, so a state file overrides every value they seed.
    if (parameters != nullptr) instance->ApplyParameters(*parameters);
    if (!save_folder.empty()) {
      std::string error;
      // Unreadable presets only warn; the instance is still created.
      if (!instance->presets_.Load(&error)) Log(kWarn, "%s: ignoring the saved presets: %s", created_by, error.c_str());
      // A nullopt with an empty error is passed over silently; only a nullopt that carries an
      // error text is logged.
      if (std::optional<InstanceState> state = LoadInstanceState(instance->save_folder_, &error)) {
        // mutex_ also guards writes to audio_settings_, so the loaded fields and their publication
        // go together under it.
        std::lock_guard lock(instance->mutex_);
        instance->processor_name_ = state->processor_name;
        instance->settings_ = state->settings;
        instance->preset_name_ = state->preset_name;
        // Without this write, the audio thread would keep running whatever ApplyParameters
        // published, not the loaded settings.
        instance->audio_settings_.Write(ForAudio(instance->settings_));
      } else if (!error.empty()) {
        Log(kWarn, "%s: ignoring the saved state: %s", created_by, error.c_str());
      }
    }
    // Both ApplyParameters (through Apply) and the restore set dirty_; clearing it here means
    // neither seeded nor loaded settings are saved until something changes them.
    instance->dirty_ = false;
    // Start the audio-thread mix at the loaded settings: no ramp from unity
    // on the first block.
    const AudioSettings& start = instance->audio_settings_.Read();
    instance->applied_gain_ = start.gain;
    // Same mapping as ProcessAudio (operate gives wet 1, bypass gives 0), so the first block sees
    // no difference and takes the steady or bypass path.
    instance->applied_wet_ = start.operate ? 1.0f : 0.0f;
    Log(kInfo, "instance created by %s in \"%s\" with %d frames per block", created_by, save_folder.c_str(),
        frames);
    return instance.release();
  } catch (const std::exception& e) {
    Log(kError, "%s: cannot create an instance: %s", created_by, e.what());
    return nullptr;
  }
}

// Only gain, operate and processorname are read; other names pass without a log. A bad value of a
// known name is warned about and left out alone, and the rest still go through Apply as one
// update.
void Instance::ApplyParameters(const ParameterSet& parameters) {
  SettingsUpdate update;
  for (const auto& [name, value] : parameters.values) {
    if (name == "gain") {
      const std::optional<double> gain = ParseNumber(value);
      // Checking the range here drops only the bad gain; if it reached Apply, the whole update,
      // operate and name included, would be refused.
      if (gain && IsValidGainDb(*gain)) {
        update.gain_db = *gain;
      } else {
        Log(kWarn, "parameter gain=\"%s\" is not a gain from %g to %g dB; ignored", value.c_str(), kMinGainDb,
            kMaxGainDb);
      }
    } else if (name == "operate") {
      if (const std::optional<bool> operate = ParseFlag(value)) {
        update.operate = *operate;
      } else {
        Log(kWarn, "parameter operate=\"%s\" is not 0, 1, true or false; ignored", value.c_str());
      }
    } else if (name == "processorname") {
      update.processor_name = value;
    }
  }
  std::string error;
  // A failure here is logged only; creation goes on with the settings as they were.
  if (!Apply(update, &error)) Log(kWarn, "parameters ignored: %s", error.c_str());
}

// ---------------------------------------------------------------------------
// Audio thread

Instance::AudioSettings Instance::ForAudio(const ProcessingSettings& settings) noexcept {
  // dB becomes linear once per change, so the audio thread computes no power per block; for
  // example -6.02 dB gives about 0.5 and a limit of 0 dB a ceiling of 1.0.
  return AudioSettings{DbToLinear(settings.gain_db), settings.operate, settings.limiter,
                       DbToLinear(settings.limit_db)};
}

// Returns -1 for a null buffer, otherwise 0. Each input sample is read before the output at the
// same index is written, so input and output may be one buffer.
int32_t Instance::ProcessAudio(const float* input, float* output) noexcept {
  if (input == nullptr || output == nullptr) return -1;
  const size_t frames = static_cast<size_t>(frames_);
  // The input meter also returns the count of NaN or infinite samples; the count goes into an
  // atomic that the update loop drains, and relaxed order is enough for a plain counter.
  const size_t broken = meter_in_.Process(input, frames);
  if (broken != 0) non_finite_samples_.fetch_add(broken, std::memory_order_relaxed);

  // Never blocks: the triple buffer hands over the latest AudioSettings that Create or Apply
  // published, always as one whole value.
  const AudioSettings& settings = audio_settings_.Read();
  const float gain = settings.gain;
  const float wet = settings.operate ? 1.0f : 0.0f;
  // A ramp is due when either the target gain or the wet share differs from where the previous
  // block ended.
  const bool ramp = gain != applied_gain_ || wet != applied_wet_;

  uint64_t clipped = 0;
  // Bypass is taken only once wet is already 0 with no ramp pending; resetting the limiter means
  // processing resumes from its reset state, not from the state it had before the bypass.
  if (!ramp && wet == 0.0f) {
    // Full bypass: every finite sample passes bit for bit.
    for (size_t i = 0; i < 2 * frames; ++i) output[i] = Finite(input[i]);
    limiter_.Reset();
  } else {
    // While the limiter is off it is kept reset, so switching it on later starts from its reset
    // state and not from gain reduction left over from older blocks.
    if (!settings.limiter) limiter_.Reset();
    // The gained (and limited) signal is mixed with the dry one by the wet
    // share; a change ramps gain and share linearly across this block.
    const float gain_step = (gain - applied_gain_) / static_cast<float>(frames);
    const float wet_step = (wet - applied_wet_) / static_cast<float>(frames);
    for (size_t f = 0; f < frames; ++f) {
      const bool last = f + 1 == frames;
      // The last frame takes the target exactly rather than the summed steps, so float rounding
      // cannot leave the block's end off the value that the next block continues from.
      const float g = !ramp || last ? gain : applied_gain_ + gain_step * static_cast<float>(f + 1);
      const float w = !ramp || last ? wet : applied_wet_ + wet_step * static_cast<float>(f + 1);
      // Broken samples are zeroed before the wet and dry paths split, so a NaN cannot spread
      // through the gain, the limiter or the mix.
      const float dry_left = Finite(input[2 * f]);
      const float dry_right = Finite(input[2 * f + 1]);
      float left = dry_left * g;
      float right = dry_right * g;
      // The limiter sees only the gained signal; the dry part added in the mix below is never
      // limited.
      if (settings.limiter) limiter_.Apply(left, right, settings.ceiling);
      // With w at 1 the processed value is output unmixed, exactly; otherwise it is a linear
      // blend, e.g. w 0.25, dry 0.4 and processed 0.8 give 0.4 + 0.25 * 0.4 = 0.5.
      if (w != 1.0f) {
        left = dry_left + w * (left - dry_left);
        right = dry_right + w * (right - dry_right);
      }
      output[2 * f] = left;
      output[2 * f + 1] = right;
      // Clipping is counted on the final mixed output, 0, 1 or 2 per frame; the bypass branch
      // counts nothing even if its input exceeds full scale.
      clipped += (std::fabs(left) > 1.0f) + (std::fabs(right) > 1.0f);
    }
  }
  // Stored after every block, bypass included, so the next block compares against and ramps from
  // where this one ended.
  applied_gain_ = gain;
  applied_wet_ = wet;
  if (clipped != 0) clipped_samples_.fetch_add(clipped, std::memory_order_relaxed);
  meter_out_.Process(output, frames);
  return 0;
}

// Interleaves the two channel arrays into planar_in_, runs the interleaved path and splits
// planar_out_ back. Planar and interleaved calls therefore share one ramp and limiter state, and
// the scratch vectors sized at construction mean nothing allocates. Each channel array must hold
// frames_ samples.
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

// Takes a packet of 0 to MaxPacketFrames frames and returns its size, or -1. It then processes as
// many whole blocks as the input holds and the output has room for. For example, 64-frame blocks
// and a 200-frame packet on empty FIFOs run three blocks and leave 8 frames waiting.
int32_t Instance::AddAudio(const void* samples, int32_t frames, int32_t format) noexcept {
  if (frames < 0 || frames > MaxPacketFrames()) return -1;
  if (!stream_in_.Push(samples, format, static_cast<size_t>(frames))) return -1;
  const size_t block = static_cast<size_t>(frames_);
  while (stream_in_.Size() >= block && stream_out_.Free() >= block) {
    // Blocks always run as F32 in buffer_in_ and buffer_out_, whatever format the caller uses; the
    // FIFOs convert on push and pop.
    stream_in_.Pop(buffer_in_.data(), kNvxFormatF32, block);
    ProcessAudio(buffer_in_.data(), buffer_out_.data());
    stream_out_.Push(buffer_out_.data(), kNvxFormatF32, block);
  }
  return frames;
}

// Returns up to `frames` frames and fewer when less is ready, so 0 is a normal answer on an empty
// output; an unknown format is refused before anything is popped.
int32_t Instance::GetAudio(void* samples, int32_t frames, int32_t format) noexcept {
  if (frames < 0 || samples == nullptr || BytesPerSample(format) < 0) return -1;
  const size_t count = std::min(static_cast<size_t>(frames), stream_out_.Size());
  if (!stream_out_.Pop(samples, format, count)) return -1;
  return static_cast<int32_t>(count);
}

// ---------------------------------------------------------------------------
// Settings

bool Instance::Apply(const SettingsUpdate& update, std::string* error) {
  // The whole update is built in the copy `next` under mutex_; settings_ and the audio thread see
  // it only after every check below has passed.
  std::lock_guard lock(mutex_);
  ProcessingSettings next = settings_;
  if (update.load_preset) {
    // nullopt here means there is no preset of that name.
    const std::optional<ProcessingSettings> loaded = presets_.Apply(*update.load_preset, next);
    if (!loaded) {
      *error = "no preset named \"" + *update.load_preset + "\"";
      return false;
    }
    next = *loaded;
  }
  // Single values go over the loaded preset, so one request can load a preset and adjust it.
  if (update.gain_db) next.gain_db = *update.gain_db;
  if (update.operate) next.operate = *update.operate;
  if (update.limiter) next.limiter = *update.limiter;
  if (update.limit_db) next.limit_db = *update.limit_db;
  // The range is checked on the merged result, so an out-of-range value from a preset fails just
  // like a bad single value.
  if (!IsValidGainDb(next.gain_db) || !IsValidLimitDb(next.limit_db)) {
    *error = "a gain or limit outside its range";
    return false;
  }
  // The save is the only step that can fail after the checks; it comes
  // before anything is changed, so a failed request changes nothing.
  if (update.save_preset && !presets_.Save(*update.save_preset, next, error)) return false;

  if (update.processor_name) processor_name_ = *update.processor_name;
  if (update.save_preset) {
    preset_name_ = *update.save_preset;
  } else if (update.load_preset) {
    preset_name_ = *update.load_preset;
  }
  // The triple buffer is written only on a real change; dirty_ is set in any case, because a
  // processor or preset name alone may have changed.
  if (next != settings_) {
    settings_ = next;
    audio_settings_.Write(ForAudio(settings_));
  }
  dirty_.store(true);
  return true;
}

// The caller holds mutex_. Settings count as modified when the named preset no longer exists or
// its settings differ from the current ones.
bool Instance::IsPresetModifiedLocked() const {
  const std::optional<ProcessingSettings> preset = presets_.Apply(preset_name_, settings_);
  return !preset || *preset != settings_;
}

SettingsSnapshot Instance::Snapshot() const {
  std::lock_guard lock(mutex_);
  return SettingsSnapshot{processor_name_, settings_, preset_name_, presets_.Names(), IsPresetModifiedLocked()};
}

std::string Instance::ProcessorName() const {
  std::lock_guard lock(mutex_);
  return processor_name_;
}

bool Instance::InputStandby() const noexcept {
  const MeterReading levels = meter_in_.Read();
  // Both channels must be below kStandbyDb (-70 dB); one channel above it ends standby.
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
  std::lock_guard lock(mutex_);
  return InstanceState{processor_name_, settings_, preset_name_};
}

bool Instance::SaveState() {
  if (save_folder_.empty()) return true;
  // save_mutex_ keeps the update loop and any other caller from writing the file at once, and
  // guards save_failure_.
  std::lock_guard save_lock(save_mutex_);
  // Clear first: a change made while the file is written marks it again.
  dirty_.store(false);
  std::string error;
  // CurrentState takes mutex_ while save_mutex_ is held, so nothing that holds mutex_ may take
  // save_mutex_.
  if (!SaveInstanceState(save_folder_, CurrentState(), &error)) {
    // Marked dirty again so the update loop retries after its backoff.
    dirty_.store(true);
    std::error_code ec;
    // A vanished folder replaces the write error's text, so repeated attempts compare one stable
    // reason.
    if (!fs::is_directory(save_folder_, ec)) {
      error = "the save folder \"" + save_folder_.string() + "\" no longer exists";
    }
    // Only a reason different from the last is logged as a warning or error; the same reason again
    // goes to debug, so a retry every few seconds does not flood the log.
    if (error != save_failure_) {
      // A folder that went away is what removing a device does while its
      // instance still runs: worth a warning, not an error.
      Log(error.find("no longer exists") != std::string::npos ? kWarn : kError,
          "cannot save the instance state: %s; retrying in the background", error.c_str());
      save_failure_ = error;
    } else {
      Log(kDebug, "still cannot save the instance state: %s", error.c_str());
    }
    return false;
  }
  // The first success after failures is logged once at info and clears save_failure_, so the next
  // failure is reported afresh.
  if (!save_failure_.empty()) {
    Log(kInfo, "instance state saved in \"%s\" again", save_folder_.string().c_str());
    save_failure_.clear();
  } else {
    Log(kVerb2, "instance state saved in \"%s\"", save_folder_.string().c_str());
  }
  return true;
}

// ---------------------------------------------------------------------------
// Update loop

int32_t Instance::RunUpdateLoop() {
  {
    std::lock_guard lock(update_mutex_);
    // update_started_ is never cleared, so any later call returns -1, even after the first loop
    // has ended.
    if (update_started_) return -1;
    update_started_ = true;
    update_running_ = true;
  }
  // Wakes callers waiting in WaitUpdateLoopReady.
  update_cv_.notify_all();
  Log(kVerb, "update loop started for \"%s\"", save_folder_.string().c_str());
  bool save_on_stop = true;
  for (;;) {
    {
      std::unique_lock lock(update_mutex_);
      // The predicate is checked before waiting, so a stop that came before the loop started ends
      // it without a tick; each timeout of kUpdatePeriod runs one tick with the lock released.
      if (update_cv_.wait_for(lock, kUpdatePeriod, [this] { return update_stop_; })) {
        // EndUpdateLoop(false) clears this flag under the same lock, which skips the final save.
        save_on_stop = update_save_on_stop_;
        break;
      }
    }
    // Runs without update_mutex_, so StopUpdateLoop never waits behind a save.
    UpdateTick(std::chrono::steady_clock::now());
  }
  if (save_on_stop && dirty_.load()) SaveState();
  Log(kVerb, "update loop ended for \"%s\"", save_folder_.string().c_str());
  // Notified under the lock: ExitProcess may free the instance as soon as it
  // sees the loop gone, so nothing of the instance may be touched after
  // the unlock.
  std::lock_guard lock(update_mutex_);
  update_running_ = false;
  update_cv_.notify_all();
  return 0;
}

void Instance::UpdateTick(std::chrono::steady_clock::time_point now) {
  // next_save_ starts at the clock's epoch, so the first dirty tick saves at once; after a
  // success, next_save_ = now keeps the next dirty tick immediate as well.
  if (dirty_.load() && now >= next_save_) {
    if (SaveState()) {
      save_backoff_ = kUpdatePeriod;
      next_save_ = now;
    } else {
      // Failing again at once would only fail again: wait twice as long
      // each time, up to kMaxSaveBackoff.
      next_save_ = now + save_backoff_;
      save_backoff_ = std::min(2 * save_backoff_, kMaxSaveBackoff);
    }
  }
  // exchange(0) takes what the audio thread counted since the last tick and resets it in one step,
  // so no count slips between the read and the reset.
  clipped_unreported_ += clipped_samples_.exchange(0, std::memory_order_relaxed);
  non_finite_unreported_ += non_finite_samples_.exchange(0, std::memory_order_relaxed);
  // Counts pile up for ten ticks and are then logged at most once each; a window with none leaves
  // no line.
  if (++update_ticks_since_report_ >= kTicksPerReport) {
    update_ticks_since_report_ = 0;
    if (clipped_unreported_ != 0) {
      // ProcessorName takes mutex_, which is fine on the update thread; only the audio thread must
      // never lock.
      Log(kWarn, "output of \"%s\" clipped: %llu samples above full scale in the last second",
          ProcessorName().c_str(), static_cast<unsigned long long>(clipped_unreported_));
      clipped_unreported_ = 0;
    }
    if (non_finite_unreported_ != 0) {
      Log(kWarn, "input of \"%s\" had %llu NaN or infinite samples in the last second; played as silence",
          ProcessorName().c_str(), static_cast<unsigned long long>(non_finite_unreported_));
      non_finite_unreported_ = 0;
    }
  }
}

// Sets the flag and wakes the loop but does not wait; called before the loop starts, it makes the
// loop end at its first wait.
void Instance::StopUpdateLoop() {
  {
    std::lock_guard lock(update_mutex_);
    update_stop_ = true;
  }
  update_cv_.notify_all();
}

bool Instance::WaitUpdateLoopReady(int32_t timeout_ms) {
  std::unique_lock lock(update_mutex_);
  // A negative timeout counts as zero. Returns true once the loop has ever started, even if it has
  // since ended.
  return update_cv_.wait_for(lock, std::chrono::milliseconds(std::max<int32_t>(timeout_ms, 0)),
                             [this] { return update_started_; });
}

void Instance::EndUpdateLoop(bool save) {
  {
    std::lock_guard lock(update_mutex_);
    update_stop_ = true;
    // Only ever clears the flag: once the save has been skipped, a later EndUpdateLoop(true) does
    // not restore it.
    if (!save) update_save_on_stop_ = false;
  }
  update_cv_.notify_all();
  std::unique_lock lock(update_mutex_);
  // Returns at once if the loop never ran, since update_running_ is then false; otherwise it waits
  // for the notify that RunUpdateLoop sends after its last use of the instance, after which the
  // instance may be freed.
  update_cv_.wait(lock, [this] { return !update_running_; });
}

}  // namespace dsp
