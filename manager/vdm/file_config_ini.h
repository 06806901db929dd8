#pragma once
// The older INI form of the window configuration: section "main" with
// "width", "height", "left", "top" (decimal integers) and "maximize" (a
// boolean).
#include <string>
#include <string_view>

#include "vdm/file_config.h"

namespace vdm {

// Reads the INI file at `path` into `main`. A file that cannot be read or
// parsed changes nothing. Only the section named exactly "main" counts
// (keys before any section belong to the default section and are skipped);
// a number is taken when it is a decimal 32-bit integer that is not
// negative, "maximize" when it is a boolean word (1/0, t/f, true/false,
// yes/no, y/n, on/off in lower, upper or title case).
void ApplyOldIni(const std::string& path, WndPos& main);
// The same for INI text held in memory.
void ApplyOldIniText(const std::string& text, WndPos& main);

}  // namespace vdm
