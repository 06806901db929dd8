#pragma once
// The older INI form of the window configuration: section "main" with
// "width", "height", "left", "top" (decimal integers) and "maximize" (a
// boolean).
#include <string>
#include <string_view>

#include "vdm/file_config.h"

namespace vdm {

// Reads INI text into `main`. Text that cannot be parsed changes nothing;
// lines longer than 200 bytes are cut (the rest of such a line is
// skipped). Only the section named exactly "main" counts (keys before any
// section belong to the default section and are skipped);
// a number is taken when it is a decimal 32-bit integer that is not
// negative, "maximize" when it is a boolean word (1/0, t/f, true/false,
// yes/no, y/n, on/off in lower, upper or title case).
void ApplyOldIniText(const std::string& text, WndPos& main);

}  // namespace vdm
