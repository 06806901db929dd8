#pragma once
// The usage text of the command line.
#include <string>

namespace norvex {

// The usage, line by line, with `program` (element 0 of the argument
// vector) in the first line.
std::wstring UsageText(const std::wstring& program);

}  // namespace norvex
