#pragma once
// Base64 with the standard alphabet of RFC 4648 ("A"-"Z", "a"-"z", "0"-"9",
// "+", "/") and "=" padding, in the two reading styles the programs need.
// Pure functions, thread-safe.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace arvix::base64 {

// Encodes with "=" padding to a multiple of 4 characters.
std::string Encode(std::span<const uint8_t> data);

// Strict reading: the text is whole groups of 4 characters of the alphabet,
// the last group may end in "=" or "==", and nothing follows the padding.
// Returns false on any other input and sets `error_offset` to the index of
// the first offending character (the text's length when it ends early).
bool DecodeStrict(std::string_view text, std::vector<uint8_t>* out, size_t* error_offset);

// Lenient reading: decodes up to the first character outside the alphabet
// ("=", white space or anything else) and ignores the rest. Every character
// adds 6 bits and every complete 8 bits give a byte, so a final group of 2 or
// 3 characters gives 1 or 2 bytes and a single leftover character none.
std::vector<uint8_t> DecodeLenient(std::string_view text);

}  // namespace arvix::base64
