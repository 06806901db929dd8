/*
 * Checks the lines EventLogSource appends to the file named by ARVIX_EVENT_LOG_FILE. Each report
 * is one line of source, type name, category, id and text joined by tabs, with tab, newline and
 * backslash escaped and the text written as UTF-8. Lines must stay whole even when reports are
 * made concurrently.
 */
#include "platform/event_log.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {

namespace fs = std::filesystem;

class EventLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel test runs apart, and removing any leftover file lets Lines see
    // only this test's reports.
    path_ = fs::temp_directory_path() / ("arvix-eventlog-platform-" + std::to_string(::getpid()) + ".log");
    fs::remove(path_);
    ::setenv("ARVIX_EVENT_LOG_FILE", path_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("ARVIX_EVENT_LOG_FILE");
    fs::remove(path_);
  }
  std::vector<std::string> Lines() {
    std::ifstream in(path_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  fs::path path_;
};

TEST_F(EventLogTest, ReportsAreLinesWithTypeCategoryIdAndEscapedText) {
  EventLogSource source(L"Arvix.drv");
  ASSERT_TRUE(source.IsOpen());
  source.Report(EventType::kError, 1, 0, L"failed\n");
  source.Report(EventType::kWarning, 3, 7, L"tab\there \\ and\nmore");
  // U+00E9 is written as its two UTF-8 bytes C3 A9.
  source.Report(EventType::kInformation, 10, 0, L"caf\u00E9");
  const std::vector<std::string> expected = {
      "Arvix.drv\terror\t1\t0\tfailed\\n",
      "Arvix.drv\twarning\t3\t7\ttab\\there \\\\ and\\nmore",
      "Arvix.drv\tinformation\t10\t0\tcaf\xC3\xA9",
  };
  EXPECT_EQ(Lines(), expected);
}

TEST_F(EventLogTest, ConcurrentReportsStayWholeLines) {
  EventLogSource source(L"Arvix.drv");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        source.Report(EventType::kInformation, 4, 0, std::wstring(300, static_cast<wchar_t>(L'a' + t)));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const auto lines = Lines();
  // 4 threads of 200 reports give 800 lines. The text after each line's last tab must be 300
  // copies of one letter, so a mixed or torn write fails.
  ASSERT_EQ(lines.size(), 800u);
  for (const std::string& line : lines) {
    const std::string text = line.substr(line.rfind('\t') + 1);
    ASSERT_EQ(text.size(), 300u);
    EXPECT_EQ(text.find_first_not_of(text[0]), std::string::npos);
  }
}

TEST(EventTypeNameTest, Names) {
  EXPECT_STREQ(EventTypeName(EventType::kError), "error");
  EXPECT_STREQ(EventTypeName(EventType::kWarning), "warning");
  EXPECT_STREQ(EventTypeName(EventType::kInformation), "information");
}

}  // namespace
}  // namespace platform
