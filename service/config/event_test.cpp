#include "config/event.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "config/config_errors.h"

namespace norvex {
namespace {

using namespace std::chrono_literals;

// Runs WaitForEvents on another thread with a deadline: when nothing comes
// in time the rescue event (last in the list) ends the wait and the test
// fails instead of hanging.
CEvent* WaitWithDeadline(std::vector<CEvent*> events, CEvent& rescue, std::chrono::milliseconds deadline) {
  events.push_back(&rescue);
  auto waiter = std::async(std::launch::async, [&] { return WaitForEvents(events); });
  if (waiter.wait_for(deadline) != std::future_status::ready) {
    rescue.Set();
    ADD_FAILURE() << "WaitForEvents did not return in time";
  }
  CEvent* result = waiter.get();
  return result == &rescue ? nullptr : result;
}

TEST(WaitForEvents, FirstSignalledInListOrderWinsAndIsReset) {
  CEvent a, b, c;
  b.Set();
  c.Set();
  EXPECT_EQ(WaitForEvents({&a, &b, &c}), &b);
  EXPECT_FALSE(b.IsSet()) << "the returned event is reset";
  EXPECT_TRUE(c.IsSet()) << "the others are left alone";
  EXPECT_EQ(WaitForEvents({&a, &b, &c}), &c);
  EXPECT_FALSE(c.IsSet());
  // The order of the list decides, not the order of signalling.
  a.Set();
  c.Set();
  EXPECT_EQ(WaitForEvents({&c, &a}), &c);
  EXPECT_EQ(WaitForEvents({&c, &a}), &a);
}

TEST(WaitForEvents, WakesWhenAnotherThreadSets) {
  CEvent stop, reload, rescue;
  std::thread setter([&] {
    std::this_thread::sleep_for(30ms);
    reload.Set();
  });
  EXPECT_EQ(WaitWithDeadline({&stop, &reload}, rescue, 5s), &reload);
  setter.join();
  EXPECT_FALSE(reload.IsSet());
}

TEST(WaitForEvents, FailuresThrowWithTheirMessages) {
  CEvent good, closed;
  closed.Close();
  EXPECT_FALSE(closed.IsValid());
  struct Case {
    const char* what;
    std::vector<CEvent*> events;
  };
  const Case cases[] = {{"closed event", {&good, &closed}}, {"null event", {&good, nullptr}}};
  for (const Case& c : cases) {
    try {
      WaitForEvents(c.events);
      ADD_FAILURE() << c.what << ": no exception";
    } catch (const EventError& e) {
      EXPECT_STREQ(e.what(), "Wait for event") << c.what;
      EXPECT_EQ(e.Code(), 0xFFFFFFFFu) << c.what;
    }
  }
  try {
    closed.Set();
    ADD_FAILURE() << "Set on a closed event did not throw";
  } catch (const EventError& e) {
    EXPECT_STREQ(e.what(), "Cannot open set event");
    EXPECT_EQ(e.Code(), 6u);
  }
  closed.Close();  // closing twice is harmless
}

}  // namespace
}  // namespace norvex
