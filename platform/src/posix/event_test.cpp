#include "platform/event.h"

#include <gtest/gtest.h>

#include <thread>

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(Event, ManualResetStaysSignalledUntilReset) {
  Event event;
  ASSERT_TRUE(event.Valid());
  EXPECT_FALSE(event.IsSet());
  EXPECT_FALSE(event.Wait(0ms));
  ASSERT_TRUE(event.Set());
  ASSERT_TRUE(event.Set());  // setting twice is still one signalled state
  EXPECT_TRUE(event.Wait(0ms));
  EXPECT_TRUE(event.Wait(0ms));  // waiting does not consume it
  ASSERT_TRUE(event.Reset());
  EXPECT_FALSE(event.IsSet());
  ASSERT_TRUE(event.Reset());  // resetting an unsignalled event is fine
}

TEST(Event, WaitForAnyPicksTheFirstSignalledInListOrder) {
  Event a, b, c;
  const Event* list[] = {&a, &b, &c};
  EXPECT_EQ(WaitForAny(list, 0ms).status, WaitStatus::kTimeout);
  c.Set();
  b.Set();
  const WaitResult result = WaitForAny(list, 0ms);
  EXPECT_EQ(result.status, WaitStatus::kSignalled);
  EXPECT_EQ(result.index, 1u);
}

TEST(Event, AnotherThreadWakesAWaiter) {
  Event event;
  std::thread setter([&] {
    std::this_thread::sleep_for(20ms);
    event.Set();
  });
  const Event* list[] = {&event};
  const WaitResult result = WaitForAny(list, 10s);
  setter.join();
  EXPECT_EQ(result.status, WaitStatus::kSignalled);
}

TEST(Event, TimeoutsBeyondTheSystemsRangeStillWait) {
  // 2^32 + 5 ms cut to an int would be 5 ms; weeks must stay weeks.
  Event event;
  std::thread setter([&] {
    std::this_thread::sleep_for(100ms);
    event.Set();
  });
  const Event* list[] = {&event};
  const WaitResult result = WaitForAny(list, std::chrono::milliseconds((1LL << 32) + 5));
  setter.join();
  EXPECT_EQ(result.status, WaitStatus::kSignalled);
}

TEST(Event, ClosedOrMovedFromEventsFailTheWait) {
  Event moved_from;
  Event target = std::move(moved_from);
  EXPECT_TRUE(target.Valid());
  EXPECT_FALSE(moved_from.Valid());  // NOLINT(bugprone-use-after-move): the point of the test
  EXPECT_FALSE(moved_from.Set());
  const Event* list[] = {&target, &moved_from};
  EXPECT_EQ(WaitForAny(list, 0ms).status, WaitStatus::kFailed);
}

}  // namespace
}  // namespace platform
