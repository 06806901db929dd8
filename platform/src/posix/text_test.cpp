#include "platform/text.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(Text, Utf8RoundTripsEveryPlane) {
  const std::wstring text = L"a\u00e9\u2463\U0001F3B5z";  // ASCII, Latin-1, BMP, astral
  EXPECT_EQ(ToUtf8(text), "a\xC3\xA9\xE2\x91\xA3\xF0\x9F\x8E\xB5z");
  EXPECT_EQ(FromUtf8(ToUtf8(text)), text);
  EXPECT_EQ(FromUtf16(ToUtf16(text)), text);
  EXPECT_EQ(ToUtf16(text).size(), 6u);  // the astral character takes a surrogate pair
  EXPECT_EQ(ToUtf8(L""), "");
  EXPECT_EQ(FromUtf8(""), L"");
}

TEST(Text, InvalidInputBecomesReplacementWithoutLosingWhatFollows) {
  struct Case {
    const char* what;
    std::string utf8;
    std::wstring wide;
  };
  const Case cases[] = {
      {"lone continuation byte", "a\x80z", L"a\uFFFDz"},
      {"truncated sequence before ASCII", "a\xE2\x91z", L"a\uFFFDz"},
      {"truncated at the end", "a\xF0\x9F", L"a\uFFFD"},
      {"overlong encoding", "\xC0\xAF", L"\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", L"\uFFFD"},
      {"invalid lead byte", "\xFFx", L"\uFFFDx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(FromUtf8(c.utf8), c.wide);
  }
  // An unpaired UTF-16 surrogate cannot be carried into UTF-8.
  EXPECT_EQ(ToUtf8(FromUtf16(std::u16string(1, u'\xD800'))), "\xEF\xBF\xBD");
}

TEST(Text, FoldCaseIgnoresLocaleForAscii) {
  EXPECT_EQ(FoldCase(L"SOFTWARE\\NORVEX\\Arvix.DRV"), L"software\\norvex\\arvix.drv");
  EXPECT_EQ(FoldCase(L"ROOT#MEDIA#0000"), L"root#media#0000");
}

}  // namespace
}  // namespace platform
