#pragma once
// Splitting a command line into arguments as Windows does
// (CommandLineToArgvW): the program name ends at the next quotation mark
// when it starts with one, otherwise at the first blank, and takes no
// escapes; then blanks (space, tab) separate arguments, quotation marks
// group, 2n backslashes before a quotation mark give n backslashes and the
// mark groups, 2n+1 give n backslashes and a literal mark, other
// backslashes stay as they are, and two marks inside a group give one
// literal mark. Pure function; thread-safe.
#include <string>
#include <string_view>
#include <vector>

namespace platform {

std::vector<std::wstring> SplitCommandLine(std::wstring_view line);

}  // namespace platform
