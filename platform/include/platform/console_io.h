#pragma once
// Writing wide text to the standard streams.
//
// Text is converted to UTF-8 (the console's code page here) and written at
// once, without buffering, so lines from several writers never interleave
// within one call. Thread-safe.
#include <string_view>

namespace platform {

enum class StdStream { kOut, kErr };

void WriteStd(StdStream stream, std::wstring_view text) noexcept;
void WriteStd(StdStream stream, std::string_view utf8) noexcept;
bool IsTerminal(StdStream stream) noexcept;

}  // namespace platform
