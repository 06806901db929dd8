/*
 * Tests of the event-log appender, which writes each entry to the file named by
 * ARVIX_EVENT_LOG_FILE as one tab-separated line. Per the expected lines, a line holds the source
 * name, the event type name, the severity number, a 0 and the message, with every newline written
 * as a backslash and "n". The fixture gives each test its own file in the temporary directory and
 * removes it before and after the test. Two tests start the real main logger in a child process
 * through EXPECT_EXIT, so the logging state of the test process stays untouched.
 */
#include "logging/event_log_appender.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "logging/log.h"
#include "logging/log_start.h"
#include "platform/process.h"

namespace norvex::logging {
namespace {

namespace fs = std::filesystem;

// Returns each line without its newline; a missing file gives an empty vector because the first
// getline already fails.
std::vector<std::string> ReadLines(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class EventLogAppenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test name and the process id keep the files of parallel runs and of death-test children
    // apart.
    path_ = fs::temp_directory_path() /
            ("arvix-eventlog-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
             "-" + std::to_string(platform::CurrentProcessId()) + ".log");
    fs::remove(path_);  // left over by a run that ended early
    ::setenv("ARVIX_EVENT_LOG_FILE", path_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("ARVIX_EVENT_LOG_FILE");
    fs::remove(path_);
  }
  fs::path path_;
};

TEST_F(EventLogAppenderTest, ReportsTypeCategoryAndMessageOnlyText) {
  // Naming a separate thread leaves the test's main thread unnamed; the appender is created and
  // written to on that thread so its "[Studio A] " prefix appears.
  std::thread([] {
    SetThreadName(L"Studio A");
    EventLogAppender appender;
    const std::pair<LogSeverity, const wchar_t*> records[] = {
        {LogSeverity::kFatal, L"[x] fatal"},
        {LogSeverity::kWarn, L"warn"},
        {LogSeverity::kVerb5, L"two\nlines"},
    };
    for (const auto& [severity, text] : records) {
      Record record(severity, "f", 1, "f.cpp", 0);
      record << text;
      appender.Write(record);
    }
  }).join();
  // Severity 1 maps to error, 3 to warning and 9 to information; the embedded newline of
  // "two\nlines" is escaped, so each record stays on one line of the file.
  const std::vector<std::string> expected = {
      "Arvix.drv\terror\t1\t0\t[Studio A] [x] fatal\\n",
      "Arvix.drv\twarning\t3\t0\t[Studio A] warn\\n",
      "Arvix.drv\tinformation\t9\t0\t[Studio A] two\\nlines\\n",
  };
  EXPECT_EQ(ReadLines(path_), expected);
}

TEST_F(EventLogAppenderTest, RunWithEventLogSendsTheMainLoggerThere) {
  // The "threadsafe" style re-runs the test binary for the child, so the child starts with no
  // logger yet started.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // With maximum 5, kVerb (5) passes and kVerb2 (6) is filtered, so exactly one line with severity
  // 5 is expected, and with no thread prefix.
  EXPECT_EXIT(
      {
        StartMainLogging(5, true);
        NLOG(LogSeverity::kVerb) << L"to the event log";
        NLOG(LogSeverity::kVerb2) << L"filtered";
        const auto lines = ReadLines(path_);
        const bool ok = lines.size() == 1 &&
                        lines[0] == "Arvix.drv\tinformation\t5\t0\tto the event log\\n";
        fs::remove(path_);  // the child ends without TearDown
        if (!ok) {
          // Diagnostics only: the empty matcher of EXPECT_EXIT ignores what the child prints.
          for (const auto& line : lines) std::fprintf(stderr, "line: %s\n", line.c_str());
        }
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Registered before the appender exists, so it runs after the appender's
// owner has been destroyed at exit.
void LogAfterTheAppenderEnded() { NLOG(LogSeverity::kInfo) << L"after the end"; }

TEST_F(EventLogAppenderTest, AppenderLeavesTheLoggerAndClosesAtExit) {
  // The child re-runs SetUp, which points ARVIX_EVENT_LOG_FILE at a file of the child's own;
  // overwrite 0 keeps the parent's path that the child inherited.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child runs this test's set-up again with a file of its own; it
  // reports to the parent's file instead.
  ::setenv("ARVIX_TEST_PARENT_EVENT_FILE", path_.c_str(), 0);  // the child keeps the parent's
  // LogAfterTheAppenderEnded is registered with atexit before StartMainLogging creates the
  // appender, so at exit it runs after the appender's owner has been destroyed.
  EXPECT_EXIT(
      {
        ::setenv("ARVIX_EVENT_LOG_FILE", std::getenv("ARVIX_TEST_PARENT_EVENT_FILE"), 1);
        std::atexit(LogAfterTheAppenderEnded);
        StartMainLogging(4, true);
        NLOG(LogSeverity::kInfo) << L"while running";
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  ::unsetenv("ARVIX_TEST_PARENT_EVENT_FILE");
  // The record written after that destruction must not reach the file; only the one written while
  // running may.
  const std::vector<std::string> expected = {"Arvix.drv\tinformation\t4\t0\twhile running\\n"};
  EXPECT_EQ(ReadLines(path_), expected);
}

}  // namespace
}  // namespace norvex::logging
