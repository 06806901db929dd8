/*
 * Converts between typed values and the little-endian byte layouts the registry stores, and shapes
 * raw stored bytes into what a typed read returns. Text travels as UTF-16 code units of two bytes
 * each, low byte first, and numbers as fixed-width little-endian words. ShapeValue is the central
 * path. It validates the flag word, decides whether the stored type is admitted, checks number
 * widths, then expands, terminates or copies the bytes, writing its outputs only at the very end.
 * TypeName and ParseTypeName map type constants to names and back through one shared table.
 */
#include "platform/registry_value.h"

#include <array>
#include <cstdlib>
#include <utility>

#include "platform/text.h"

namespace platform::registry {
namespace {

constexpr uint32_t kErrorInvalidParameter = 87;

// Low byte first, matching the order Units and TerminatedText read back.
void AppendUnit(std::vector<uint8_t>& out, char16_t unit) {
  out.push_back(static_cast<uint8_t>(unit & 0xFF));
  out.push_back(static_cast<uint8_t>(unit >> 8));
}

void AppendText(std::vector<uint8_t>& out, std::wstring_view text) {
  // ToUtf16 may produce two units for one character, a surrogate pair, so the byte count can
  // exceed twice the character count.
  for (char16_t unit : ToUtf16(text)) AppendUnit(out, unit);
}

// The UTF-16 code units in `bytes`, a final odd byte dropped.
std::u16string Units(std::span<const uint8_t> bytes) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  // The i + 1 bound stops before a lone last byte: 5 bytes give 2 units.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    units.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
  }
  return units;
}

bool IsTextType(uint32_t type) {
  return type == kRegSz || type == kRegExpandSz || type == kRegMultiSz;
}

// The restriction bit that admits a stored type, 0 for types no RRF_RT_*
// bit names.
uint32_t RestrictionBit(uint32_t type) {
  switch (type) {
    case kRegNone: return kRrfRtRegNone;
    case kRegSz: return kRrfRtRegSz;
    case kRegExpandSz: return kRrfRtRegExpandSz;
    case kRegBinary: return kRrfRtRegBinary;
    case kRegDword: return kRrfRtRegDword;
    case kRegMultiSz: return kRrfRtRegMultiSz;
    case kRegQword: return kRrfRtRegQword;
    // REG_DWORD_BIG_ENDIAN, REG_LINK and unlisted types map to 0, so only a kRrfRtAny restriction
    // admits them.
    default: return 0;
  }
}

// Text as RegGetValue returns it: the stored units up to an even length,
// followed by the terminator(s) the type needs when they are missing.
std::vector<uint8_t> TerminatedText(uint32_t type, std::span<const uint8_t> stored) {
  // Masking the size with ~1 drops an odd last byte before any unit is inspected.
  std::vector<uint8_t> out(stored.begin(), stored.begin() + (stored.size() & ~size_t{1}));
  const size_t units = out.size() / 2;
  auto unit_at = [&](size_t i) { return static_cast<char16_t>(out[2 * i] | (out[2 * i + 1] << 8)); };
  // Worked cases: units "a\0" gain one NUL, "a" gains two, none gains one, and "a\0\0" is left as
  // is.
  if (type == kRegMultiSz) {
    // The list ends with an empty string: two NULs in a row, or a single
    // NUL for an empty list.
    if (units == 0) {
      AppendUnit(out, 0);
    } else if (unit_at(units - 1) != 0) {
      AppendUnit(out, 0);
      AppendUnit(out, 0);
    } else if (units >= 2 && unit_at(units - 2) != 0) {
      AppendUnit(out, 0);
    }
  } else if (units == 0 || unit_at(units - 1) != 0) {
    AppendUnit(out, 0);
  }
  return out;
}

}  // namespace

std::vector<uint8_t> EncodeString(std::wstring_view text) {
  std::vector<uint8_t> out;
  // Two bytes per character plus the terminator. Surrogate pairs can still grow the buffer past
  // this.
  out.reserve(2 * text.size() + 2);
  AppendText(out, text);
  AppendUnit(out, 0);
  return out;
}

// Each string is followed by its NUL, then the list's final NUL. An empty list gives the two bytes
// 0, 0. Empty or NUL-holding entries are not checked here.
std::vector<uint8_t> EncodeMultiString(std::span<const std::wstring> strings) {
  std::vector<uint8_t> out;
  for (const std::wstring& s : strings) {
    AppendText(out, s);
    AppendUnit(out, 0);
  }
  AppendUnit(out, 0);
  return out;
}

std::vector<uint8_t> EncodeDword(uint32_t value) {
  std::vector<uint8_t> out(4);
  // Least significant byte first: 0x11223344 becomes 44 33 22 11.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
  return out;
}

std::vector<uint8_t> EncodeQword(uint64_t value) {
  std::vector<uint8_t> out(8);
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
  return out;
}

std::wstring DecodeString(std::span<const uint8_t> bytes) {
  std::u16string units = Units(bytes);
  // Anything after the first NUL is ignored, so "ab\0cd" decodes to "ab".
  if (const size_t nul = units.find(u'\0'); nul != std::u16string::npos) units.resize(nul);
  return FromUtf16(units);
}

std::vector<std::wstring> DecodeMultiString(std::span<const uint8_t> bytes) {
  const std::u16string units = Units(bytes);
  std::vector<std::wstring> strings;
  size_t start = 0;
  // Trace "a\0bc": "a" ends at the NUL, then "bc" has no NUL and runs to the end of the units,
  // after which start passes the size.
  while (start < units.size()) {
    size_t end = units.find(u'\0', start);
    if (end == std::u16string::npos) end = units.size();
    if (end == start) break;  // the empty string ends the list
    strings.push_back(FromUtf16(std::u16string_view(units).substr(start, end - start)));
    start = end + 1;
  }
  return strings;
}

std::optional<uint32_t> DecodeDword(std::span<const uint8_t> bytes) {
  // Only the exact width decodes. Reading from the last byte down places byte 0 lowest, so 01 00
  // 00 80 gives 0x80000001.
  if (bytes.size() != 4) return std::nullopt;
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | bytes[i];
  return v;
}

std::optional<uint64_t> DecodeQword(std::span<const uint8_t> bytes) {
  if (bytes.size() != 8) return std::nullopt;
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | bytes[i];
  return v;
}

// A single left-to-right pass; substituted values are not rescanned for further references. Names
// are looked up in the process environment as UTF-8.
std::wstring ExpandEnvironmentText(std::wstring_view text) {
  std::wstring out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const size_t open = text.find(L'%', i);
    if (open == std::wstring_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, open - i));
    const size_t close = text.find(L'%', open + 1);
    // An unmatched % copies the rest verbatim, so "100%" is unchanged.
    if (close == std::wstring_view::npos) {
      out.append(text.substr(open));
      break;
    }
    const std::wstring_view name = text.substr(open + 1, close - open - 1);
    // An empty name, as in "%%", is never looked up and takes the unknown-name path, keeping both
    // percent signs.
    const char* value = name.empty() ? nullptr : std::getenv(ToUtf8(name).c_str());
    if (value != nullptr) {
      out.append(FromUtf8(value));
      i = close + 1;
    } else {
      // Windows keeps an unknown %NAME% as written; the closing % may open
      // the next reference, as in "%unknown%PATH%".
      out.append(text.substr(open, close - open));
      // Trace "%U%D%" with U unset: "%U" is copied, and i stops on the second %, which then opens
      // "%D%".
      i = close;
    }
  }
  return out;
}

uint32_t ShapeValue(uint32_t flags, uint32_t stored_type, std::span<const uint8_t> stored,
                    uint32_t* type, std::vector<uint8_t>* out) {
  const uint32_t restriction = flags & kRrfRtAny;
  // A flag word without any type bit is refused before anything else is examined.
  if (restriction == 0) return kErrorInvalidParameter;
  // Only type bits, kRrfNoExpand and kRrfZeroOnFailure may be set. This function does not act on
  // kRrfZeroOnFailure itself.
  if ((flags & ~(kRrfRtAny | kRrfNoExpand | kRrfZeroOnFailure)) != 0) return kErrorInvalidParameter;
  const bool expand = (flags & kRrfNoExpand) == 0;
  // Windows refuses to hand out REG_EXPAND_SZ unexpanded unless told so.
  if (expand && (restriction & kRrfRtRegExpandSz) != 0 && restriction != kRrfRtAny) {
    return kErrorInvalidParameter;
  }

  uint32_t result_type = stored_type;
  // Example: a kRrfRtRegSz restriction over a stored REG_DWORD shares no bit, so the read returns
  // kErrorUnsupportedType.
  bool admitted = (restriction == kRrfRtAny) || (restriction & RestrictionBit(stored_type)) != 0;
  if (stored_type == kRegExpandSz && expand) {
    // Expansion turns the value into REG_SZ; a REG_SZ restriction admits it.
    admitted = admitted || (restriction & kRrfRtRegSz) != 0;
    result_type = kRegSz;
  }
  if (!admitted) return kErrorUnsupportedType;
  // Under kRrfRtAny no width is enforced.
  if (restriction != kRrfRtAny) {
    // A number read through a number restriction must have the number's
    // width; REG_BINARY admitted by RRF_RT_DWORD / RRF_RT_QWORD as well.
    const bool dword = (restriction & kRrfRtRegDword) != 0;
    const bool qword = (restriction & kRrfRtRegQword) != 0;
    size_t width = 0;
    if (stored_type == kRegDword) width = 4;
    if (stored_type == kRegQword) width = 8;
    // Binary gets a width only when exactly one number bit is set. With both set, binary of any
    // length passes.
    if (stored_type == kRegBinary && dword != qword) width = dword ? 4 : 8;
    if (width != 0 && stored.size() != width) return kErrorDatatypeMismatch;
  }

  std::vector<uint8_t> bytes;
  // The expansion branch is tested before IsTextType, so an expanded REG_EXPAND_SZ is re-encoded
  // with a fresh terminator. With kRrfNoExpand the stored units are kept and only terminated.
  if (stored_type == kRegExpandSz && expand) {
    bytes = EncodeString(ExpandEnvironmentText(DecodeString(stored)));
  } else if (IsTextType(stored_type)) {
    bytes = TerminatedText(stored_type, stored);
  } else {
    bytes.assign(stored.begin(), stored.end());
  }
  // The outputs are first written here, after every check, so a failing call leaves them
  // untouched.
  if (type != nullptr) *type = result_type;
  if (out != nullptr) *out = std::move(bytes);
  return 0;
}

namespace {
// One table serves both directions. REG_DWORD_BIG_ENDIAN and REG_LINK can be named and parsed even
// though only kRrfRtAny admits them when read.
constexpr std::array<std::pair<uint32_t, std::wstring_view>, 9> kTypeNames{{
    {kRegNone, L"REG_NONE"},
    {kRegSz, L"REG_SZ"},
    {kRegExpandSz, L"REG_EXPAND_SZ"},
    {kRegBinary, L"REG_BINARY"},
    {kRegDword, L"REG_DWORD"},
    {kRegDwordBigEndian, L"REG_DWORD_BIG_ENDIAN"},
    {kRegLink, L"REG_LINK"},
    {kRegMultiSz, L"REG_MULTI_SZ"},
    {kRegQword, L"REG_QWORD"},
}};
}  // namespace

std::wstring_view TypeName(uint32_t type) {
  for (const auto& [value, name] : kTypeNames) {
    if (value == type) return name;
  }
  // "REG_UNKNOWN" is not in the table, so ParseTypeName rejects it.
  return L"REG_UNKNOWN";
}

bool ParseTypeName(std::wstring_view name, uint32_t* type) {
  // Both sides are case-folded, so "reg_dword" parses as REG_DWORD.
  const std::wstring folded = FoldCase(name);
  for (const auto& [value, type_name] : kTypeNames) {
    if (FoldCase(type_name) == folded) {
      if (type != nullptr) *type = value;
      return true;
    }
  }
  return false;
}

}  // namespace platform::registry
