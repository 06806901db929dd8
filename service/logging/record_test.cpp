/*
 * Checks how Record renders values through its stream operators, how it decodes narrow text as
 * UTF-8 and cuts messages at kMessageCapacity, which source fields and clock reading it captures,
 * and how it references external text. Built gives each table case a fresh info-level record and
 * returns a copy of its message, so cases share no state.
 */
#include "logging/record.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <string>

namespace norvex::logging {
namespace {

std::wstring Built(const std::function<void(Record&)>& build) {
  Record record(LogSeverity::kInfo, "fn", 1, "file.cpp", 0);
  build(record);
  return std::wstring(record.Message());
}

TEST(RecordTest, StreamOperatorsRenderValues) {
  struct Case {
    const char* what;
    std::function<void(Record&)> build;
    std::wstring expected;
  };
  // kRed is 3, so the case shows that the underlying number is printed.
  enum class Colour { kRed = 3 };
  // E.g. Hex(0x80070005u, 8) already has eight digits and gets no padding, and 0.5 prints without
  // trailing zeros.
  const Case cases[] = {
      {"wide literal and string", [](Record& r) { r << L"a" << std::wstring(L"bc"); }, L"abc"},
      {"narrow literal and string", [](Record& r) { r << "x" << std::string("yz"); }, L"xyz"},
      {"signed extremes", [](Record& r) { r << INT_MIN << L' ' << LLONG_MAX; },
       L"-2147483648 9223372036854775807"},
      {"unsigned", [](Record& r) { r << 4294967295u << L' ' << std::uint16_t{65535}; },
       L"4294967295 65535"},
      {"bool as number", [](Record& r) { r << true << false; }, L"10"},
      {"double with six digits", [](Record& r) { r << 3.14159265 << L' ' << 0.5; }, L"3.14159 0.5"},
      {"hex padded", [](Record& r) { r << L"0x" << Hex(0x80070005u, 8) << L' ' << Hex(0xA, 4); },
       L"0x80070005 000a"},
      {"hex wider than width", [](Record& r) { r << Hex(0x12345, 2); }, L"12345"},
      {"enum as number", [](Record& r) { r << Colour::kRed; }, L"3"},
      {"severity enum", [](Record& r) { r << LogSeverity::kDebug; }, L"10"},
      {"null pointers", [](Record& r) { r << static_cast<const char*>(nullptr) << static_cast<const wchar_t*>(nullptr); },
       L"(null)(null)"},
      {"single chars", [](Record& r) { r << 'a' << L'b'; }, L"ab"},
  };
  for (const Case& c : cases) {
    // The case's label is streamed into the failure message to show which row failed.
    EXPECT_EQ(Built(c.build), c.expected) << c.what;
  }
}

TEST(RecordTest, NarrowTextIsDecodedAsUtf8) {
  struct Case {
    std::string utf8;
    std::wstring expected;
  };
  // The valid cases cover two-, three- and four-byte sequences; the last needs a surrogate pair
  // where wchar_t is 16 bits.
  const Case cases[] = {
      {"caf\xC3\xA9", L"caf\u00E9"},
      {"\xE2\x82\xAC", L"\u20AC"},
      {"\xF0\x9F\x8E\xB5", L"\U0001F3B5"},
      // Broken input: a lone continuation byte, a truncated sequence, an
      // overlong encoding and an encoded surrogate each become U+FFFD, and
      // decoding carries on behind them.
      {"a\x80" "b", L"a\uFFFDb"},
      {"a\xE2\x82", L"a\uFFFD"},
      {"\xC0\xAF", L"\uFFFD"},
      {"\xED\xA0\x80z", L"\uFFFDz"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Built([&](Record& r) { r << c.utf8; }), c.expected);
  }
}

TEST(RecordTest, LongMessagesAreCutAtCapacityAndMarked) {
  Record record(LogSeverity::kInfo, "fn", 1, "file.cpp", 0);
  const std::wstring chunk(100, L'x');
  // This writes 600 characters in all, so the test needs kMessageCapacity to be below 600.
  for (int i = 0; i < 6; ++i) record << chunk;
  EXPECT_EQ(record.Message().size(), Record::kMessageCapacity);
  EXPECT_TRUE(record.Truncated());
  record << 12345 << "tail";  // further input is ignored, never overflows
  EXPECT_EQ(record.Message().size(), Record::kMessageCapacity);

  Record exact(LogSeverity::kInfo, "fn", 1, "file.cpp", 0);
  // Exactly capacity characters fit without a cut, so Truncated stays false.
  exact << std::wstring(Record::kMessageCapacity, L'y');
  EXPECT_FALSE(exact.Truncated());

  Record narrow(LogSeverity::kInfo, "fn", 1, "file.cpp", 0);
  // Narrow ASCII is cut at the same character count as wide text.
  narrow << std::string(Record::kMessageCapacity + 10, 'n');
  EXPECT_EQ(narrow.Message().size(), Record::kMessageCapacity);
  EXPECT_TRUE(narrow.Truncated());
}

TEST(RecordTest, CarriesItsSourceAndTime) {
  const Record record(LogSeverity::kWarn, "Function", 42, "source.cpp", 1);
  EXPECT_EQ(record.Severity(), 3);
  EXPECT_STREQ(record.Function(), "Function");
  EXPECT_EQ(record.Line(), 42);
  EXPECT_STREQ(record.File(), "source.cpp");
  EXPECT_EQ(record.Instance(), 1);
  // Only checks that a positive id was captured.
  EXPECT_GT(record.ThreadId(), 0);
  EXPECT_GT(record.Time().seconds, 1600000000);  // after 2020: a real clock reading
  EXPECT_LT(record.Time().milliseconds, 1000);
}

TEST(RecordTest, ExternalTextIsReferencedWhole) {
  const std::wstring long_text(Record::kMessageCapacity * 3, L'z');
  Record record(LogSeverity::kInfo, "fn", 1, "file.cpp", 0, long_text);
  EXPECT_EQ(record.Message().size(), long_text.size());
  // The same data pointer shows the text is referenced, not copied, even at three times capacity.
  EXPECT_EQ(record.Message().data(), long_text.data());
  record << L"ignored";
  EXPECT_EQ(record.Message(), long_text);
}

}  // namespace
}  // namespace norvex::logging
