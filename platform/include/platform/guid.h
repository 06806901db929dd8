#pragma once
// Globally unique identifiers in the Windows layout, with the text forms
// Windows uses for them ("{6994AD04-93EF-11D0-A3CC-00A0C9223196}").
//
// Pure value type and pure functions: safe on any thread, never throwing.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct Guid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  std::array<uint8_t, 8> data4{};

  friend bool operator==(const Guid&, const Guid&) = default;
};

enum class GuidCase { kUpper, kLower };

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" with braces.
std::wstring GuidToString(const Guid& guid, GuidCase letter_case = GuidCase::kUpper);

// Accepts the braced form in either letter case (and the bare 36-character
// form); anything else gives nullopt.
std::optional<Guid> ParseGuid(std::wstring_view text);

// A new random identifier (version 4) from the system's random source.
Guid NewRandomGuid();

}  // namespace platform
