// What an event source reports on both systems, seen through each system's
// observer: the stand-in's report file on Linux, Wine's debug output on
// Windows (the observer headers say how).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/event_log.h"
#ifdef _WIN32
#include "../win32/event_log_test_observer.h"
#else
#include "event_log_test_observer.h"
#endif

namespace platform {
namespace {

// Every test here is skipped, with the observer's reason, when the observer cannot see reports on
// this machine.
class EventLogCommonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = observer_.Unavailable(); !why.empty()) GTEST_SKIP() << why;
  }
  testing::EventLogObserver observer_;
};

TEST_F(EventLogCommonTest, ReportsCarryTypeCategoryIdAndText) {
  struct Case {
    EventType type;
    std::uint16_t category;
    std::uint32_t id;
    const wchar_t* text;
    const char* seen;
  };
  // Each seen string holds the type name, category, id and text, separated by tabs. The three
  // cases cover all three event types.
  const Case cases[] = {
      {EventType::kError, 1, 0, L"device failed", "error\t1\t0\tdevice failed"},
      {EventType::kWarning, 3, 7, L"buffer late", "warning\t3\t7\tbuffer late"},
      {EventType::kInformation, 10, 4096, L"service started", "information\t10\t4096\tservice started"},
  };
  EventLogSource source(L"Arvix.drv");
  ASSERT_TRUE(source.IsOpen());
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    source.Report(c.type, c.category, c.id, c.text);
    expected.emplace_back(c.seen);
  }
  // Vectors compare element by element, so the reports must come back in the order they were made,
  // with nothing else reported.
  EXPECT_EQ(observer_.Reports(), expected);
}

TEST_F(EventLogCommonTest, ClosedAndMovedFromSourcesReportNothing) {
  // A default-constructed source is closed from the start, so its report must not appear.
  EventLogSource closed;
  EXPECT_FALSE(closed.IsOpen());
  closed.Report(EventType::kError, 1, 0, L"lost");

  EventLogSource first(L"Arvix.drv");
  EventLogSource second(std::move(first));
  // NOLINTBEGIN(bugprone-use-after-move): the moved-from state is the point
  EXPECT_FALSE(first.IsOpen());
  first.Report(EventType::kError, 1, 0, L"lost too");
  second.Report(EventType::kError, 2, 0, L"kept");

  EventLogSource third(L"Arvix.drv");
  // The assignment closes third's own source before taking over second's, which leaves second
  // closed.
  third = std::move(second);
  EXPECT_FALSE(second.IsOpen());
  second.Report(EventType::kWarning, 1, 0, L"lost after assignment");
  // NOLINTEND(bugprone-use-after-move)
  ASSERT_TRUE(third.IsOpen());
  third.Report(EventType::kWarning, 5, 1, L"kept after assignment");

  // Only the two reports made through an open source are expected, in the order they were made.
  const std::vector<std::string> expected = {"error\t2\t0\tkept", "warning\t5\t1\tkept after assignment"};
  EXPECT_EQ(observer_.Reports(), expected);
}

}  // namespace
}  // namespace platform
