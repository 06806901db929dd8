/*
 * Implements the Go-style formatter. Format scans the format string, parses each verb's flags,
 * width and precision into a Verb, and hands it to the next Arg, whose typed printer calls one of
 * the Print functions here. Each printer appends to the shared output and records where its piece
 * began, so Pad can count that piece in code points and pad it to the width. A printer that
 * rejects its verb returns false before appending, or cuts back what it wrote, so the caller can
 * write the bad-verb form instead.
 */
#include "tools/gofmt/gofmt.h"

#include <charconv>
#include <cmath>

namespace gofmt::detail {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Decodes one UTF-8 sequence at `at`; returns its code point and length, or
// -1 and 1 for an invalid byte.
std::pair<long, std::size_t> DecodeRune(std::string_view text, std::size_t at) {
  // Any malformed byte yields length 1, so every scan built on this always advances.
  const auto lead = static_cast<unsigned char>(text[at]);
  // Example: "é" is C3 A9, so extra is 1, code starts at 0x03 and becomes (0x03 << 6) | 0x29 =
  // 0xE9, with length 2.
  if (lead < 0x80) return {lead, 1};
  std::size_t extra = 0;
  long code = 0;
  long minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1, code = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, code = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, code = lead & 0x07, minimum = 0x10000;
  } else {
    return {-1, 1};
  }
  // The last needed byte, at + extra, must lie inside the text; otherwise the sequence is cut
  // short.
  if (at + extra >= text.size()) return {-1, 1};
  for (std::size_t i = 1; i <= extra; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return {-1, 1};
    code = (code << 6) | (next & 0x3F);
  }
  // Rejects overlong forms (C0 80 decodes to 0, below 0x80), values past U+10FFFF and surrogates.
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {-1, 1};
  return {code, extra + 1};
}

void AppendRune(std::string& out, long code) {
  // Out-of-range values become U+FFFD; PrintInteger passes -1 for negative numbers to get exactly
  // this.
  if (code < 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Escapes one code point inside quotes as Go's strconv.Quote does.
void AppendQuotedRune(std::string& out, long code, char quote) {
  switch (code) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    case '\\': out += "\\\\"; return;
    default: break;
  }
  if (code == quote) {
    out += '\\';
    out += quote;
  } else if (code >= 0x20 && code != 0x7F && !(code >= 0x80 && code < 0xA0)) {
    AppendRune(out, code);
  } else if (code < 0x80) {
    out += "\\x";
    out += kHexDigits[code >> 4];
    out += kHexDigits[code & 0xF];
  } else {
    out += fmt::format("\\u{:04x}", code);
  }
}

void AppendQuoted(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t at = 0; at < text.size();) {
    const auto [code, length] = DecodeRune(text, at);
    // A byte that is not valid UTF-8 is escaped as itself, so a lone FF byte prints as "\xff".
    if (code < 0) {
      const auto byte = static_cast<unsigned char>(text[at]);
      out += "\\x";
      out += kHexDigits[byte >> 4];
      out += kHexDigits[byte & 0xF];
    } else {
      AppendQuotedRune(out, code, '"');
    }
    at += length;
  }
  out += '"';
}

// Cuts `text` to at most `runes` characters.
std::string_view FirstRunes(std::string_view text, int runes) {
  std::size_t at = 0;
  // Counts decoded sequences, so each invalid byte counts as one character.
  for (int i = 0; i < runes && at < text.size(); ++i) at += DecodeRune(text, at).second;
  return text.substr(0, at);
}

// Integers in the verbs that every integer kind shares. `negative` and
// `magnitude` split a signed value so that the smallest one prints too.
bool PrintInteger(std::string& out, bool negative, unsigned long long magnitude, const Verb& verb) {
  const std::size_t start = out.size();
  switch (verb.verb) {
    case 'c':
      // Clamping keeps the cast in range; AppendRune then turns anything past U+10FFFF into
      // U+FFFD.
      AppendRune(out, negative ? -1 : static_cast<long>(std::min(magnitude, 0x7FFFFFFFull)));
      Pad(out, start, verb, false);
      return true;
    case 'q':
      out += '\'';
      AppendQuotedRune(out, negative || magnitude > 0x10FFFF ? 0xFFFD : static_cast<long>(magnitude),
                       '\'');
      out += '\'';
      Pad(out, start, verb, false);
      return true;
    default:
      break;
  }
  int base = 10;
  const char* prefix = "";
  bool upper = false;
  switch (verb.verb) {
    case 'v':
    case 'd': break;
    case 'x': base = 16, prefix = "0x"; break;
    case 'X': base = 16, prefix = "0X", upper = true; break;
    case 'o': base = 8, prefix = "0"; break;
    case 'b': base = 2; break;
    default: return false;
  }
  // The sign comes first, then the "#" prefix, then precision zeros, so "%#x" of -255 gives
  // "-0xff".
  if (negative) {
    out += '-';
  } else if (verb.plus) {
    out += '+';
  } else if (verb.space) {
    out += ' ';
  }
  if (verb.sharp) out += prefix;
  // `magnitude` is unsigned, so the digits never carry a sign; decimal is the default and other
  // bases replace it.
  std::string digits = fmt::format("{}", magnitude);
  if (base == 16) digits = upper ? fmt::format("{:X}", magnitude) : fmt::format("{:x}", magnitude);
  if (base == 8) digits = fmt::format("{:o}", magnitude);
  if (base == 2) digits = fmt::format("{:b}", magnitude);
  // The precision sets a minimum digit count: "%.5d" of 42 gives "00042".
  if (verb.precision > static_cast<int>(digits.size())) {
    out.append(static_cast<std::size_t>(verb.precision) - digits.size(), '0');
  }
  out += digits;
  // Zero padding for the width applies only without a precision, matching Go.
  Pad(out, start, verb, verb.precision < 0);
  return true;
}

// The shortest digits that read back, in scientific or fixed notation.
std::string ShortestChars(double value, std::chars_format format) {
  char digits[64];
  // Without a precision to_chars gives the shortest digits that read back.
  const auto result = std::to_chars(digits, digits + sizeof digits, value, format);
  return std::string(digits, result.ptr);
}

// Go's %v and %g: in exponent form when the exponent is below -4 or at least
// the precision (6 for the shortest form), else in plain decimals; %g with a
// precision drops trailing zeros.
std::string GoFloat(double value, int precision) {
  const std::string exponent_form =
      precision < 0 ? ShortestChars(value, std::chars_format::scientific)
                    : fmt::format("{:.{}e}", value, std::max(precision, 1) - 1);
  const std::size_t e = exponent_form.find('e');
  const int exponent = std::stoi(exponent_form.substr(e + 1));
  const int limit = precision < 0 ? 6 : std::max(precision, 1);
  // Traces: 1e6 gives "1e+06" with exponent 6 >= 6, so exponent form; 123456.0 has exponent 5, so
  // plain "123456"; 0.00001 has exponent -5 < -4, so "1e-05".
  if (exponent < -4 || exponent >= limit) {
    std::string mantissa = exponent_form.substr(0, e);
    // Only a mantissa with a decimal point loses trailing zeros, so "1" is left alone.
    if (mantissa.find('.') != std::string::npos) {
      while (mantissa.back() == '0') mantissa.pop_back();
      if (mantissa.back() == '.') mantissa.pop_back();
    }
    return mantissa + exponent_form.substr(e);
  }
  if (precision < 0) return ShortestChars(value, std::chars_format::fixed);
  return fmt::format("{:.{}g}", value, std::max(precision, 1));
}

}  // namespace

void Pad(std::string& out, std::size_t start, const Verb& verb, bool numeric) {
  if (verb.width < 0) return;
  std::size_t runes = 0;
  // Width is counted in code points, so "é" counts as one character, not two bytes.
  for (std::size_t at = start; at < out.size(); at += DecodeRune(out, at).second) ++runes;
  if (runes >= static_cast<std::size_t>(verb.width)) return;
  const std::size_t fill = static_cast<std::size_t>(verb.width) - runes;
  // The minus flag wins over the zero flag and pads on the right.
  if (verb.minus) {
    out.append(fill, ' ');
  } else if (verb.zero && numeric) {
    std::size_t after_sign = start;
    if (after_sign < out.size() && (out[after_sign] == '-' || out[after_sign] == '+' || out[after_sign] == ' ')) {
      ++after_sign;
    }
    // Zeros go after any sign: "%05d" of -42 builds "-42", three characters, so two zeros make
    // "-0042".
    out.insert(after_sign, fill, '0');
  } else {
    out.insert(start, fill, ' ');
  }
}

bool PrintText(std::string& out, std::string_view text, const Verb& verb) {
  const std::size_t start = out.size();
  switch (verb.verb) {
    case 'v':
    case 's':
    case 'w':
      // The precision cuts by characters, before any quoting.
      out += verb.precision >= 0 ? FirstRunes(text, verb.precision) : text;
      break;
    case 'q':
      AppendQuoted(out, verb.precision >= 0 ? FirstRunes(text, verb.precision) : text);
      break;
    case 'x':
    case 'X':
      // Each byte becomes two hex digits: "AZ" gives "415a".
      for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        out += verb.verb == 'x' ? fmt::format("{:02x}", byte) : fmt::format("{:02X}", byte);
      }
      break;
    default:
      return false;
  }
  Pad(out, start, verb, false);
  return true;
}

bool PrintBool(std::string& out, bool value, const Verb& verb) {
  if (verb.verb != 'v' && verb.verb != 't') return false;
  const std::size_t start = out.size();
  out += value ? "true" : "false";
  Pad(out, start, verb, false);
  return true;
}

bool PrintSigned(std::string& out, long long value, const Verb& verb) {
  const bool negative = value < 0;
  const unsigned long long magnitude =
      negative ? 0ull - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
  return PrintInteger(out, negative, magnitude, verb);
}

bool PrintUnsigned(std::string& out, unsigned long long value, const Verb& verb) {
  return PrintInteger(out, false, value, verb);
}

bool PrintFloat(std::string& out, double value, const Verb& verb) {
  const std::size_t start = out.size();
  if (std::isnan(value) || std::isinf(value)) {
    if (verb.verb != 'v' && verb.verb != 'f' && verb.verb != 'e' && verb.verb != 'g') return false;
    out += std::isnan(value) ? "NaN" : value < 0 ? "-Inf" : "+Inf";
    // NaN and Inf keep only the width and the minus flag, so they are padded with spaces and carry
    // their own sign.
    Pad(out, start, Verb{.verb = verb.verb, .minus = verb.minus, .width = verb.width}, false);
    return true;
  }
  // Negative values already get their '-' from the formatting; "+" or " " is added only when the
  // sign bit is clear, so -0.0 gets neither.
  if (!std::signbit(value)) {
    if (verb.plus) out += '+';
    else if (verb.space) out += ' ';
  }
  switch (verb.verb) {
    case 'v':
    case 'g': out += GoFloat(value, verb.precision); break;
    case 'f': out += fmt::format("{:.{}f}", value, verb.precision < 0 ? 6 : verb.precision); break;
    case 'e': out += fmt::format("{:.{}e}", value, verb.precision < 0 ? 6 : verb.precision); break;
    // Cuts back a sign already written, leaving the output as it was.
    default: out.resize(start); return false;
  }
  Pad(out, start, verb, true);
  return true;
}

std::string Format(std::string_view format, std::span<const Arg> args) {
  std::string out;
  out.reserve(format.size() + 16 * args.size());
  // Index of the next unused argument; verbs take arguments in order.
  std::size_t next = 0;
  for (std::size_t at = 0; at < format.size();) {
    const std::size_t percent = format.find('%', at);
    if (percent == std::string_view::npos) {
      out += format.substr(at);
      break;
    }
    out += format.substr(at, percent - at);
    at = percent + 1;
    Verb verb;
    for (; at < format.size(); ++at) {
      const char c = format[at];
      if (c == '-') verb.minus = true;
      else if (c == '+') verb.plus = true;
      else if (c == '#') verb.sharp = true;
      else if (c == '0') verb.zero = !verb.minus;
      else if (c == ' ') verb.space = true;
      else break;
    }
    // Leaves the number untouched when no digit follows, so width stays -1; reading stops once the
    // value reaches 1000000, which keeps it within int.
    auto read_number = [&](int& number) {
      const std::size_t begin = at;
      int value = 0;
      while (at < format.size() && format[at] >= '0' && format[at] <= '9' && value < 1000000) {
        value = value * 10 + (format[at] - '0');
        ++at;
      }
      if (at > begin) number = value;
    };
    read_number(verb.width);
    if (at < format.size() && format[at] == '.') {
      ++at;
      // "." alone sets precision 0, so "%.f" prints no decimals.
      verb.precision = 0;
      read_number(verb.precision);
    }
    // A format ending inside a verb prints NOVERB and stops, as in "end %".
    if (at >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    verb.verb = format[at++];
    // For %+v the "+" means named record fields, not a sign, so it moves to plus_v.
    if (verb.verb == 'v' && verb.plus) {
      verb.plus = false;
      verb.plus_v = true;
    }
    // "%%" takes no argument, whatever flags or width precede it.
    if (verb.verb == '%') {
      out += '%';
      continue;
    }
    // Each verb past the last argument prints its own MISSING form and takes nothing.
    if (next >= args.size()) {
      out += "%!";
      out += verb.verb;
      out += "(MISSING)";
      continue;
    }
    args[next++].Print(out, verb);
  }
  // Arguments left over are listed as "type=value", comma-separated: "a%!(EXTRA int=2, string=b)".
  if (next < args.size()) {
    out += "%!(EXTRA ";
    for (std::size_t i = next; i < args.size(); ++i) {
      if (i > next) out += ", ";
      args[i].PrintExtra(out);
    }
    out += ')';
  }
  return out;
}

}  // namespace gofmt::detail
