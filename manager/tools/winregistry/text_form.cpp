/*
 * Floating-point and integer values are converted to and from their registry text here. Special
 * values are spelled NaN, +Inf and -Inf, and parsing is base 10. A parse succeeds only when the
 * whole text is consumed, so any leading or trailing extra character makes it fail.
 */
#include "tools/winregistry/text_form.h"

#include <cctype>
#include <charconv>
#include <cstdlib>

namespace winregistry {
namespace {

// Only a is lowered, so b must be passed in lower case; texts of different sizes are never equal.
bool EqualsFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  }
  return true;
}

}  // namespace

std::string FormatFloat(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // The value is written in fixed notation of its shortest round-trip form. The longest such text,
  // a negative subnormal of about 330 characters, fits in 400.
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, result.ptr);
}

bool ParseFloat(std::string_view text, double* value) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  // The infinity words match in any case and take an optional sign, so "-INF" gives negative
  // infinity.
  if (EqualsFolded(body, "inf") || EqualsFolded(body, "infinity")) {
    *value = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return true;
  }
  if (EqualsFolded(body, "nan")) {
    if (body.size() != text.size()) return false;  // Go takes no sign on NaN
    *value = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  // from_chars would take these words, and a second sign, itself.
  if (body.empty() || !(std::isdigit(static_cast<unsigned char>(body.front())) || body.front() == '.')) return false;
  double parsed = 0;
  const auto result = std::from_chars(body.data(), body.data() + body.size(), parsed, std::chars_format::general);
  if (result.ptr != body.data() + body.size()) return false;
  // from_chars reports both overflow and underflow as out of range, and strtod tells them apart.
  // For example, "1e400" becomes infinity and fails, while "1e-400" becomes 0 and is accepted.
  if (result.ec == std::errc::result_out_of_range) {
    // Overflow is an error; underflow to zero or a subnormal number is not.
    const std::string copy(body);
    parsed = std::strtod(copy.c_str(), nullptr);
    if (std::isinf(parsed)) return false;
  } else if (result.ec != std::errc()) {
    return false;
  }
  *value = negative ? -parsed : parsed;
  return true;
}

bool ParseInt(std::string_view text, int64_t* value) {
  std::string_view body = text;
  const bool plus = !body.empty() && body.front() == '+';
  if (plus) body.remove_prefix(1);
  // from_chars takes a minus sign but no plus, so one leading plus is stripped here and "+-5" is
  // refused.
  if (body.empty() || (plus && body.front() == '-')) return false;
  int64_t parsed = 0;
  const auto result = std::from_chars(body.data(), body.data() + body.size(), parsed, 10);
  if (result.ec != std::errc() || result.ptr != body.data() + body.size()) return false;
  *value = parsed;
  return true;
}

bool ParseUint(std::string_view text, uint64_t* value) {
  // A leading digit is required, so any sign, even in "+7", makes the parse fail.
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text.front()))) return false;
  uint64_t parsed = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), parsed, 10);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return false;
  *value = parsed;
  return true;
}

}  // namespace winregistry
