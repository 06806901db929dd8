#pragma once
// Replacing a small file's whole content so that a crash or a full disk never
// leaves half a file: the content goes to a new file beside it, is flushed
// to the disk, gets its permissions, and then takes the old file's name in
// one step (the old content stays until that step).
//
// Any thread; two callers replacing the same file at once each leave a
// complete file (the last rename wins). Nothing throws.
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// Writes `content` to `path` with the POSIX permission bits `mode` (exactly
// these bits, whatever the process's umask). Returns an empty text on
// success, else what failed with which file, e.g. "open /a/b.tmp: Permission
// denied".
std::string ReplaceFileContent(const std::filesystem::path& path, std::string_view content, unsigned mode);

}  // namespace platform
