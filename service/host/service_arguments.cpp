/*
 * Joins the manager's arguments and the stored parameters into one line and splits such a line
 * back into words at spaces.
 */
#include "host/service_arguments.h"

namespace norvex {
namespace {
constexpr const wchar_t* kWhitespace = L" \n\r\t";
}  // namespace

std::wstring BuildServiceArgumentLine(const std::vector<std::wstring>& arguments, const std::wstring& parameters) {
  std::wstring line;
  for (const std::wstring& argument : arguments) line += argument + L" ";
  line += parameters;
  if (line.empty() || line.back() != L' ') line += L' ';
  return line;
}

std::vector<std::wstring> SplitServiceArgumentLine(const std::wstring& line) {
  std::vector<std::wstring> arguments;
  const size_t first = line.find_first_not_of(kWhitespace);
  if (first == std::wstring::npos) return arguments;
  const size_t last = line.find_last_not_of(kWhitespace);
  // After trimming, a space is appended so that every word, the last one too, ends at a space that
  // find locates.
  std::wstring rest = line.substr(first, last - first + 1) + L" ";
  while (!rest.empty()) {
    const size_t space = rest.find(L' ');
    arguments.push_back(rest.substr(0, space));
    // All whitespace after the space is skipped, so "a  b" yields a and b with no empty word.
    const size_t next = rest.find_first_not_of(kWhitespace, space);
    rest = next == std::wstring::npos ? std::wstring() : rest.substr(next);
  }
  return arguments;
}

}  // namespace norvex
