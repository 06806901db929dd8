#pragma once
// Reading a driver package's INF file (the INI form Windows uses) into what
// the setup stand-in needs. Internal to the platform layer.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/guid.h"

namespace platform::setup {

struct InfPackage {
  std::wstring class_name;  // [Version] Class
  Guid class_guid;          // [Version] ClassGuid
  std::wstring driver_ver;  // [Version] DriverVer, "MM/DD/YYYY,a.b.c.d"
  std::wstring provider;
  std::wstring description;                // the model's description
  std::vector<std::wstring> hardware_ids;  // every model's hardware ids
  std::wstring host_program;               // the install section's DriverHost
};

// Reads the whole package. 0, or ERROR_FILE_NOT_FOUND (no file),
// ERROR_INVALID_DATA (a syntax error; `detail` names the line) or
// ERROR_NO_ASSOCIATED_CLASS (no usable [Version] Class and ClassGuid), with
// the reason in `detail`.
uint32_t ReadInf(const std::filesystem::path& path, InfPackage* out, std::string* detail);

// Records a reason for LastInfError (platform/device_setup.h) found after
// the file itself was read.
void SetLastInfError(const std::string& text);

// DriverVer as a comparable tuple (year, month, day, four version parts);
// false when the text is not of that form.
bool ParseDriverVer(std::wstring_view text, std::array<uint32_t, 7>* out);

}  // namespace platform::setup
