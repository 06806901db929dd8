/*
 * Keeps named presets in a map and mirrors them to a JSON file in the save folder. Load replaces
 * the map with the file's content, validating every entry. Apply overlays the gain, limiter and
 * limit of a preset, or of the factory defaults for the built-in name, on a base whose other
 * fields stay. Save builds a changed copy, writes it whole through Write and only then adopts it,
 * so a failed write leaves the map as it was. An empty folder turns reading and writing into
 * successful no-ops.
 */
#include "preset_store.h"

#include <nlohmann/json.hpp>

#include "instance_state.h"
#include "json_file.h"

namespace dsp {
namespace fs = std::filesystem;
using nlohmann::json;

PresetStore::PresetStore(fs::path folder) : folder_(std::move(folder)) {}

bool PresetStore::IsValidName(const std::string& name) {
  if (name.empty() || name.size() > kMaxPresetNameBytes) return false;
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  return true;
}

bool PresetStore::Load(std::string* error) {
  presets_.clear();
  if (folder_.empty()) return true;
  const fs::path file = folder_ / kPresetsFileName;
  const std::optional<json> content = ReadJsonFile(file, error);
  // When no content comes back, the outcome depends on whether the reader filled in an error: an
  // empty one means success with no presets.
  if (!content) return error->empty();
  // Every rejection clears the map, so a partly read file never leaves some presets loaded.
  const auto bad = [&](const std::string& why) {
    *error = file.string() + ": " + why;
    presets_.clear();
    return false;
  };
  if (!content->is_object() || !content->contains("presets") || !(*content)["presets"].is_object()) {
    return bad("no \"presets\" object");
  }
  for (const auto& [name, value] : (*content)["presets"].items()) {
    // The built-in name is refused in the file as well, so a stored preset can never shadow it.
    if (!IsValidName(name) || name == kDefaultPresetName) return bad("\"" + name + "\" is not a preset name");
    if (!value.is_object()) return bad("preset \"" + name + "\" is not an object");
    const ProcessingSettings defaults;
    // A key left out of an entry keeps its factory default; {"gain": -3} gives gain -3 with the
    // default limiter switch and ceiling.
    Preset preset{defaults.gain_db, defaults.limiter, defaults.limit_db};
    if (auto it = value.find("gain"); it != value.end()) {
      if (!it->is_number() || !IsValidGainDb(it->get<double>())) return bad("preset \"" + name + "\": bad gain");
      preset.gain_db = it->get<double>();
    }
    if (auto it = value.find("limiter"); it != value.end()) {
      if (!it->is_boolean()) return bad("preset \"" + name + "\": bad limiter switch");
      preset.limiter = it->get<bool>();
    }
    if (auto it = value.find("limit"); it != value.end()) {
      if (!it->is_number() || !IsValidLimitDb(it->get<double>())) return bad("preset \"" + name + "\": bad limit");
      preset.limit_db = it->get<double>();
    }
    presets_.emplace(name, preset);
  }
  return true;
}

std::vector<std::string> PresetStore::Names() const {
  std::vector<std::string> names{kDefaultPresetName};
  for (const auto& [name, preset] : presets_) names.push_back(name);
  return names;
}

std::optional<ProcessingSettings> PresetStore::Apply(const std::string& name, const ProcessingSettings& base) const {
  ProcessingSettings result = base;
  if (name == kDefaultPresetName) {
    const ProcessingSettings defaults;
    result.gain_db = defaults.gain_db;
    result.limiter = defaults.limiter;
    result.limit_db = defaults.limit_db;
    return result;
  }
  auto it = presets_.find(name);
  if (it == presets_.end()) return std::nullopt;
  result.gain_db = it->second.gain_db;
  result.limiter = it->second.limiter;
  result.limit_db = it->second.limit_db;
  return result;
}

bool PresetStore::Save(const std::string& name, const ProcessingSettings& settings, std::string* error) {
  if (!IsValidName(name)) {
    *error = "a preset name has 1 to " + std::to_string(kMaxPresetNameBytes) + " bytes and no control characters";
    return false;
  }
  if (name == kDefaultPresetName) {
    *error = std::string("the preset \"") + kDefaultPresetName + "\" is built in and cannot be overwritten";
    return false;
  }
  // Saving an existing name replaces its entry; the copy leaves the stored map untouched until the
  // file is written.
  std::map<std::string, Preset> changed = presets_;
  changed[name] = Preset{settings.gain_db, settings.limiter, settings.limit_db};
  if (!Write(changed, error)) return false;
  presets_ = std::move(changed);
  return true;
}

bool PresetStore::Write(const std::map<std::string, Preset>& presets, std::string* error) const {
  if (folder_.empty()) return true;
  json list = json::object();
  for (const auto& [name, preset] : presets) {
    list[name] = {{"gain", preset.gain_db}, {"limiter", preset.limiter}, {"limit", preset.limit_db}};
  }
  return WriteJsonFileAtomically(folder_ / kPresetsFileName, json{{"presets", list}}, error);
}

}  // namespace dsp
