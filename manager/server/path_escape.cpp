/*
 * Percent-decodes and percent-encodes URL paths byte by byte: UnescapePath turns each "%XX" into
 * its byte and rejects a cut-off or non-hex escape, while EscapePath keeps the bytes StaysLiteral
 * allows and writes every other byte as "%" plus two uppercase hex digits.
 */
#include "server/path_escape.h"

#include <cstring>

namespace server {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool StaysLiteral(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // The zero check is needed because strchr would match the string's own terminator, which would
  // let a NUL byte stay literal.
  return c != 0 && std::strchr("-._~/$&+,:;=@!'()*", c) != nullptr;
}

}  // namespace

std::optional<std::string> UnescapePath(std::string_view escaped) {
  std::string out;
  out.reserve(escaped.size());
  for (size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] != '%') {
      out.push_back(escaped[i]);
      continue;
    }
    // Two characters must follow the "%": for "a%4" (size 3, i 1), 1 + 2 >= 3 rejects it.
    if (i + 2 >= escaped.size()) return std::nullopt;
    const int high = HexValue(escaped[i + 1]), low = HexValue(escaped[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

std::string EscapePath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    if (StaysLiteral(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace server
