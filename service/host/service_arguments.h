#pragma once
// The argument list of the service's run: the arguments the service control
// manager hands to the service's main function, followed by the stored
// parameters text, joined into one line and split again at spaces.
// Pure functions; thread-safe.
#include <string>
#include <vector>

namespace norvex {

// Every argument followed by one space, then `parameters`; a line that does
// not end with a space gets one.
std::wstring BuildServiceArgumentLine(const std::vector<std::wstring>& arguments, const std::wstring& parameters);

// Trims spaces, line feeds, carriage returns and tabs at both ends, then
// takes the words between single spaces; the whitespace after each word is
// dropped with it.
std::vector<std::wstring> SplitServiceArgumentLine(const std::wstring& line);

}  // namespace norvex
