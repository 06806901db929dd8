/*
 * Runs the scanner over the service's own option tables and compares the letters, values and
 * diagnostics produced for a table of command lines, then checks the POSIXLY_CORRECT stop, the
 * unknown-letter report and a fresh start for each scanner.
 */
#include "host/option_scanner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "host/command_line_options.h"

namespace norvex {
namespace {

// What one scan produced, in order; unknown_letters gets one entry per returned letter.
struct Scan {
  std::vector<std::wstring> returned;  // option letters, values as "r=VALUE"
  std::vector<std::wstring> diagnostics;
  std::vector<wchar_t> unknown_letters;
};

Scan RunScan(std::vector<std::wstring> words) {
  // A program name goes first because the scanner starts at the second word.
  words.insert(words.begin(), L"arvix-service");
  Scan scan;
  OptionScanner scanner(words, kShortOptions, kLongOptions,
                        [&](const std::wstring& m) { scan.diagnostics.push_back(m); });
  while (auto c = scanner.Next()) {
    std::wstring entry(1, *c);
    // Only r takes a value, so only its entries carry one.
    if (*c == L'r') entry += L"=" + scanner.Value();
    scan.returned.push_back(entry);
    scan.unknown_letters.push_back(scanner.UnknownLetter());
  }
  return scan;
}

struct Case {
  const char* what;
  std::vector<std::wstring> words;
  std::vector<std::wstring> returned;
  std::vector<std::wstring> diagnostics;
};

// Each case gives the words after the program name, the entries expected back and the diagnostics;
// SCOPED_TRACE names the case that fails.
TEST(OptionScanner, TableOfCommandLines) {
  const std::vector<Case> cases = {
      {"bundled letters", {L"-vvv", L"-e"}, {L"v", L"v", L"v", L"e"}, {}},
      {"bundle ending in r takes the next word", {L"-vr", L"ROOT#MEDIA#0000"}, {L"v", L"r=ROOT#MEDIA#0000"}, {}},
      {"r value in the same word", {L"-rROOT#MEDIA#0001"}, {L"r=ROOT#MEDIA#0001"}, {}},
      {"r value may look like an option", {L"-r", L"-v"}, {L"r=-v"}, {}},
      {"r without value", {L"-v", L"-r"}, {L"v", L"?"}, {L"option requires an argument -- r"}},
      {"long option exact", {L"--verbose", L"--event-log"}, {L"v", L"e"}, {}},
      {"long option unique prefix", {L"--vers", L"--verb"}, {L"V", L"v"}, {}},
      {"ambiguous prefix ver", {L"--ver"}, {L"?"}, {L"ambiguous option -- ver"}},
      {"ambiguous prefix with value keeps only the name", {L"--ver=1"}, {L"?"}, {L"ambiguous option -- ver"}},
      {"long value after equals", {L"--remove-device=all"}, {L"r=all"}, {}},
      {"long value as next word", {L"--remove-device", L"all"}, {L"r=all"}, {}},
      {"long value empty after equals", {L"--remove-device="}, {L"r="}, {}},
      {"long option without value at the end", {L"--remove-device"}, {L"?"}, {L"option requires an argument -- remove-device"}},
      {"prefix with missing value names what was typed", {L"--remove"}, {L"?"}, {L"option requires an argument -- remove"}},
      {"flag given a value", {L"--help=yes"}, {L"?"}, {L"option doesn't take an argument -- help"}},
      {"unknown long option", {L"--frobnicate=3"}, {L"?"}, {L"unknown option -- frobnicate=3"}},
      {"unknown letter in a bundle", {L"-vxe"}, {L"v", L"?", L"e"}, {L"unknown option -- x"}},
      {"colon is never an option", {L"-:"}, {L"?"}, {L"unknown option -- :"}},
      {"double hyphen ends the options", {L"-v", L"--", L"-e"}, {L"v"}, {}},
      {"non-options are skipped", {L"word", L"-v", L"-", L"other", L"-e"}, {L"v", L"e"}, {}},
      {"service option is hidden but known", {L"--service", L"-G"}, {L"G", L"G"}, {}},
      {"service operations", {L"-IUSRKP"}, {L"I", L"U", L"S", L"R", L"K", L"P"}, {}},
  };
  ::unsetenv("POSIXLY_CORRECT");
  // POSIXLY_CORRECT is cleared before the loop so non-option words are skipped, as several cases
  // expect.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Scan scan = RunScan(c.words);
    EXPECT_EQ(scan.returned, c.returned);
    EXPECT_EQ(scan.diagnostics, c.diagnostics);
  }
}

// With POSIXLY_CORRECT set before the scanner is built, "word" ends the scan and -e is never seen.
TEST(OptionScanner, PosixlyCorrectStopsAtTheFirstNonOption) {
  ::setenv("POSIXLY_CORRECT", "1", 1);
  const Scan scan = RunScan({L"-v", L"word", L"-e"});
  ::unsetenv("POSIXLY_CORRECT");
  EXPECT_EQ(scan.returned, (std::vector<std::wstring>{L"v"}));
}

// Both scans return '?', but only the unknown letter sets UnknownLetter; a missing value for a
// known letter leaves it 0.
TEST(OptionScanner, UnknownLetterIsReportedOnlyForUnknownShortOptions) {
  const Scan unknown = RunScan({L"-x"});
  ASSERT_EQ(unknown.unknown_letters.size(), 1u);
  EXPECT_EQ(unknown.unknown_letters[0], L'x');
  const Scan missing = RunScan({L"-r"});
  ASSERT_EQ(missing.unknown_letters.size(), 1u);
  EXPECT_EQ(missing.unknown_letters[0], 0);
}

// Two scanners in a row each begin at the first argument, so the second one counts both -v words.
TEST(OptionScanner, EachScannerStartsFromTheFirstArgument) {
  // The service parses two vectors in one process; no state may leak.
  EXPECT_EQ(RunScan({L"-v"}).returned.size(), 1u);
  EXPECT_EQ(RunScan({L"-v", L"-v"}).returned.size(), 2u);
}

}  // namespace
}  // namespace norvex
