/*
 * Converts registry value data between stored bytes and the text forms reg.exe uses: FormatData
 * for query output, ParseData for add /d, and RegFileValueLine with RegFileBytes for export's .reg
 * file. String, multi-string, DWORD and QWORD encodings come from the platform registry_value
 * helpers; the helpers here handle hex digits, bounded number parsing and quoting. Data that does
 * not fit its declared type is shown in a hex form rather than refused.
 */
#include "reg_text.h"

#include <cwchar>

#include "platform/registry_value.h"
#include "platform/text.h"

namespace arvix::reg {
namespace r = platform::registry;
namespace {

constexpr wchar_t kHexUpper[] = L"0123456789ABCDEF";
constexpr wchar_t kHexLower[] = L"0123456789abcdef";

// Two digits per byte from the given digit set, with `between` between bytes; {0x2A, 0x01} with ""
// gives "2A01".
std::wstring Hex(const std::vector<uint8_t>& data, const wchar_t* digits, std::wstring_view between) {
  std::wstring out;
  for (size_t i = 0; i < data.size(); ++i) {
    if (i > 0) out += between;
    out += digits[data[i] >> 4];
    out += digits[data[i] & 0xF];
  }
  return out;
}

// Reads decimal, or hex after a 0x or 0X prefix, and fails above `max`; "0x" alone has no third
// character, is read as decimal and fails at the 'x'.
bool ParseNumber(std::wstring_view text, uint64_t max, uint64_t* value) {
  if (text.empty()) return false;
  int base = 10;
  if (text.size() > 2 && text[0] == L'0' && (text[1] == L'x' || text[1] == L'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  uint64_t v = 0;
  for (wchar_t c : text) {
    int d;
    if (c >= L'0' && c <= L'9') d = c - L'0';
    else if (base == 16 && c >= L'a' && c <= L'f') d = c - L'a' + 10;
    else if (base == 16 && c >= L'A' && c <= L'F') d = c - L'A' + 10;
    else return false;
    // v * base + d stays within max exactly when v <= (max - d) / base, so overflow is caught
    // before it happens; with max 0xFFFFFFFF, "4294967295" passes and "4294967296" fails at its
    // last digit.
    if (v > (max - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) return false;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  *value = v;
  return true;
}

int HexDigit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

// True when the data is one terminated UTF-16 string without an inner NUL,
// the only REG_SZ a .reg file can show as quoted text.
bool IsCleanString(const std::vector<uint8_t>& data) {
  // Fewer than two bytes, or an odd count, cannot hold a terminated UTF-16 string.
  if (data.size() < 2 || data.size() % 2 != 0) return false;
  const size_t units = data.size() / 2;
  for (size_t i = 0; i < units; ++i) {
    const bool nul = data[2 * i] == 0 && data[2 * i + 1] == 0;
    // Each unit must be NUL exactly when it is the last one: bytes 61 00 00 00 pass, while a
    // string with an inner NUL or without its terminator fails.
    if (nul != (i == units - 1)) return false;
  }
  return true;
}

std::wstring Quoted(std::wstring_view text) {
  std::wstring out = L"\"";
  for (wchar_t c : text) {
    // Backslash and double quote get a leading backslash, as quoted .reg text needs.
    if (c == L'\\' || c == L'"') out += L'\\';
    out += c;
  }
  return out + L"\"";
}

}  // namespace

std::wstring FormatData(uint32_t type, const std::vector<uint8_t>& data) {
  switch (type) {
    case r::kRegSz:
    case r::kRegExpandSz:
      return r::DecodeString(data);
    case r::kRegMultiSz: {
      std::wstring out;
      const auto strings = r::DecodeMultiString(data);
      // Strings are joined with the two characters backslash and zero, the same default separator
      // that add /s uses, so the query text can be given to add again.
      for (size_t i = 0; i < strings.size(); ++i) out += (i ? L"\\0" : L"") + strings[i];
      return out;
    }
    case r::kRegDword:
      // When DecodeDword yields nothing, the data falls through to the hex form below.
      if (const auto v = r::DecodeDword(data)) {
        wchar_t buffer[16];
        // 16 wide characters hold "0x", up to eight hex digits and the terminator.
        std::swprintf(buffer, 16, L"0x%x", *v);
        return buffer;
      }
      break;
    case r::kRegQword:
      if (const auto v = r::DecodeQword(data)) {
        wchar_t buffer[24];
        std::swprintf(buffer, 24, L"0x%llx", static_cast<unsigned long long>(*v));
        return buffer;
      }
      break;
    default:
      break;
  }
  // REG_BINARY, REG_NONE, unknown types and numbers that did not decode show as upper-case hex
  // without separators.
  return Hex(data, kHexUpper, L"");
}

bool ParseData(uint32_t type, std::wstring_view text, std::wstring_view separator, std::vector<uint8_t>* out,
               std::wstring* error) {
  switch (type) {
    case r::kRegSz:
    case r::kRegExpandSz:
      *out = r::EncodeString(text);
      return true;
    case r::kRegMultiSz: {
      std::vector<std::wstring> strings;
      // An empty /d gives an empty list of strings, not one empty string.
      if (!text.empty()) {
        size_t start = 0;
        for (;;) {
          // An empty separator never matches, so the whole text becomes one string.
          const size_t at = separator.empty() ? std::wstring_view::npos : text.find(separator, start);
          // With separator "\0" (two characters), "a\0b" gives "a" and "b", while "a\0\0b" gives
          // an empty middle string that is refused below.
          strings.emplace_back(text.substr(start, at == std::wstring_view::npos ? text.npos : at - start));
          if (at == std::wstring_view::npos) break;
          start = at + separator.size();
        }
      }
      for (const std::wstring& s : strings) {
        if (s.empty()) {
          *error = L"an empty string cannot be part of a REG_MULTI_SZ value";
          return false;
        }
      }
      *out = r::EncodeMultiString(strings);
      return true;
    }
    case r::kRegDword:
    case r::kRegQword: {
      uint64_t v = 0;
      const bool dword = type == r::kRegDword;
      // An empty /d means 0; the maximum keeps DWORD input within 32 bits, so "0x100000000" is
      // refused for REG_DWORD but taken for REG_QWORD.
      if (!ParseNumber(text.empty() ? L"0" : text, dword ? 0xFFFFFFFFull : ~0ull, &v)) {
        *error = L"\"" + std::wstring(text) + L"\" is not a " + (dword ? L"32" : L"64") +
                 L"-bit number (decimal or 0x-hex)";
        return false;
      }
      *out = dword ? r::EncodeDword(static_cast<uint32_t>(v)) : r::EncodeQword(v);
      return true;
    }
    // Every other type, REG_BINARY and REG_NONE included, takes pairs of hex digits; empty text
    // gives empty data.
    default: {
      if (text.size() % 2 != 0) {
        *error = L"binary data needs an even number of hex digits";
        return false;
      }
      out->clear();
      for (size_t i = 0; i < text.size(); i += 2) {
        const int hi = HexDigit(text[i]);
        const int lo = HexDigit(text[i + 1]);
        if (hi < 0 || lo < 0) {
          *error = L"\"" + std::wstring(text) + L"\" is not hex data";
          return false;
        }
        out->push_back(static_cast<uint8_t>(hi * 16 + lo));
      }
      return true;
    }
  }
}

std::wstring RegFileValueLine(std::wstring_view name, uint32_t type, const std::vector<uint8_t>& data) {
  // The unnamed value is written as @.
  std::wstring line = name.empty() ? L"@=" : Quoted(name) + L"=";
  // Only a terminated REG_SZ without an inner NUL becomes quoted text; any other REG_SZ takes the
  // hex(N) form below.
  if (type == r::kRegSz && IsCleanString(data)) return line + Quoted(r::DecodeString(data));
  // The dword form needs exactly four bytes; 42 becomes dword:0000002a.
  if (type == r::kRegDword && data.size() == 4) {
    wchar_t buffer[16];
    std::swprintf(buffer, 16, L"dword:%08x", *r::DecodeDword(data));
    return line + buffer;
  }
  if (type == r::kRegBinary) {
    line += L"hex:";
  } else {
    wchar_t buffer[16];
    // Any other type is written as hex(N): with its type number in lower-case hex.
    std::swprintf(buffer, 16, L"hex(%x):", type);
    line += buffer;
  }
  // regedit keeps lines within 80 columns, continuing them with a
  // backslash and two spaces of indentation.
  size_t column = line.size();
  for (size_t i = 0; i < data.size(); ++i) {
    line += kHexLower[data[i] >> 4];
    line += kHexLower[data[i] & 0xF];
    column += 2;
    if (i + 1 < data.size()) {
      line += L',';
      ++column;
      // A break follows only a comma, so the last byte never ends in a backslash. For "@=hex:" (6
      // columns) each byte with its comma adds 3, so the first line breaks after 24 bytes at
      // column 78; continuation lines start at 2 and hold 25.
      if (column > 76) {
        line += L"\\\r\n  ";
        column = 2;
      }
    }
  }
  return line;
}

std::string RegFileBytes(std::wstring_view text) {
  // Starts with the little-endian byte order mark, then writes each UTF-16 unit low byte first.
  std::string out = "\xFF\xFE";
  for (char16_t unit : platform::ToUtf16(text)) {
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>(unit >> 8);
  }
  return out;
}

}  // namespace arvix::reg
