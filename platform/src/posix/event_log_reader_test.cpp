/*
 * Tests reading the event log back: ReadEventLog over the report file that each fixture test
 * points ARVIX_EVENT_LOG_FILE at, and the event_log_parse readers for journal JSON output and
 * syslog lines. The fixture test writes through EventLogSource and reads the same file back, so
 * escaping must round-trip and only the named source's entries may return, newest first. The
 * parser tests feed fixed text and need no environment.
 */
#include "platform/event_log_reader.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "event_log_parse.h"
#include "platform/event_log.h"

namespace platform {
namespace {

class EventLogReaderTest : public ::testing::Test {
 protected:
  // mkdtemp fills in the XXXXXX of the buffer, so the pattern then holds the new folder's path;
  // the variable's earlier value is kept so TearDown can put it back.
  void SetUp() override {
    char pattern[] = "/tmp/arvix-eventlog-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    if (const char* old = std::getenv("ARVIX_EVENT_LOG_FILE")) saved_ = old;
    ::setenv("ARVIX_EVENT_LOG_FILE", (folder_ / "events.log").c_str(), 1);
  }
  void TearDown() override {
    if (saved_) ::setenv("ARVIX_EVENT_LOG_FILE", saved_->c_str(), 1);
    else ::unsetenv("ARVIX_EVENT_LOG_FILE");
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  std::filesystem::path folder_;
  std::optional<std::string> saved_;
};

TEST_F(EventLogReaderTest, EntriesOfTheSourceNewestFirst) {
  std::string error = "unset";
  // Before any report the file does not exist: the reader gives no entries and leaves the error
  // string as it was rather than setting it.
  EXPECT_TRUE(ReadEventLog("Arvix.drv", 10, &error).empty()) << "no file yet: no entries";
  EXPECT_EQ(error, "unset");
  {
    EventLogSource mine(L"Arvix.drv");
    EventLogSource other(L"Other");
    mine.Report(EventType::kInformation, 1, 100, L"first");
    other.Report(EventType::kError, 1, 5, L"not mine");
    // Tab, newline and backslash must survive escaping on write and unescaping on read.
    mine.Report(EventType::kError, 2, 200, L"second\twith a tab\nand \\ a line");
    mine.Report(EventType::kWarning, 3, 300, L"third");
  }
  const std::vector<EventLogEntry> entries = ReadEventLog("Arvix.drv", 10);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].text, "third");
  EXPECT_EQ(entries[0].type, "warning");
  EXPECT_EQ(entries[0].event_id, 300u);
  EXPECT_EQ(entries[1].text, "second\twith a tab\nand \\ a line");
  EXPECT_EQ(entries[1].type, "error");
  EXPECT_EQ(entries[1].category, 2);
  EXPECT_EQ(entries[2].text, "first");

  // A limit of 2 keeps the newest two, third then second.
  const std::vector<EventLogEntry> newest = ReadEventLog("Arvix.drv", 2);
  ASSERT_EQ(newest.size(), 2u);
  EXPECT_EQ(newest[1].text, entries[1].text);
}

// One JSON object per line: the [category 2, id 7] prefix is split off the message, PRIORITY 3
// gives error and 4 gives warning. The line that is not JSON and the object without MESSAGE are
// dropped, which leaves 2 entries in input order.
TEST(EventLogParseTest, JournalRecordsKeepTheirOrderAndSplitCategoryAndId) {
  const std::string output =
      R"({"MESSAGE":"[category 2, id 7] stopped <now>","PRIORITY":"3","__REALTIME_TIMESTAMP":"1700000000000000"})"
      "\n"
      R"({"MESSAGE":"plain text","PRIORITY":"4"})"
      "\n"
      "not json\n"
      R"({"PRIORITY":"6"})"
      "\n";
  const std::vector<EventLogEntry> entries = event_log_parse::JournalJson(output);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].type, "error");
  EXPECT_EQ(entries[0].category, 2);
  EXPECT_EQ(entries[0].event_id, 7u);
  EXPECT_EQ(entries[0].text, "stopped <now>");
  // The microsecond timestamp becomes a 19-character date and time; only its length is checked.
  EXPECT_EQ(entries[0].time.size(), 19u) << entries[0].time;  // "YYYY-MM-DD HH:MM:SS"
  EXPECT_EQ(entries[1].type, "warning");
  EXPECT_EQ(entries[1].text, "plain text");
  EXPECT_EQ(entries[1].time, "");
}

// The journal writes a field that holds control characters or bytes that
// are not UTF-8 as an array of its bytes, and a field that appears twice as
// an array of its values: such entries are shown, not dropped.
TEST(EventLogParseTest, JournalMessagesGivenAsBytesAreKept) {
  const std::string output =
      R"({"MESSAGE":[91,99,97,116,101,103,111,114,121,32,49,44,32,105,100,32,57,93,32,98,97,100,32,255,27,60,115,62],"PRIORITY":"3"})"
      "\n"
      R"({"MESSAGE":["first","second"],"PRIORITY":"6"})"
      "\n";
  const std::vector<EventLogEntry> entries = event_log_parse::JournalJson(output);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].type, "error");
  EXPECT_EQ(entries[0].event_id, 9u);
  // The bytes are kept as they are after the prefix is split off, including the invalid one and
  // the control one.
  EXPECT_EQ(entries[0].text, "bad \xff\x1b<s>");
  // The values of a repeated field are joined with newlines.
  EXPECT_EQ(entries[1].text, "first\nsecond");
}

// A line counts only when its program tag is exactly the source. The line whose tag is another
// program but whose text mentions the source is skipped, and so is the tag with a longer name.
// Both time formats are kept verbatim.
TEST(EventLogParseTest, SyslogLinesOfTheSourceNewestFirst) {
  std::istringstream in(
      "Dec 15 22:00:00 box Arvix.drv[12]: [category 1, id 100] started\n"
      "Dec 15 22:00:01 box other[13]: Arvix.drv[12]: not this one\n"
      "Dec 15 22:00:02 box Arvix.drvx[14]: nor this\n"
      "2026-12-15T22:00:03.5+00:00 box Arvix.drv: stopped\n");
  const std::vector<EventLogEntry> entries = event_log_parse::SyslogLines(in, "Arvix.drv", 10);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].text, "stopped");
  EXPECT_EQ(entries[0].time, "2026-12-15T22:00:03.5+00:00");
  EXPECT_EQ(entries[1].text, "started");
  EXPECT_EQ(entries[1].event_id, 100u);
  EXPECT_EQ(entries[1].time, "Dec 15 22:00:00");
}

TEST(EventLogParseTest, SyslogLinesBeyondTheLimitKeepTheNewest) {
  std::ostringstream log;
  for (int i = 0; i < 5000; ++i) log << "Dec 15 22:00:00 box Arvix.drv[12]: line " << i << "\n";
  for (const std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
    std::istringstream in(log.str());
    const std::vector<EventLogEntry> entries = event_log_parse::SyslogLines(in, "Arvix.drv", limit);
    ASSERT_EQ(entries.size(), limit);
    for (std::size_t i = 0; i < limit; ++i) EXPECT_EQ(entries[i].text, "line " + std::to_string(4999 - i));
  }
}

}  // namespace
}  // namespace platform
