/*
 * Tests the mappings and line formats used by the console and event-log appenders, each through a
 * table of cases. The plain format functions are checked with fixed inputs; the Record-based
 * formatters run on a named thread under a fixed time zone. Colour attributes are checked against
 * two starting attributes to show which bits keep the console's background.
 */
#include "logging/formatters.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "logging/console_appender.h"
#include "logging/event_log_appender.h"
#include "logging/thread_name.h"

namespace norvex::logging {
namespace {

TEST(SeverityNameTest, NamesTheScaleAndOnlyTheScale) {
  const wchar_t* expected[] = {L"NONE",  L"FATAL", L"ERROR", L"WARN",  L"INFO", L"VERB",
                               L"VERB2", L"VERB3", L"VERB4", L"VERB5", L"DEBUG"};
  // Only 0 to 10 have names; every other number, negative or large, is named NONE.
  for (int severity = 0; severity <= 10; ++severity) {
    EXPECT_STREQ(SeverityName(severity), expected[severity]) << severity;
  }
  for (int outside : {-1, 11, 100}) EXPECT_STREQ(SeverityName(outside), L"NONE") << outside;
}

TEST(TxtFormatTest, ConsoleLines) {
  // Fields run year, month, day, hour, minute, second, millisecond; the millisecond 7 prints as
  // "007".
  const LocalTime time{2024, 3, 7, 5, 4, 9, 7};
  struct Case {
    int severity;
    std::wstring thread;
    std::wstring message;
    std::wstring expected;
  };
  // Names are padded to five columns, so INFO is followed by two spaces and the five-letter VERB2
  // and DEBUG by one.
  const Case cases[] = {
      {4, L"MAIN", L"hello", L"2024-03-07 05:04:09.007 INFO  [MAIN] hello\n"},
      {2, L"", L"no thread", L"2024-03-07 05:04:09.007 ERROR no thread\n"},
      // A message that begins with "[" keeps its own prefix only.
      {3, L"Studio A", L"[x] tagged", L"2024-03-07 05:04:09.007 WARN  [x] tagged\n"},
      {3, L"Studio A", L" [x] not first", L"2024-03-07 05:04:09.007 WARN  [Studio A]  [x] not first\n"},
      // Names longer than the five columns are not cut.
      {6, L"t", L"m", L"2024-03-07 05:04:09.007 VERB2 [t] m\n"},
      {10, L"t", L"m", L"2024-03-07 05:04:09.007 DEBUG [t] m\n"},
      {0, L"t", L"m", L"2024-03-07 05:04:09.007 NONE  [t] m\n"},
      {42, L"t", L"m", L"2024-03-07 05:04:09.007 NONE  [t] m\n"},
      {1, L"t", L"", L"2024-03-07 05:04:09.007 FATAL [t] \n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatTxtLine(time, c.severity, c.thread, c.message), c.expected) << c.message;
  }
  // A year below 1000 is not padded to four digits.
  EXPECT_EQ(FormatTxtLine(LocalTime{987, 12, 31, 23, 59, 59, 999}, 5, L"", L"m"),
            L"987-12-31 23:59:59.999 VERB  m\n");
}

TEST(MessageOnlyFormatTest, EventLogTextAlwaysNamesTheThread) {
  EXPECT_EQ(FormatMessageOnly(L"Studio A", L"[x] tagged"), L"[Studio A] [x] tagged\n");
  EXPECT_EQ(FormatMessageOnly(L"MAIN", L"text"), L"[MAIN] text\n");
  EXPECT_EQ(FormatMessageOnly(L"", L"[x] tagged"), L"[x] tagged\n");
}

TEST(TxtFormatTest, RecordIsFormattedWithLocalTimeAndTheFormattingThreadsName) {
  const char* old_tz = std::getenv("TZ");
  const std::string saved = old_tz != nullptr ? old_tz : "";
  ::setenv("TZ", "UTC", 1);
  std::wstring console;
  std::wstring event_text;
  std::thread([&] {
    SetThreadName(L"Dev 1");
    Record record(LogSeverity::kWarn, "fn", 1, "f.cpp", 0);
    record << L"[bracket]";
    console = TxtFormatter::Format(record);
    event_text = MessageOnlyFormatter::Format(record);
    const LocalTime local = ToLocalTime(RecordTime{1700000000, 123});  // 2023-11-14 22:13:20 UTC
    EXPECT_EQ(local.year, 2023);
    EXPECT_EQ(local.month, 11);
    EXPECT_EQ(local.day, 14);
    EXPECT_EQ(local.hour, 22);
    EXPECT_EQ(local.minute, 13);
    EXPECT_EQ(local.second, 20);
    EXPECT_EQ(local.millisecond, 123);
  }).join();
  if (old_tz != nullptr) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  // The record carries the current time, so only the length of the line and the part after its
  // 23-character timestamp are compared.
  ASSERT_EQ(console.size(), std::wstring(L"2024-03-07 05:04:09.007 WARN  [bracket]\n").size());
  EXPECT_EQ(console.substr(23), L" WARN  [bracket]\n");
  EXPECT_EQ(event_text, L"[Dev 1] [bracket]\n");
}

TEST(ColourAttributeTest, SeverityColoursKeepTheBackground) {
  struct Case {
    int severity;
    int foreground;  // -1: colour unchanged
  };
  // A foreground of -1 means ColourAttributeFor returns no value, which is what it does for 0 and
  // for every severity outside 1 to 10.
  const Case cases[] = {{0, -1}, {2, 12}, {3, 14}, {4, 15}, {5, 11}, {6, 13},
                        {7, 3},  {8, 5}, {9, 9},  {10, 7}, {11, -1}, {-3, -1}};
  // The two starting attributes differ in the high four bits, which must survive: starting from
  // 0x1E, severity 2 gives 0x10 | 12, that is 0x1C.
  for (platform::ConsoleAttribute initial : {platform::ConsoleAttribute{0x07}, platform::ConsoleAttribute{0x1E}}) {
    for (const Case& c : cases) {
      const auto attribute = ColourAttributeFor(c.severity, initial);
      if (c.foreground < 0) {
        EXPECT_FALSE(attribute.has_value()) << c.severity;
      } else {
        ASSERT_TRUE(attribute.has_value()) << c.severity;
        EXPECT_EQ(*attribute, (initial & 0xF0) | c.foreground) << c.severity;
      }
    }
    // FATAL replaces the background too.
    EXPECT_EQ(ColourAttributeFor(1, initial), platform::ConsoleAttribute{0x4F});
  }
}

TEST(EventTypeTest, SeverityToEventType) {
  using platform::EventType;
  // Severities 1 and 2 map to error, 3 to warning, and 0 and 4 to 10 to information; 12 also gives
  // information.
  const EventType expected[] = {EventType::kInformation, EventType::kError, EventType::kError,
                                EventType::kWarning,     EventType::kInformation, EventType::kInformation,
                                EventType::kInformation, EventType::kInformation, EventType::kInformation,
                                EventType::kInformation, EventType::kInformation};
  for (int severity = 0; severity <= 10; ++severity) {
    EXPECT_EQ(EventTypeFor(severity), expected[severity]) << severity;
  }
  EXPECT_EQ(EventTypeFor(12), EventType::kInformation);
}

}  // namespace
}  // namespace norvex::logging
