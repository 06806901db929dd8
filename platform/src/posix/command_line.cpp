/*
 * Splits one wide command line into arguments. The first word is the program name: a quotation
 * mark only groups and backslashes stay as written. Each later word is read with escapes. A run of
 * backslashes before a quotation mark is halved, and an odd one left over makes that mark literal.
 * Quotation marks toggle grouping, and a doubled mark inside a group gives one literal mark.
 */
#include "platform/command_line.h"

namespace platform {
namespace {
bool Blank(wchar_t c) { return c == L' ' || c == L'\t'; }
}  // namespace

// An empty line still yields one element, an empty program name. Trailing blanks add no empty
// argument.
std::vector<std::wstring> SplitCommandLine(std::wstring_view line) {
  std::vector<std::wstring> args;
  size_t i = 0;
  const size_t n = line.size();
  // The program name: no escapes, quotation marks only group.
  std::wstring program;
  if (i < n && line[i] == L'"') {
    ++i;
    while (i < n && line[i] != L'"') program += line[i++];
    if (i < n) ++i;
  } else {
    while (i < n && !Blank(line[i])) program += line[i++];
  }
  args.push_back(program);

  while (true) {
    while (i < n && Blank(line[i])) ++i;
    if (i >= n) break;
    std::wstring arg;
    bool quoted = false;
    while (i < n && (quoted || !Blank(line[i]))) {
      if (line[i] == L'\\') {
        size_t slashes = 0;
        while (i < n && line[i] == L'\\') ++slashes, ++i;
        // Example: three backslashes and a quote give one backslash plus a literal quote. Two
        // backslashes give one backslash, and the quote is left for the next pass, where it
        // toggles grouping.
        if (i < n && line[i] == L'"') {
          arg.append(slashes / 2, L'\\');
          if (slashes % 2 == 1) {
            arg += L'"';
            ++i;
          }
        } else {
          // Backslashes not followed by a quotation mark stay literal, so a\b\c comes out
          // unchanged.
          arg.append(slashes, L'\\');
        }
      } else if (line[i] == L'"') {
        if (quoted && i + 1 < n && line[i + 1] == L'"') {
          arg += L'"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg += line[i++];
      }
    }
    args.push_back(arg);
  }
  return args;
}

}  // namespace platform
