/*
 * Tests the leveled log against a captured main logger: which severities a given ceiling lets
 * through, that dropped messages never format their arguments, the severities Verbose and Verbose5
 * use, Fatal's exit status in a death test, and the shape of a console line with its severity
 * names.
 */
#include "tools/plog/plog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

#include "common/logging/captured_log.h"
#include "platform/text.h"
#include "tools/plog/console_appender.h"

namespace plog {
namespace {

// An argument whose printing is visible: it counts how often it was
// formatted.
struct Counted {
  // Points at the test's counter; each String call increments it, so a count above zero shows the
  // argument was printed.
  int* formatted;
  std::string String() const {
    ++*formatted;
    return "counted";
  }
};

TEST(PlogTest, TheCeilingDecidesWhichSeveritiesAreWritten) {
  for (const int ceiling : {4, 9}) {
    arvix::logging::CapturedLog capture(ceiling);
    // Severity 10 is included to show that values beyond the named range are dropped too; with
    // ceiling 4 only 1 to 4 arrive, with ceiling 9 only 1 to 9.
    for (int severity = 1; severity <= 10; ++severity) Level(severity, "s%d", severity);
    std::vector<int> written;
    for (const auto& [severity, text] : capture.Lines()) {
      EXPECT_EQ(text, L"s" + std::to_wstring(severity));
      written.push_back(severity);
    }
    std::vector<int> expected;
    for (int severity = 1; severity <= ceiling; ++severity) expected.push_back(severity);
    EXPECT_EQ(written, expected) << "ceiling " << ceiling;
  }
}

TEST(PlogTest, AMessageAboveTheCeilingIsDroppedBeforeItsArgumentsAreFormatted) {
  arvix::logging::CapturedLog capture(4);
  int formatted = 0;
  // Verbose writes at 5 and Verbose5 at 9, both above ceiling 4, so Level returns at Admits before
  // Sprintf ever touches Counted.
  Verbose("dropped %v", Counted{&formatted});
  Verbose5("dropped %v", Counted{&formatted});
  EXPECT_EQ(formatted, 0);
  Level(info, "written %v", Counted{&formatted});
  EXPECT_EQ(formatted, 1);
  ASSERT_EQ(capture.Lines().size(), 1u);
  EXPECT_EQ(capture.Lines()[0].second, L"written counted");
}

TEST(PlogTest, VerboseAndVerbose5WriteAtFiveAndNine) {
  arvix::logging::CapturedLog capture(9);
  Verbose("Starting...");
  Verbose5("%s %q", "trace", "x");
  const std::vector<std::pair<int, std::wstring>> expected{{5, L"Starting..."}, {9, L"trace \"x\""}};
  EXPECT_EQ(capture.Lines(), expected);
}

// Writes each record's severity and message to standard error, where the
// death test reads them.
class StderrAppender final : public arvix::logging::Appender {
 public:
  void Write(const arvix::logging::Record& record) override {
    std::fprintf(stderr, "%d:%ls\n", record.Severity(), std::wstring(record.Message()).c_str());
  }
};

TEST(PlogDeathTest, FatalWritesAtSeverityOneAndEndsWithStatusOne) {
  // The block runs in a child process. The static appender is swapped in after Init, so the record
  // goes to stderr, where the matcher looks for "1:" followed by the formatted message.
  EXPECT_EXIT(
      {
        static StderrAppender appender;
        Init(4);
        arvix::logging::MainLoggerObject().ExchangeAppenders({&appender});
        Fatal("cannot go on: %s", "no parameter store");
      },
      testing::ExitedWithCode(1), "1:cannot go on: no parameter store");
}

TEST(PlogTest, ConsoleLinesCarryTheManagersSeverityNames) {
  const arvix::logging::Record record(warning, "f", 1, "f.cpp", arvix::logging::kMainLogger,
                                      std::wstring_view(L"proxy error"));
  const std::string line = platform::ToUtf8(TxtFormatter::Format(record));
  // std::regex: GoogleTest's own expressions on Windows have no brackets.
  EXPECT_TRUE(std::regex_match(line, std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:.]{12} WARN  \\[[0-9]+\\] proxy error\n")))
      << line;
  EXPECT_STREQ(SeverityName(5), L"DEBUG");
  EXPECT_STREQ(SeverityName(9), L"VERB9");
  EXPECT_STREQ(SeverityName(10), L"NONE");
}

}  // namespace
}  // namespace plog
