/*
 * Tests the main logger through NLOG and CapturedLog: severity filtering, skipping the message
 * expression when a record is filtered, and the macro's behaviour as a single statement.
 * CapturedLog must put back the appenders, the maximum severity and the publication it found. The
 * asynchronous tests run in child processes because StartAsyncLogging works once per process.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "logging/log.h"
#include "logging/log_start.h"

namespace norvex::logging {
namespace {

// The main logger's maximum severity is 4 plus the number of -v options.
TEST(MainLoggerTest, EachVerboseOptionAdmitsOneMoreLevel) {
  // A maximum above 10 admits nothing more, since no severity above 10 is written: 2 -v gives
  // maximum 6 and severities 0 to 6, while 7 -v gives 11 and still 0 to 10.
  for (int verbose = 0; verbose <= 7; ++verbose) {
    const int maximum = 4 + verbose;
    CapturedLog capture(static_cast<LogSeverity>(maximum));
    for (int severity = 0; severity <= 10; ++severity) {
      NLOG(static_cast<LogSeverity>(severity)) << L"s" << severity;
    }
    std::vector<int> written;
    for (const auto& [severity, message] : capture.Lines()) {
      EXPECT_EQ(message, L"s" + std::to_wstring(severity));
      written.push_back(severity);
    }
    std::vector<int> expected;
    for (int severity = 0; severity <= std::min(maximum, 10); ++severity) expected.push_back(severity);
    EXPECT_EQ(written, expected) << verbose << " -v";
  }
}

TEST(MainLoggerTest, NoneIsWrittenEvenAtMaximumZero) {
  // kNone (0) is written even at maximum 0, where kFatal (1) is filtered.
  CapturedLog capture(LogSeverity::kNone);
  NLOG(LogSeverity::kFatal) << L"fatal";
  NLOG(LogSeverity::kNone) << L"none";
  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].second, L"none");
}

TEST(MainLoggerTest, FilteredRecordsAreNotBuilt) {
  CapturedLog capture(LogSeverity::kInfo);
  int evaluated = 0;
  auto count = [&] { return ++evaluated; };
  // The stream operands sit in the macro's else branch, so a filtered record never evaluates
  // count().
  NLOG(LogSeverity::kVerb) << count();
  EXPECT_EQ(evaluated, 0);
  NLOG(LogSeverity::kInfo) << count();
  EXPECT_EQ(evaluated, 1);
}

// The macro ends in its own else branch, so its if is already complete and the following else
// binds to "if (condition)".
TEST(MainLoggerTest, MacroBehavesAsOneStatementInIfElse) {
  CapturedLog capture;
  bool took_else = false;
  for (bool condition : {true, false}) {
    // Written without braces on purpose: the else must stay with this if.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-else"
    if (condition)
      NLOG(LogSeverity::kInfo) << L"then";
    else
      took_else = true;
#pragma GCC diagnostic pop
  }
  EXPECT_TRUE(took_else);
  ASSERT_EQ(capture.Lines().size(), 1u);
}

// Records the message of every record it is given, to see which records reach an appender outside
// the capture.
class CountingAppender final : public Appender {
 public:
  void Write(const Record& record) override { messages.emplace_back(record.Message()); }
  std::vector<std::wstring> messages;
};

TEST(CapturedLogTest, RestoresAppendersSeverityAndPublication) {
  SharedLogger& main = MainLoggerObject();
  const bool was_published = Get(kMainLogger) != nullptr;
  CountingAppender own;
  main.AddAppender(&own);
  // The second add must be ignored: after the capture exactly one "after" is expected, not two.
  main.AddAppender(&own);  // added once only
  const int before = main.MaxSeverity();
  PublishMainLogger(true);
  {
    // The capture replaces the logger's appenders and maximum while it lives, so "own" receives
    // nothing until it ends.
    CapturedLog capture(LogSeverity::kDebug);
    NLOG(LogSeverity::kDebug) << L"captured";
    EXPECT_EQ(main.MaxSeverity(), 10);
    EXPECT_TRUE(capture.Contains(L"captured"));
  }
  EXPECT_TRUE(own.messages.empty());
  EXPECT_EQ(main.MaxSeverity(), before);
  NLOG(LogSeverity::kNone) << L"after";
  EXPECT_EQ(own.messages, std::vector<std::wstring>{L"after"});
  main.RemoveAppender(&own);
  PublishMainLogger(was_published);
}

TEST(CapturedLogTest, UnpublishedMainLoggerStaysUnpublished) {
  const bool was_published = Get(kMainLogger) != nullptr;
  PublishMainLogger(false);
  { CapturedLog capture; }
  EXPECT_EQ(Get(kMainLogger), nullptr);
  PublishMainLogger(was_published);
}

TEST(CapturedLogTest, WaitForSeesRecordsFromOtherThreadsAndTimesOut) {
  CapturedLog capture;
  std::thread writer([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    NLOG(LogSeverity::kInfo) << L"from another thread";
  });
  // WaitFor matches part of a message; the sleep makes the record arrive after the wait has begun.
  EXPECT_TRUE(capture.WaitFor(L"another", std::chrono::seconds(5)));
  writer.join();
  EXPECT_FALSE(capture.WaitFor(L"never written", std::chrono::milliseconds(30)));
  capture.Clear();
  EXPECT_TRUE(capture.Lines().empty());
}

// Starting the asynchronous path is once per process, so these run in a
// fresh process each.
class AsyncLoggingProcessTest : public ::testing::Test {
 protected:
  // A child that re-runs the test binary starts with no asynchronous appender.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(AsyncLoggingProcessTest, RecordsBeforeTheStartAreDroppedAndLaterOnesReachTheMainLogger) {
  EXPECT_EXIT(
      {
        CapturedLog capture(LogSeverity::kVerb);
        NLOG_ASYNC(LogSeverity::kInfo) << L"too early";
        StartAsyncLogging(std::chrono::milliseconds(5));
        // The asynchronous logger copied the main logger's maximum (5).
        NLOG_ASYNC(LogSeverity::kVerb) << L"admitted " << 5;
        NLOG_ASYNC(LogSeverity::kVerb2) << L"filtered";
        const bool arrived = capture.WaitFor(L"admitted 5", std::chrono::seconds(5));
        StopAsyncLogging();
        const auto lines = capture.Lines();
        const bool only_that = lines.size() == 1 && lines[0].first == 5;
        std::exit(arrived && only_that ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(AsyncLoggingProcessTest, StopDrainsWhatIsQueuedAndLaterRecordsStayQueued) {
  EXPECT_EXIT(
      {
        CapturedLog capture;
        // A long period: only the final drain of Stop can deliver these.
        StartAsyncLogging(std::chrono::hours(1));
        for (int i = 0; i < 100; ++i) NLOG_ASYNC(LogSeverity::kInfo) << L"queued " << i;
        StopAsyncLogging();
        const std::size_t after_stop = capture.Lines().size();
        NLOG_ASYNC(LogSeverity::kInfo) << L"after stop";
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const bool ok = after_stop == 100 && capture.Lines().size() == 100 &&
                        capture.Lines().back().second == L"queued 99";
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace norvex::logging
