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

// The arguments this process was started with, program name first. On
// Windows they come from the UTF-16 command line the system keeps
// (GetCommandLineW): `argv` holds them in the ANSI code page, which loses
// every letter outside it. Elsewhere `argv` is read as UTF-8. Throws
// std::bad_alloc only.
std::vector<std::wstring> ProcessArguments(int argc, char** argv);

}  // namespace platform
