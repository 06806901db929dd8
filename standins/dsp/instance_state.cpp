/*
 * Converts between an instance folder's state file and an InstanceState. Loading reads the file
 * through ReadJsonFile and requires an object. It then reads each known key with ReadKey, which
 * checks the JSON type and a range rule before writing the field, and the first bad key ends
 * loading with its reason. Saving builds the whole object from the state and hands it to
 * WriteJsonFileAtomically. Keys it does not know are ignored on load.
 */
#include "instance_state.h"

#include <nlohmann/json.hpp>

#include "json_file.h"

namespace dsp {
namespace fs = std::filesystem;

namespace {

// Reads `key` into `target` when present; false with the reason when the
// value has the wrong type or fails `valid`.
template <typename T, typename Valid>
bool ReadKey(const nlohmann::json& json, const char* key, const fs::path& file, const char* what, Valid valid,
             T& target, std::string* error) {
  auto it = json.find(key);
  if (it == json.end()) return true;
  bool ok = false;
  if constexpr (std::is_same_v<T, bool>) {
    ok = it->is_boolean();
  } else if constexpr (std::is_same_v<T, std::string>) {
    ok = it->is_string();
  } else {
    // Any JSON number passes for a numeric target; get<T> then converts it, so 3 read into a
    // floating-point gain becomes 3.0.
    ok = it->is_number();
  }
  // valid sees the converted value, and target is written only after both the type and the range
  // check passed.
  if (ok) ok = valid(it->template get<T>());
  if (!ok) {
    *error = file.string() + ": \"" + key + "\" is not " + what;
    return false;
  }
  target = it->template get<T>();
  return true;
}

}  // namespace

std::optional<InstanceState> LoadInstanceState(const fs::path& folder, std::string* error) {
  const fs::path file = folder / kStateFileName;
  const std::optional<nlohmann::json> json = ReadJsonFile(file, error);
  if (!json) return std::nullopt;
  if (!json->is_object()) {
    *error = file.string() + ": not a JSON object";
    return std::nullopt;
  }
  // Names and flags have no range rule: any value of the right JSON type is accepted.
  const auto any = [](const auto&) { return true; };
  InstanceState state;
  ProcessingSettings& s = state.settings;
  // `||` short-circuits, so the keys are checked in this order and the error names the first bad
  // one; fields already read are dropped with `state`.
  if (!ReadKey(*json, "processorname", file, "a text", any, state.processor_name, error) ||
      !ReadKey(*json, "gain", file, "a gain in dB", IsValidGainDb, s.gain_db, error) ||
      !ReadKey(*json, "operate", file, "true or false", any, s.operate, error) ||
      !ReadKey(*json, "limiter", file, "true or false", any, s.limiter, error) ||
      !ReadKey(*json, "limit", file, "a limiter ceiling in dB", IsValidLimitDb, s.limit_db, error) ||
      !ReadKey(*json, "preset", file, "a text", any, state.preset_name, error)) {
    return std::nullopt;
  }
  return state;
}

bool SaveInstanceState(const fs::path& folder, const InstanceState& state, std::string* error) {
  const nlohmann::json json = {
      {"processorname", state.processor_name},
      {"gain", state.settings.gain_db},
      {"operate", state.settings.operate},
      {"limiter", state.settings.limiter},
      {"limit", state.settings.limit_db},
      {"preset", state.preset_name},
  };
  return WriteJsonFileAtomically(folder / kStateFileName, json, error);
}

}  // namespace dsp
