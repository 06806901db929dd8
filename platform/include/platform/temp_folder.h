#pragma once
// Uniquely named folders for the data of one run of a program.
//
// Thread-safe; nothing throws.
#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// Creates a new folder in `parent` whose name is `prefix` followed by
// random decimal digits, readable and writable by the user only. nullopt
// with `error` set when no folder could be made.
std::optional<std::filesystem::path> CreateUniqueFolder(const std::filesystem::path& parent, const std::string& prefix,
                                                        std::string* error = nullptr);

}  // namespace platform
