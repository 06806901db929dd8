#pragma once
// Text forms of list elements and map keys, and of floating-point fields.
//
//   text, string type   unchanged
//   signed integer      decimal; read as 64-bit, must fit the width
//   unsigned integer    decimal; read as 64-bit unsigned, must fit the width
//   floating point      FormatFloat; read as 64-bit, a 32-bit element must
//                       stay within the 32-bit range
//   text type           its MarshalText (empty when that fails) and
//                       UnmarshalText
// Anything else has no text form. Pure, any thread.
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "tools/winregistry/kinds.h"

namespace winregistry {

// The shortest decimal text without exponent that reads back to the same
// 64-bit value (Go's 'f' format with precision -1); "NaN", "+Inf", "-Inf".
std::string FormatFloat(double value);
// Go's ParseFloat(text, 64): decimal with optional sign and exponent, and
// "inf", "infinity", "nan" in any case. False on bad syntax or overflow.
bool ParseFloat(std::string_view text, double* value);
// Go's ParseInt(text, 10, 64) and ParseUint(text, 10, 64).
bool ParseInt(std::string_view text, int64_t* value);
bool ParseUint(std::string_view text, uint64_t* value);

template <class T>
inline constexpr bool kHasTextForm =
    StringLike<T> || TextType<T> || Signed<T> || Unsigned<T> || Float<T>;

// The text of `value`; nullopt when T has no text form.
template <class T>
std::optional<std::string> ToText(const T& value) {
  if constexpr (std::is_same_v<T, std::string>) return value;
  else if constexpr (StringLike<T>) return StringType<T>::Text(value);
  else if constexpr (TextType<T>) return MarshalTextOf(value).value_or(std::string());
  else if constexpr (Signed<T> || Unsigned<T>) return std::to_string(value);
  else if constexpr (Float<T>) return FormatFloat(static_cast<double>(value));
  else return std::nullopt;
}

// Reads `text` into `value`; false when it does not convert (or T has no
// text form). `value` is unchanged on failure.
template <class T>
bool FromText(std::string_view text, T* value) {
  if constexpr (std::is_same_v<T, std::string>) {
    *value = std::string(text);
    return true;
  } else if constexpr (StringLike<T>) {
    StringType<T>::Text(*value) = std::string(text);
    return true;
  } else if constexpr (TextType<T>) {
    return !value->UnmarshalText(text);
  } else if constexpr (Signed<T>) {
    int64_t v = 0;
    if (!ParseInt(text, &v) || v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) return false;
    *value = static_cast<T>(v);
    return true;
  } else if constexpr (Unsigned<T>) {
    uint64_t v = 0;
    if (!ParseUint(text, &v) || v > std::numeric_limits<T>::max()) return false;
    *value = static_cast<T>(v);
    return true;
  } else if constexpr (Float<T>) {
    double v = 0;
    if (!ParseFloat(text, &v)) return false;
    if constexpr (sizeof(T) < sizeof(double)) {
      if (std::isfinite(v) && std::fabs(v) > std::numeric_limits<T>::max()) return false;
    }
    *value = static_cast<T>(v);
    return true;
  } else {
    return false;
  }
}

}  // namespace winregistry
