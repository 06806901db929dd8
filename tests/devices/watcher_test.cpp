// CInstanceWatcher with the driver host publishing and removing devices.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "devices/device_installation.h"
#include "devices/device_key.h"
#include "devices/host_fixture.h"
#include "devices/instance_watcher.h"
#include "logging/log.h"
#include "platform/device_interface.h"

namespace norvex {
namespace {

using namespace std::chrono_literals;
using arvix::test::Eventually;

// Records each callback in order as "<kind> <device key>". The mutex lets the test read the list
// while callbacks are adding to it.
class RecordingWatcher : public CInstanceWatcher {
 public:
  RecordingWatcher() : CInstanceWatcher(platform::kControlInterfaceClass) {}
  // Stop runs here because, once this destructor returns, events_ is destroyed and the overrides
  // no longer apply. Stop itself produces removal callbacks.
  ~RecordingWatcher() override { Stop(); }
  using CInstanceWatcher::OnNotification;

  // Returns a copy, so the caller inspects the events without holding the lock.
  std::vector<std::wstring> Events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  size_t Count() const { return Events().size(); }

 protected:
  // MakeDeviceKey shortens the path to a key such as ROOT#MEDIA#0000, which keeps the expected
  // lists independent of the interface class part.
  void OnArrival(const std::wstring& path) override { Record(L"arrival " + MakeDeviceKey(path)); }
  void OnRemoval(const std::wstring& path) override { Record(L"removal " + MakeDeviceKey(path)); }
  void OnRemoved(const std::wstring& path) override { Record(L"removed " + MakeDeviceKey(path)); }

 private:
  void Record(std::wstring e) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(e));
  }
  // Declared mutable so that the const Events() can lock it.
  mutable std::mutex mutex_;
  std::vector<std::wstring> events_;
};

using Events = std::vector<std::wstring>;

class WatcherTest : public arvix::test::HostFixture {};

TEST_F(WatcherTest, ReportsEachPresentDeviceOnceAndFollowsChanges) {
  RecordingWatcher watcher;
  ASSERT_TRUE(watcher.Start());
  // Checked right after Start, without waiting: a device that is already present is reported
  // during Start.
  EXPECT_EQ(watcher.Events(), Events{L"arrival ROOT#MEDIA#0000"});
  // Announced again by a notification or added again: still one arrival.
  watcher.OnNotification(platform::InterfaceAction::kArrival, link_);
  watcher.Add(link_);
  // A removal of a path never listed changes nothing.
  watcher.OnNotification(platform::InterfaceAction::kRemoval,
                         platform::InterfaceSymbolicLink(L"ROOT\\MEDIA\\0099", platform::kControlInterfaceClass));
  // Paths compare with case: another spelling is another path.
  watcher.OnNotification(platform::InterfaceAction::kRemoval, L"\\\\?\\root#media#0000#{ac4d81cc-5790-417e-9279-43f839fae574}");
  // None of the four injected calls added an event.
  EXPECT_EQ(watcher.Events(), Events{L"arrival ROOT#MEDIA#0000"});

  ASSERT_FALSE(AddOneDevice().empty());
  // The arrival comes asynchronously from the host, so the test polls for it.
  ASSERT_TRUE(Eventually([&] { return watcher.Count() == 2; }));
  bool restart = false;
  // RemoveDevice takes the backslash instance id. restart is only an output here.
  ASSERT_TRUE(RemoveDevice(std::wstring(L"ROOT\\MEDIA\\0000"), &restart));
  // The count reaches 4 because a removal produces two events, "removal" and then "removed".
  ASSERT_TRUE(Eventually([&] { return watcher.Count() == 4; }));
  EXPECT_EQ(watcher.Events(), (Events{L"arrival ROOT#MEDIA#0000", L"arrival ROOT#MEDIA#0001",
                                      L"removal ROOT#MEDIA#0000", L"removed ROOT#MEDIA#0000"}));
  EXPECT_EQ(watcher.Paths(), std::vector<std::wstring>{platform::InterfaceSymbolicLink(
                                 L"ROOT\\MEDIA\\0001", platform::kControlInterfaceClass)});
}

TEST_F(WatcherTest, StopReportsEveryRemovalBeforeAnyRemoved) {
  ASSERT_FALSE(AddOneDevice().empty());
  ASSERT_FALSE(AddOneDevice().empty());
  RecordingWatcher watcher;
  ASSERT_TRUE(watcher.Start());
  // Three arrivals: the fixture's device and the two added above.
  ASSERT_EQ(watcher.Count(), 3u);
  watcher.Stop();
  const Events events = watcher.Events();
  // The first three arrivals are skipped. The "removal" events follow the order in which devices
  // were added, and the "removed" events follow the reverse order.
  EXPECT_EQ(Events(events.begin() + 3, events.end()),
            (Events{L"removal ROOT#MEDIA#0000", L"removal ROOT#MEDIA#0001", L"removal ROOT#MEDIA#0002",
                    L"removed ROOT#MEDIA#0002", L"removed ROOT#MEDIA#0001", L"removed ROOT#MEDIA#0000"}));
  EXPECT_TRUE(watcher.Paths().empty());
  // Stopped means unregistered: a new device is not reported.
  ASSERT_FALSE(AddOneDevice().empty());
  // No event can be waited for, so a fixed pause gives a stray arrival time to show up.
  std::this_thread::sleep_for(200ms);
  // 3 arrivals plus 6 events from Stop make 9, and nothing more.
  EXPECT_EQ(watcher.Count(), 9u);
}

class EmptyWatcherTest : public arvix::test::HostFixture {
 protected:
  // false skips the fixture's device, so the host starts with none.
  EmptyWatcherTest() : HostFixture(false) {}
};

TEST_F(EmptyWatcherTest, StartsWithNoDeviceAndHearsTheFirstOne) {
  RecordingWatcher watcher;
  ASSERT_TRUE(watcher.Start());
  EXPECT_TRUE(watcher.Events().empty());
  ASSERT_FALSE(AddOneDevice().empty());
  ASSERT_TRUE(Eventually([&] { return watcher.Count() == 1; }));
  // The first device added to an empty host gets 0000.
  EXPECT_EQ(watcher.Events(), Events{L"arrival ROOT#MEDIA#0000"});
}

}  // namespace
}  // namespace norvex
