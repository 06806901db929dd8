#pragma once
// Small JSON files of an instance's folder (state, presets): read whole,
// written whole to "<name>.tmp" and renamed over the old file, so that a
// crash never leaves half a file behind.
//
// Failure texts name the file and the system's reason; the same situation
// gives the same text, so that callers can report a lasting failure once.
// Any thread; callers serialise writes of one file.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace dsp {

// nullopt with an empty `error` when the file does not exist; nullopt with
// the reason when it cannot be read or is not JSON.
std::optional<nlohmann::json> ReadJsonFile(const std::filesystem::path& file, std::string* error);

// Writes `value` (indented) to `file`; false with the reason in `error`.
// Never creates the folder: a folder that went away stays away.
bool WriteJsonFileAtomically(const std::filesystem::path& file, const nlohmann::json& value, std::string* error);

}  // namespace dsp
