// Closing a key from another thread while a thread arms or waits in
// NotifyChange: no crash, no wait that never ends, and an arming that comes
// after the close fails with ERROR_INVALID_HANDLE.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>

#include "platform/error_codes.h"
#include "platform/registry.h"
#include "registry_test_support.h"

namespace platform::registry {
namespace {

using testing::kFireDeadline;
using testing::RegistryTest;

constexpr int kRounds = 300;

TEST_F(RegistryTest, ClosedKeyRefusesToArm) {
  Key key = MakeKey(L"SOFTWARE\\Race");
  key.Close();
  Event event;
  EXPECT_EQ(key.NotifyChange(false, kNotifyChangeLastSet, &event), kErrorInvalidHandle);
  EXPECT_EQ(key.NotifyChange(false, kNotifyChangeLastSet, nullptr), kErrorInvalidHandle);
  EXPECT_FALSE(event.IsSet());
}

// Each round closes the key on this thread while another thread arms a
// watch on it; with the rounds' varying delays the close falls before the
// arming in some rounds and during the wait in others. `synchronous`
// selects the form.
void CloseWhileArming(RegistryTest& test, bool synchronous) {
  int armed_first = 0;
  int closed_first = 0;
  for (int round = 0; round < kRounds; ++round) {
    // Leaked when a round hangs, so that the stuck thread never meets a
    // destroyed key; the test has failed then anyway.
    auto key = std::make_unique<Key>();
    ASSERT_EQ(Key::Create(Hive::kLocalMachine, L"SOFTWARE\\Race", kKeyAllAccess, *key), 0u);
    auto event = std::make_unique<Event>();
    std::promise<uint32_t> result;
    std::future<uint32_t> done = result.get_future();
    std::thread watcher([&, k = key.get(), e = event.get()] {
      result.set_value(k->NotifyChange(false, kNotifyChangeLastSet, synchronous ? nullptr : e));
    });
    for (int spin = 0; spin < round % 50; ++spin) std::this_thread::yield();
    key->Close();
    if (done.wait_for(kFireDeadline) != std::future_status::ready) {
      watcher.detach();
      (void)key.release();
      (void)event.release();
      FAIL() << "round " << round << ": the watch did not end after Close";
    }
    watcher.join();
    const uint32_t rc = done.get();
    if (rc == kErrorInvalidHandle) {
      ++closed_first;
    } else {
      ASSERT_EQ(rc, 0u) << "round " << round;
      ++armed_first;
      // An asynchronous registration armed before the close is fired by it.
      if (!synchronous) { EXPECT_TRUE(event->Wait(kFireDeadline)) << "round " << round; }
    }
  }
  (void)test;
  // Both orders really happened (reported, not required: a slow machine may
  // keep to one of them).
  ::testing::Test::RecordProperty(synchronous ? "sync_armed_first" : "async_armed_first", armed_first);
  ::testing::Test::RecordProperty(synchronous ? "sync_closed_first" : "async_closed_first", closed_first);
}

TEST_F(RegistryTest, CloseRacesASynchronousWatch) { CloseWhileArming(*this, true); }
TEST_F(RegistryTest, CloseRacesAnAsynchronousWatch) { CloseWhileArming(*this, false); }

}  // namespace
}  // namespace platform::registry
