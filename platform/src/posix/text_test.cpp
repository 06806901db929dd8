#include "platform/text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>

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

// Names made into paths are the names the file system lists, letters of
// every plane included.
TEST(Text, PathsKeepTheirNamesThroughTheFileSystem) {
  const std::wstring names[] = {L"plain", L"Ger\u00e4t", L"\u65e5\u672c \u8a9e", L"\U0001D11E clef"};
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("arvix-path-text-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(folder);
  for (const auto& name : names) {
    EXPECT_EQ(FromPath(ToPath(name)), name);
    std::ofstream(folder / ToPath(name)) << "x";
    EXPECT_TRUE(std::filesystem::exists(folder / ToPath(name))) << ToUtf8(name);
  }
  std::set<std::wstring> listed;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    listed.insert(FromPath(entry.path().filename()));
  EXPECT_EQ(listed, std::set<std::wstring>(std::begin(names), std::end(names)));
  std::filesystem::remove_all(folder);
#ifdef _WIN32
  // Windows' names may hold an unpaired surrogate, which UTF-8 cannot
  // carry; a path keeps it (Wine's file system cannot store such a name).
  const std::wstring lone = std::wstring(L"lone ") + wchar_t{0xD834} + L" surrogate";
  EXPECT_EQ(FromPath(ToPath(lone)), lone);
  EXPECT_EQ(FromPath(ToPath(lone) / L"x").substr(0, lone.size()), lone);
#endif
}

TEST(Text, FoldCaseIgnoresLocaleForAscii) {
  EXPECT_EQ(FoldCase(L"SOFTWARE\\NORVEX\\Arvix.DRV"), L"software\\norvex\\arvix.drv");
  EXPECT_EQ(FoldCase(L"ROOT#MEDIA#0000"), L"root#media#0000");
}

}  // namespace
}  // namespace platform
