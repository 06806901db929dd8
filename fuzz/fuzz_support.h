#pragma once
// Helpers shared by the fuzz targets.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace arvix::fuzz {

// A broken promise ends the run with a crash, which libFuzzer keeps as an
// artifact; assert() would vanish in release builds.
inline void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// The input as words, split at NUL and line feed: an argument vector or a
// list of texts. An empty input is no words; "a\n" is "a" and "".
inline std::vector<std::string> SplitWords(const uint8_t* data, size_t size) {
  std::vector<std::string> words;
  if (size == 0) return words;
  std::string word;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0 || data[i] == '\n') {
      words.push_back(std::move(word));
      word.clear();
    } else {
      word += static_cast<char>(data[i]);
    }
  }
  words.push_back(std::move(word));
  return words;
}

}  // namespace arvix::fuzz
