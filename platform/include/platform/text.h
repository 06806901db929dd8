#pragma once
// Text conversions at the operating-system boundary.
//
// Inside the programs text is wide (std::wstring: UTF-16 on Windows, UTF-32
// on Linux). UTF-8 is what files, sockets, the processing library and the
// console speak; UTF-16LE is how the registry stores text on every platform.
// All functions are pure, thread-safe and never throw on bad input: invalid
// sequences become U+FFFD.
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

std::string ToUtf8(std::wstring_view text);
std::wstring FromUtf8(std::string_view text);

// UTF-16 code units (host order) to and from wide text.
std::u16string ToUtf16(std::wstring_view text);
std::wstring FromUtf16(std::u16string_view text);

// A path from wide text, and a path's text: Windows' paths are UTF-16
// already, Linux's are UTF-8 bytes. Use these rather than std::string and
// path::string(): on Windows std::filesystem::path reads a narrow string in
// the ANSI code page (not UTF-8), and path::string() throws on an unpaired
// surrogate, which Windows' names may hold.
std::filesystem::path ToPath(std::wstring_view text);
std::wstring FromPath(const std::filesystem::path& path);

// Lower-cases text with the case mapping of the C.UTF-8 locale (ASCII,
// Latin-1, Latin Extended, Greek, Cyrillic and the rest of Unicode's simple
// lower-case mappings), whatever locale the process has set; used for
// case-insensitive names. Any thread.
std::wstring FoldCase(std::wstring_view text);

}  // namespace platform
