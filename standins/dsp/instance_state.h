#pragma once
// The part of an instance's settings that survives a restart, and its file
// in the instance's save folder.
//
// The file is a small JSON object, for example
//   {"processorname":"Studio A","gain":-6.0,"operate":true}
// written whole to a temporary file and renamed over the old one, so that a
// crash never leaves half a file. A missing key keeps the default.
#include <filesystem>
#include <optional>
#include <string>

namespace dsp {

inline constexpr const char* kStateFileName = "state.json";

inline constexpr double kMinGainDb = -96.0;
inline constexpr double kMaxGainDb = 24.0;

struct InstanceState {
  std::string processor_name;
  double gain_db = 0.0;
  bool operate = true;
};

// Reads the state file of `folder`. nullopt with an empty `error` when there
// is no file; nullopt with the reason in `error` when it cannot be read or
// is not a valid state (a gain outside kMinGainDb..kMaxGainDb included).
std::optional<InstanceState> LoadInstanceState(const std::filesystem::path& folder, std::string* error);

// Writes the state file of `folder`; false with the reason in `error`.
bool SaveInstanceState(const std::filesystem::path& folder, const InstanceState& state, std::string* error);

}  // namespace dsp
