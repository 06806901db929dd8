/*
 * Tests the route from the library's C callback to the main logger. The fixture saves the
 * process-wide LibraryLog() function, installs the bridge and restores the saved function
 * afterwards, so tests that replace it do not affect later ones. Each case captures the main
 * logger with a CapturedLog at a chosen maximum severity and checks what arrived, at which
 * severity and with which text.
 */
#include "logging/library_log_bridge.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "logging/log.h"

namespace norvex::logging {
namespace {

class LibraryLogBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = LibraryLog();
    InstallLibraryLogBridge();
  }
  void TearDown() override { LibraryLog() = saved_; }

 private:
  LibraryLogFunction saved_;
};

TEST_F(LibraryLogBridgeTest, SeverityRules) {
  struct Case {
    int main_maximum;
    int library_severity;
    bool written;
  };
  // A message is written when its severity is 0, or lies between 1 and 9 and does not exceed the
  // maximum: {11, 3} is written because 3 <= 11, while {10, 10} is dropped because 10 is above 9.
  const Case cases[] = {
      {0, 0, true},     // NONE passes every maximum
      {0, 1, false},   {4, 4, true},  {4, 5, false}, {9, 9, true},  {8, 9, false},
      {10, 10, false},  // DEBUG and above are never bridged
      {11, 10, false}, {11, 11, false}, {10, -1, false}, {11, 3, true},
  };
  for (const Case& c : cases) {
    CapturedLog capture(static_cast<LogSeverity>(c.main_maximum));
    LibraryLogCallback(c.library_severity, "library says");
    const auto lines = capture.Lines();
    if (c.written) {
      ASSERT_EQ(lines.size(), 1u) << c.main_maximum << "/" << c.library_severity;
      EXPECT_EQ(lines[0].first, c.library_severity);
      EXPECT_EQ(lines[0].second, L"library says");
    } else {
      EXPECT_TRUE(lines.empty()) << c.main_maximum << "/" << c.library_severity;
    }
  }
}

TEST_F(LibraryLogBridgeTest, TextArrivesWideAndWhole) {
  CapturedLog capture;
  // Multi-byte UTF-8 input must arrive converted to the expected wide characters.
  LibraryLogCallback(4, "caf\xC3\xA9 \xE2\x82\xAC");
  const std::string long_text(3000, 'L');
  LibraryLogCallback(4, long_text.c_str());
  // A null text is delivered as an empty message, not dropped.
  LibraryLogCallback(4, nullptr);
  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].second, L"caf\u00E9 \u20AC");
  EXPECT_EQ(lines[1].second, std::wstring(3000, L'L'));  // not cut to a record's capacity
  EXPECT_EQ(lines[2].second, L"");
}

TEST_F(LibraryLogBridgeTest, EmptyFunctionThrowsButNeverIntoTheLibrary) {
  // An empty function throws when called directly; the callback catches that and drops the
  // message.
  LibraryLog() = nullptr;
  EXPECT_THROW(LibraryLog()(LogSeverity::kInfo, "x"), std::bad_function_call);
  CapturedLog capture;
  EXPECT_NO_THROW(LibraryLogCallback(4, "dropped"));
  EXPECT_TRUE(capture.Lines().empty());
}

TEST_F(LibraryLogBridgeTest, CallbackForwardsToTheInstalledFunction) {
  int seen_severity = -1;
  std::string seen_text;
  LibraryLog() = [&](LogSeverity severity, const std::string& text) {
    seen_severity = static_cast<int>(severity);
    seen_text = text;
  };
  // The callback passes any severity on unchanged; only the installed function filters.
  LibraryLogCallback(12, "raw");  // the function decides what to drop
  EXPECT_EQ(seen_severity, 12);
  EXPECT_EQ(seen_text, "raw");
}

TEST(LibraryLogLevelTest, MainMaximumWithinTheScaleElseInfo) {
  // 1 to 10 are returned as they are; anything else, including 0, gives 4.
  const std::pair<int, int> cases[] = {{-1, 4}, {0, 4}, {1, 1}, {4, 4},
                                       {9, 9},  {10, 10}, {11, 4}, {20, 4}};
  for (const auto& [maximum, level] : cases) EXPECT_EQ(LibraryLogLevel(maximum), level) << maximum;
}

}  // namespace
}  // namespace norvex::logging
