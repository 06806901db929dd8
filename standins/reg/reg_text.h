#pragma once
// Registry values as reg.exe shows and reads them, and the .reg file form.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace arvix::reg {

// The data column of "reg query": REG_SZ and REG_EXPAND_SZ as text,
// REG_MULTI_SZ joined by "\0", REG_DWORD / REG_QWORD as 0x-hex, everything
// else as upper-case hex digits.
std::wstring FormatData(uint32_t type, const std::vector<uint8_t>& data);

// The data of "reg add /d": numbers in decimal or 0x-hex, REG_BINARY as hex
// digits, REG_MULTI_SZ split at `separator`. False with a reason when the
// text does not fit the type.
bool ParseData(uint32_t type, std::wstring_view text, std::wstring_view separator, std::vector<uint8_t>* out,
               std::wstring* error);

// One value line of a .reg file (without line end), as regedit writes it:
//   "Name"="text"   "Name"=dword:0000002a   "Name"=hex(b):2a,00,...
// with long hex lists continued on following lines ("\" + CRLF + two spaces).
std::wstring RegFileValueLine(std::wstring_view name, uint32_t type, const std::vector<uint8_t>& data);

// The bytes of a .reg file: UTF-16LE with a byte order mark, as reg export
// writes it. `text` uses CRLF line ends already.
std::string RegFileBytes(std::wstring_view text);

}  // namespace arvix::reg
