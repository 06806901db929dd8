/*
 * Converts bytes to and from base64 text using the '+' and '/' alphabet. Encode pads its output to
 * whole four-character groups. DecodeStrict accepts only such padded text and reports the offset
 * of the first bad character. DecodeLenient decodes the longest prefix of alphabet characters and
 * ignores padding. Both decoders use one lookup table built at compile time from the alphabet.
 */
#include "common/base64.h"

#include <array>

namespace arvix::base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int8_t kNotInAlphabet = -1;

// Every byte outside the 64 alphabet characters, '=' included, maps to -1, so the decoders test a
// single value.
constexpr std::array<int8_t, 256> MakeDecodeTable() {
  std::array<int8_t, 256> table{};
  for (auto& v : table) v = kNotInAlphabet;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return table;
}
constexpr std::array<int8_t, 256> kDecode = MakeDecodeTable();

// Casting to unsigned char keeps a negative char inside the table's 0..255 range.
int ValueOf(char c) { return kDecode[static_cast<unsigned char>(c)]; }

}  // namespace

std::string Encode(std::span<const uint8_t> data) {
  std::string text;
  // Four characters per started group of three bytes: for example, 4 bytes give (4+2)/3*4 = 8.
  text.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    text += kAlphabet[(v >> 18) & 63];
    text += kAlphabet[(v >> 12) & 63];
    text += kAlphabet[(v >> 6) & 63];
    text += kAlphabet[v & 63];
  }
  const size_t rest = data.size() - i;
  // One leftover byte yields two characters and "=="; two leftover bytes yield three characters
  // and "=".
  if (rest > 0) {
    const uint32_t v = (uint32_t{data[i]} << 16) | (rest == 2 ? uint32_t{data[i + 1]} << 8 : 0);
    text += kAlphabet[(v >> 18) & 63];
    text += kAlphabet[(v >> 12) & 63];
    text += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    text += '=';
  }
  return text;
}

// Empty text succeeds with an empty result; error_offset is written only on failure.
bool DecodeStrict(std::string_view text, std::vector<uint8_t>* out, size_t* error_offset) {
  out->clear();
  out->reserve(text.size() / 4 * 3);
  for (size_t group = 0; group < text.size(); group += 4) {
    if (group + 4 > text.size()) {
      // A short last group: point at the first character that cannot be
      // there at all, or at the end where the rest of the group is missing.
      for (size_t j = group; j < text.size(); ++j) {
        if (ValueOf(text[j]) == kNotInAlphabet && text[j] != '=') {
          *error_offset = j;
          return false;
        }
      }
      *error_offset = text.size();
      return false;
    }
    const bool last = group + 4 == text.size();
    uint32_t v = 0;
    int chars = 0;
    for (size_t j = 0; j < 4; ++j) {
      const char c = text[group + j];
      const int value = ValueOf(c);
      if (value != kNotInAlphabet) {
        v = (v << 6) | static_cast<uint32_t>(value);
        ++chars;
        continue;
      }
      // "=" may only pad the last group after at least two characters, and
      // "xx=" must be followed by a second "=".
      if (c != '=' || !last || j < 2 || (j == 2 && text[group + 3] != '=')) {
        *error_offset = group + (c == '=' && last && j == 2 ? 3 : j);
        return false;
      }
      break;
    }
    // Left-aligns a padded group to 24 bits: "xx==" has 2 characters, 12 bits shifted by 12, and
    // keeps only the top byte.
    v <<= 6 * (4 - chars);
    out->push_back(static_cast<uint8_t>(v >> 16));
    if (chars >= 3) out->push_back(static_cast<uint8_t>(v >> 8));
    if (chars == 4) out->push_back(static_cast<uint8_t>(v));
  }
  return true;
}

std::vector<uint8_t> DecodeLenient(std::string_view text) {
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3 + 2);
  uint32_t bits = 0;
  int bit_count = 0;
  for (char c : text) {
    const int value = ValueOf(c);
    // Stops at the first '=' or other foreign character and ignores everything after it.
    if (value == kNotInAlphabet) break;
    bits = (bits << 6) | static_cast<uint32_t>(value);
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      out.push_back(static_cast<uint8_t>(bits >> bit_count));
      // Keeps only the bits not yet emitted, so bits stays under 14 bits; a tail shorter than a
      // byte, such as the 4 bits left from two characters, is dropped.
      bits &= (1u << bit_count) - 1;
    }
  }
  return out;
}

}  // namespace arvix::base64
