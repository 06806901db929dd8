#pragma once
// Registry value types and the byte forms Windows stores them in.
//
// Pure functions (no storage, no global state besides reading the
// environment for %NAME% expansion), safe on any thread, never throwing on
// malformed bytes: readers of the registry get whatever another program
// wrote, so every decoder accepts any byte sequence.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error_codes.h"

namespace platform::registry {

// Registry callers name these codes through this namespace too.
using platform::kErrorDatatypeMismatch;
using platform::kErrorUnsupportedType;

// Value types, with Windows' numbers.
enum ValueType : uint32_t {
  kRegNone = 0,
  kRegSz = 1,
  kRegExpandSz = 2,
  kRegBinary = 3,
  kRegDword = 4,
  kRegDwordBigEndian = 5,
  kRegLink = 6,
  kRegMultiSz = 7,
  kRegQword = 11,
};

// Type restriction and options of RegGetValue (RRF_*).
inline constexpr uint32_t kRrfRtRegNone = 0x00000001;
inline constexpr uint32_t kRrfRtRegSz = 0x00000002;
inline constexpr uint32_t kRrfRtRegExpandSz = 0x00000004;
inline constexpr uint32_t kRrfRtRegBinary = 0x00000008;
inline constexpr uint32_t kRrfRtRegDword = 0x00000010;
inline constexpr uint32_t kRrfRtRegMultiSz = 0x00000020;
inline constexpr uint32_t kRrfRtRegQword = 0x00000040;
inline constexpr uint32_t kRrfRtDword = kRrfRtRegBinary | kRrfRtRegDword;
inline constexpr uint32_t kRrfRtQword = kRrfRtRegBinary | kRrfRtRegQword;
inline constexpr uint32_t kRrfRtAny = 0x0000FFFF;
inline constexpr uint32_t kRrfNoExpand = 0x10000000;
inline constexpr uint32_t kRrfZeroOnFailure = 0x20000000;


// Encoders: the bytes Windows stores.
std::vector<uint8_t> EncodeString(std::wstring_view text);  // UTF-16LE + NUL
std::vector<uint8_t> EncodeMultiString(std::span<const std::wstring> strings);
std::vector<uint8_t> EncodeDword(uint32_t value);
std::vector<uint8_t> EncodeQword(uint64_t value);

// Decoders, as the readers see stored bytes:
// DecodeString: UTF-16LE up to the first NUL or the end; a final odd byte is
// ignored; unpaired surrogates become U+FFFD.
std::wstring DecodeString(std::span<const uint8_t> bytes);
// DecodeMultiString: the strings up to the first empty one or the end (a
// last string without terminator counts).
std::vector<std::wstring> DecodeMultiString(std::span<const uint8_t> bytes);
// Exactly 4 / 8 little-endian bytes, otherwise nullopt.
std::optional<uint32_t> DecodeDword(std::span<const uint8_t> bytes);
std::optional<uint64_t> DecodeQword(std::span<const uint8_t> bytes);

// ExpandEnvironmentStrings: %NAME% replaced by the environment variable's
// value (names compare as the environment spells them); unknown names and
// a lone % stay as written.
std::wstring ExpandEnvironmentText(std::wstring_view text);

// What RegGetValue hands a reader, from the stored type and bytes:
// checks `flags` (87 when no type bit is given, or REG_EXPAND_SZ is asked
// for without kRrfNoExpand), the type restriction (1630), the size of
// REG_DWORD / REG_QWORD (1629); expands REG_EXPAND_SZ read through a REG_SZ
// restriction (reporting REG_SZ); terminates text that lacks its NUL
// (REG_MULTI_SZ gets its final double NUL). On success `type` and `out`
// receive the result; either may be null.
uint32_t ShapeValue(uint32_t flags, uint32_t stored_type, std::span<const uint8_t> stored,
                    uint32_t* type, std::vector<uint8_t>* out);

// "REG_SZ", "REG_DWORD" ... ; an unknown type gives "REG_UNKNOWN".
std::wstring_view TypeName(uint32_t type);
// The reverse, case-insensitive; false for an unknown name.
bool ParseTypeName(std::wstring_view name, uint32_t* type);

}  // namespace platform::registry
