#pragma once
// The part of an instance's settings that survives a restart, and its file
// in the instance's save folder.
//
// The file is a small JSON object, for example
//   {"processorname":"Studio A","gain":-6.0,"operate":true,
//    "limiter":true,"limit":-0.1,"preset":"Speech"}
// written whole to a temporary file and renamed over the old one (see
// json_file.h). A missing key keeps its default, so files written before a
// setting existed still load.
#include <filesystem>
#include <optional>
#include <string>

#include "processing_settings.h"

namespace dsp {

inline constexpr const char* kStateFileName = "state.json";
inline constexpr const char* kDefaultPresetName = "Default";

struct InstanceState {
  std::string processor_name;
  ProcessingSettings settings;
  std::string preset_name = kDefaultPresetName;
};

// Reads the state file of `folder`. nullopt with an empty `error` when there
// is no file; nullopt with the reason in `error` when it cannot be read or
// is not a valid state (a value outside its range included).
std::optional<InstanceState> LoadInstanceState(const std::filesystem::path& folder, std::string* error);

// Writes the state file of `folder`; false with the reason in `error`.
bool SaveInstanceState(const std::filesystem::path& folder, const InstanceState& state, std::string* error);

}  // namespace dsp
