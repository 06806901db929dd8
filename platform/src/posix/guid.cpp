/*
 * Converts Guid values to and from the braced 8-4-4-4-12 hex text. Formatting prints data1, data2,
 * data3 and the eight data4 bytes with swprintf in upper or lower case. Parsing accepts that form
 * with or without braces and with digits in either case.
 */
#include "platform/guid.h"

#include <cstdio>

namespace platform {

std::wstring GuidToString(const Guid& g, GuidCase letter_case) {
  const wchar_t* format = letter_case == GuidCase::kUpper
                              ? L"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}"
                              : L"{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}";
  // The braced form is 38 characters, so it fits in 40 with the terminator.
  wchar_t buffer[40];
  std::swprintf(buffer, 40, format, g.data1, g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2],
                g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
  return buffer;
}

namespace {
int HexDigit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

// Reads `digits` hex digits at `pos`; nullopt when any is not a hex digit.
std::optional<uint32_t> ReadHex(std::wstring_view text, size_t pos, size_t digits) {
  uint32_t value = 0;
  for (size_t i = 0; i < digits; ++i) {
    const int d = HexDigit(text[pos + i]);
    if (d < 0) return std::nullopt;
    // Each digit shifts in four bits, so 8 digits fill exactly 32 bits.
    value = value << 4 | static_cast<uint32_t>(d);
  }
  return value;
}
}  // namespace

std::optional<Guid> ParseGuid(std::wstring_view text) {
  // A 38-character text must be the braced form and is cut to its 36-character core; any other
  // length must already be 36.
  if (text.size() == 38) {
    if (text.front() != L'{' || text.back() != L'}') return std::nullopt;
    text = text.substr(1, 36);
  }
  if (text.size() != 36) return std::nullopt;
  if (text[8] != L'-' || text[13] != L'-' || text[18] != L'-' || text[23] != L'-') return std::nullopt;
  Guid g;
  const auto d1 = ReadHex(text, 0, 8);
  const auto d2 = ReadHex(text, 9, 4);
  const auto d3 = ReadHex(text, 14, 4);
  if (!d1 || !d2 || !d3) return std::nullopt;
  g.data1 = *d1;
  g.data2 = static_cast<uint16_t>(*d2);
  g.data3 = static_cast<uint16_t>(*d3);
  // Where the two digits of each data4 byte start: 19 and 21 in the fourth group, then 24 to 34 in
  // the last.
  static constexpr size_t kByteAt[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (size_t i = 0; i < 8; ++i) {
    const auto b = ReadHex(text, kByteAt[i], 2);
    if (!b) return std::nullopt;
    g.data4[i] = static_cast<uint8_t>(*b);
  }
  return g;
}

}  // namespace platform
