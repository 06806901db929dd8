/*
 * Tests Record's stream operators, its UTF-8 decoding, how main and asynchronous records treat
 * messages past the inline capacity, the source and time fields, and records built over external
 * text. Built and LongMessage build messages on a given record so the same streaming can be
 * checked on either instance.
 */
#include "common/logging/record.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <string>

namespace arvix::logging {
namespace {

// Severity numbers as either program's scale gives them.
constexpr int kWarn = 3;
constexpr int kInfo = 4;

std::wstring Built(const std::function<void(Record&)>& build) {
  // Instance 0 is the main logger, so a long message here would move to the heap rather than be
  // cut.
  Record record(kInfo, "fn", 1, "file.cpp", 0);
  build(record);
  return std::wstring(record.Message());
}

TEST(RecordTest, StreamOperatorsRenderValues) {
  struct Case {
    const char* what;
    std::function<void(Record&)> build;
    std::wstring expected;
  };
  // The value 3 shows that an enumerator prints its number, not its name.
  enum class Colour { kRed = 3 };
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
      {"null pointers", [](Record& r) { r << static_cast<const char*>(nullptr) << static_cast<const wchar_t*>(nullptr); },
       L"(null)(null)"},
      {"single chars", [](Record& r) { r << 'a' << L'b'; }, L"ab"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Built(c.build), c.expected) << c.what;
  }
}

TEST(RecordTest, NarrowTextIsDecodedAsUtf8) {
  struct Case {
    std::string utf8;
    std::wstring expected;
  };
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

// A 600-character message whose end names the device, built in pieces of
// every kind the record takes: wide, narrow and numbers.
std::wstring LongMessage(Record& record) {
  // 300 wide, 281 narrow, 4 digits and 15 characters of suffix make 600, so the capacity is
  // crossed inside the narrow piece while the head is still being filled.
  const std::wstring head(300, L'w');
  const std::string middle(281, 'n');
  record << head << middle << 1234 << L" END for Device";
  return head + std::wstring(middle.begin(), middle.end()) + L"1234 END for Device";
}

TEST(RecordTest, MainLoggerRecordKeepsALongMessageWhole) {
  // The message moves to the heap at 581 characters, and the later " more" is appended there too.
  Record record(kInfo, "fn", 1, "file.cpp", kMainLogger);
  const std::wstring expected = LongMessage(record);
  ASSERT_EQ(expected.size(), 600u);
  EXPECT_EQ(record.Message(), expected);
  EXPECT_FALSE(record.Truncated());
  record << L" more";
  EXPECT_EQ(record.Message(), expected + L" more");
}

TEST(RecordTest, AsyncRecordKeepsHeadAndTailAroundAVisibleMark) {
  struct Case {
    const char* what;
    std::function<std::wstring(Record&)> build;  // returns the whole text streamed
  };
  const Case cases[] = {
      {"pieces", LongMessage},
      {"one wide piece",
       [](Record& r) {
         // One 600-character piece on an empty record fills the 377-character head from it, and
         // Cut keeps its last 128 characters.
         const std::wstring text = std::wstring(590, L'a') + L"END Device";
         r << text;
         return text;
       }},
      {"narrow, char by char",
       [](Record& r) {
         std::string text(700, 'b');
         text += " code 0x80070005";
         // Appended one byte at a time, the overflow comes on the 513th character with the buffer
         // full: the 135 characters past the head are saved, Cut keeps their last 128, and each
         // later byte slides the tail by one.
         for (char c : text) r << c;
         return std::wstring(text.begin(), text.end());
       }},
      {"just over the capacity",
       [](Record& r) {
         // One character past the capacity is enough to cause the cut.
         const std::wstring text = std::wstring(Record::kMessageCapacity, L'c') + L"!";
         r << text;
         return text;
       }},
  };
  for (const Case& c : cases) {
    Record record(kInfo, "fn", 1, "file.cpp", kAsyncLogger);
    const std::wstring whole = c.build(record);
    const std::wstring_view message = record.Message();
    EXPECT_TRUE(record.Truncated()) << c.what;
    // Once cut, the head, marker and a full tail always fill exactly the capacity.
    EXPECT_EQ(message.size(), Record::kMessageCapacity) << c.what;
    EXPECT_EQ(message.substr(0, Record::kCutHead), whole.substr(0, Record::kCutHead)) << c.what;
    EXPECT_EQ(message.substr(Record::kCutHead, Record::kCutMarker.size()), Record::kCutMarker)
        << c.what;
    EXPECT_EQ(message.substr(Record::kMessageCapacity - Record::kCutTail),
              std::wstring_view(whole).substr(whole.size() - Record::kCutTail))
        << c.what;
  }

  Record exact(kInfo, "fn", 1, "file.cpp", kAsyncLogger);
  // Exactly kMessageCapacity characters fit the inline buffer, so no cut happens.
  exact << std::wstring(Record::kMessageCapacity, L'y');
  EXPECT_FALSE(exact.Truncated());
  EXPECT_EQ(exact.Message(), std::wstring(Record::kMessageCapacity, L'y'));
}

TEST(RecordTest, CarriesItsSourceAndTime) {
  const Record record(kWarn, "Function", 42, "source.cpp", 1);
  EXPECT_EQ(record.Severity(), 3);
  EXPECT_STREQ(record.Function(), "Function");
  EXPECT_EQ(record.Line(), 42);
  EXPECT_STREQ(record.File(), "source.cpp");
  EXPECT_EQ(record.Instance(), 1);
  // Assumes the platform's thread ids are positive.
  EXPECT_GT(record.ThreadId(), 0);
  EXPECT_GT(record.Time().seconds, 1600000000);  // after 2020: a real clock reading
  EXPECT_LT(record.Time().milliseconds, 1000);
}

TEST(RecordTest, ExternalTextIsReferencedWhole) {
  // Three times the capacity, to show that external text is neither copied nor cut.
  const std::wstring long_text(Record::kMessageCapacity * 3, L'z');
  Record record(kInfo, "fn", 1, "file.cpp", 0, long_text);
  EXPECT_EQ(record.Message().size(), long_text.size());
  // The same data pointer proves the record references the text instead of copying it.
  EXPECT_EQ(record.Message().data(), long_text.data());
  // Dropped, because a record over external text takes no further input.
  record << L"ignored";
  EXPECT_EQ(record.Message(), long_text);
}

}  // namespace
}  // namespace arvix::logging
