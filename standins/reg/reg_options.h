#pragma once
// The command line of arvix-reg: reg.exe-style options (/x or -x, in any
// case) read into Options. Pure functions without I/O, so that the fuzz
// target and the program share them.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "reg_commands.h"

namespace arvix::reg {

// Reads `args` (the program's arguments without its name: OPERATION KEY
// [FILE] options...). False with a one-line `problem` when an option is
// unknown for the operation, lacks its value or has a bad one; `options`
// may then be partly filled.
bool ParseOptions(const std::vector<std::wstring>& args, Options* options, std::string* problem);

// A /timeout value: decimal digits only (no sign, blank or prefix) that fit
// 32 bits. False for anything else.
bool ParseMilliseconds(std::wstring_view text, uint32_t* ms);

}  // namespace arvix::reg
