#pragma once
// The JSON form of the window configuration: one object with "main" (the
// geometry) and "parameters" (the page's settings), written with one tab per
// level and the members in their declared order.
#include <string>
#include <string_view>

#include "tools/errors.h"
#include "vdm/file_config.h"

namespace vdm {

std::string EncodeFileConfig(const WndPos& main, const UserParameters& parameters);

// Reads `text` into the two records. Text that is not valid JSON changes
// nothing. Members are matched by name, exactly or else ignoring case;
// unknown members and nulls are skipped; a value of the wrong type leaves
// its field as it was, the others are still read, and the first such
// mismatch is returned as the error.
errors::Error DecodeFileConfig(std::string_view text, WndPos& main, UserParameters& parameters);

}  // namespace vdm
