// Interface arrival and removal notifications and the present list, with
// interface sockets published the way the driver host publishes them.
#include "platform/device_interface.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/device_wire.h"
#include "platform/error_codes.h"
#include "platform/local_socket.h"
#include "platform/text.h"
#include "registry_test_support.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string LinkName(const wchar_t* instance_id) {
  return ToUtf8(InterfaceSymbolicLink(instance_id, kControlInterfaceClass));
}

// Publishes a socket under its final name only once it listens, as the
// host does.
LocalSocket Publish(const std::string& name) {
  fs::create_directories(wire::DevicesFolder());
  LocalSocket listener;
  EXPECT_EQ(LocalSocket::Listen(wire::DevicesFolder(), ".new", listener), 0u);
  fs::rename(wire::DevicesFolder() / ".new", wire::DevicesFolder() / name);
  return listener;
}

struct Event {
  InterfaceAction action;
  std::wstring link;
  bool operator==(const Event&) const = default;
};

class Collector {
 public:
  void operator()(InterfaceAction a, const std::wstring& link) {
    std::lock_guard lock(mutex_);
    events_.push_back({a, link});
  }
  std::vector<Event> WaitForCount(size_t n, std::chrono::milliseconds within = 3s) {
    const auto end = std::chrono::steady_clock::now() + within;
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (events_.size() >= n || std::chrono::steady_clock::now() > end) return events_;
      }
      std::this_thread::sleep_for(2ms);
    }
  }

 private:
  std::mutex mutex_;
  std::vector<Event> events_;
};

using DeviceInterfaceTest = registry::testing::RegistryTest;

// A stand-in for the driver host's own socket and a registration that
// watches it: `watch` receives the host's end of the registration's
// connection, whose closing tells the registration that the host died.
struct WatchedHost {
  Collector collector;
  std::unique_ptr<InterfaceNotification> registration;
  LocalSocket host;
  LocalSocket watch;

  void Start() {
    fs::create_directories(wire::DriverHostFolder());
    ASSERT_EQ(LocalSocket::Listen(wire::DriverHostFolder(), "host.sock", host), 0u);
    ASSERT_EQ(InterfaceNotification::Register(kControlInterfaceClass, std::ref(collector), &registration), 0u);
    ASSERT_EQ(host.Accept(watch), 0);
  }
};

TEST_F(DeviceInterfaceTest, SymbolicLinksHaveTheSystemsForm) {
  EXPECT_EQ(InterfaceSymbolicLink(L"ROOT\\MEDIA\\0000", kControlInterfaceClass),
            L"\\\\?\\ROOT#MEDIA#0000#{ac4d81cc-5790-417e-9279-43f839fae574}");
}

TEST_F(DeviceInterfaceTest, AnnouncesArrivalsAndRemovalsOfTheClassOnly) {
  Collector collector;
  std::unique_ptr<InterfaceNotification> registration;
  ASSERT_EQ(InterfaceNotification::Register(kControlInterfaceClass, std::ref(collector), &registration), 0u);
  const std::string a = LinkName(L"ROOT\\MEDIA\\0000");
  {
    LocalSocket device = Publish(a);
    // Not interfaces of the class: another class, a hidden file, no prefix.
    LocalSocket other = Publish("\\\\?\\ROOT#MEDIA#0001#{6994ad04-93ef-11d0-a3cc-00a0c9223196}");
    LocalSocket hidden = Publish(".host-scratch");
    LocalSocket bare = Publish("ROOT#MEDIA#0002#{ac4d81cc-5790-417e-9279-43f839fae574}");
    const auto events = collector.WaitForCount(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], (Event{InterfaceAction::kArrival, FromUtf8(a)}));
    // Published again over the same name (a restarted host): still one arrival.
    LocalSocket again = Publish(a);
    fs::remove(wire::DevicesFolder() / a);
    const auto after = collector.WaitForCount(2);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[1], (Event{InterfaceAction::kRemoval, FromUtf8(a)}));
  }
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(collector.WaitForCount(3, 0ms).size(), 2u);
}

TEST_F(DeviceInterfaceTest, InterfacesOfADeadHostAreAnnouncedAsRemoved) {
  const std::string a = LinkName(L"ROOT\\MEDIA\\0000");
  const std::string b = LinkName(L"ROOT\\MEDIA\\0001");
  LocalSocket device_a = Publish(a);
  LocalSocket device_b = Publish(b);
  WatchedHost w;
  ASSERT_NO_FATAL_FAILURE(w.Start());
  // The host dies: its sockets stay on disk, nobody listens on them. A
  // device the new host already serves again (b) is not removed.
  device_a.Close();
  w.watch.Close();
  w.host.Close();
  const auto events = w.collector.WaitForCount(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (Event{InterfaceAction::kRemoval, FromUtf8(a)}));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(w.collector.WaitForCount(2, 0ms).size(), 1u);
}

// A killed host's descriptors are closed one by one: its connection to the
// watcher can end while a device socket still listens. That socket is
// announced as removed once it stops listening.
TEST_F(DeviceInterfaceTest, ASocketThatOutlivesTheDeadHostsConnectionIsRemovedOnceItCloses) {
  const std::string a = LinkName(L"ROOT\\MEDIA\\0000");
  LocalSocket device_a = Publish(a);
  WatchedHost w;
  ASSERT_NO_FATAL_FAILURE(w.Start());
  w.watch.Close();
  w.host.Close();
  // The registration has looked while the socket still listened.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(w.collector.WaitForCount(1, 0ms).empty());
  device_a.Close();
  const auto events = w.collector.WaitForCount(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (Event{InterfaceAction::kRemoval, FromUtf8(a)}));
}

TEST_F(DeviceInterfaceTest, ThePresentListHoldsLiveInterfacesInOrder) {
  const std::string a = LinkName(L"ROOT\\MEDIA\\0000");
  const std::string b = LinkName(L"ROOT\\MEDIA\\0001");
  const std::string stale = LinkName(L"ROOT\\MEDIA\\0002");
  LocalSocket device_b = Publish(b);
  LocalSocket device_a = Publish(a);
  { LocalSocket gone = Publish(stale); }
  std::vector<std::wstring> links;
  ASSERT_EQ(ListPresentInterfaces(kControlInterfaceClass, &links), 0u);
  EXPECT_EQ(links, (std::vector<std::wstring>{FromUtf8(a), FromUtf8(b)}));
}

}  // namespace
}  // namespace platform
