#pragma once
// Named presets of an instance: stored processing settings (gain, limiter
// switch, limiter ceiling) under a name. The operate switch is not part of
// a preset: loading a preset never switches the bypass.
//
// The built-in preset "Default" (the factory settings) is always listed and
// cannot be overwritten. The others live in "presets.json" in the instance's
// save folder:
//   {"presets": {"Speech": {"gain": -3.0, "limiter": true, "limit": -1.0}}}
// written whole and renamed into place. Without a save folder presets last
// as long as the instance.
//
// Not thread-safe: the owning instance guards it with its settings mutex.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "processing_settings.h"

namespace dsp {

inline constexpr const char* kPresetsFileName = "presets.json";
inline constexpr size_t kMaxPresetNameBytes = 64;

class PresetStore {
 public:
  // `folder` empty: nothing is read or written.
  explicit PresetStore(std::filesystem::path folder);

  // Reads the presets file. False with the reason when it exists but is not
  // a valid presets file (the store is then empty).
  bool Load(std::string* error);

  // Every name, "Default" first, the rest in byte order.
  std::vector<std::string> Names() const;
  // The stored settings applied to `base` (whose operate switch is kept).
  std::optional<ProcessingSettings> Apply(const std::string& name, const ProcessingSettings& base) const;

  // Stores `settings` under `name` and writes the file. False with the
  // reason (a bad or built-in name, a write failure) and nothing changed.
  bool Save(const std::string& name, const ProcessingSettings& settings, std::string* error);

  // A usable name: 1 to kMaxPresetNameBytes bytes, no control characters.
  static bool IsValidName(const std::string& name);

 private:
  struct Preset {
    double gain_db;
    bool limiter;
    double limit_db;
  };
  bool Write(const std::map<std::string, Preset>& presets, std::string* error) const;

  const std::filesystem::path folder_;
  std::map<std::string, Preset> presets_;
};

}  // namespace dsp
