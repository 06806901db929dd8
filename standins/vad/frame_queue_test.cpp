/*
 * Tests FrameQueue's order and truncation across the wrap, Discard dropping the oldest frames, and
 * two threads passing 200000 frames through a 64-frame queue. Frames builds each frame as the pair
 * (n, -n), so a checked frame shows both its number and that its two samples stayed together.
 */
#include "frame_queue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

namespace vad {
namespace {

std::vector<int32_t> Frames(int32_t first, size_t count) {
  std::vector<int32_t> v;
  for (size_t i = 0; i < count; ++i) {
    v.push_back(first + static_cast<int32_t>(i));
    v.push_back(-(first + static_cast<int32_t>(i)));
  }
  return v;
}

TEST(FrameQueue, KeepsOrderAcrossTheWrapAndRefusesWhatDoesNotFit) {
  FrameQueue q(10);
  std::vector<int32_t> out(20);
  ASSERT_EQ(q.Write(Frames(0, 7).data(), 7), 7u);
  ASSERT_EQ(q.Read(out.data(), 5), 5u);
  // Eight more: three wrap around the end.
  ASSERT_EQ(q.Write(Frames(7, 9).data(), 9), 8u);
  // Two frames remained after the read, so only eight of the nine fit, which fills the queue at
  // ten.
  EXPECT_EQ(q.Available(), 10u);
  ASSERT_EQ(q.Read(out.data(), 20), 10u);
  // The ten frames read are 5 and 6, then 7 through 14; frame 15 was refused.
  EXPECT_EQ(std::vector<int32_t>(out.begin(), out.begin() + 20), Frames(5, 10));
  EXPECT_EQ(q.Read(out.data(), 1), 0u);
}

TEST(FrameQueue, DiscardDropsTheOldestFrames) {
  FrameQueue q(8);
  q.Write(Frames(0, 6).data(), 6);
  // After frames 0 to 3 are dropped the read starts at 4, and once frames 4 and 5 are read nothing
  // is left to discard.
  EXPECT_EQ(q.Discard(4), 4u);
  std::vector<int32_t> out(4);
  ASSERT_EQ(q.Read(out.data(), 2), 2u);
  EXPECT_EQ(out, Frames(4, 2));
  EXPECT_EQ(q.Discard(3), 0u);
}

TEST(FrameQueue, TwoThreadsPassEveryFrameInOrder) {
  FrameQueue q(64);
  constexpr int32_t kTotal = 200000;
  std::thread producer([&q] {
    int32_t next = 0;
    while (next < kTotal) {
      // Chunks of 37 against reads of 50 give partial writes and wraps at changing offsets; next
      // advances only by what Write accepted, so refused frames are sent again.
      const size_t n = std::min<int32_t>(37, kTotal - next);
      next += static_cast<int32_t>(q.Write(Frames(next, n).data(), n));
    }
  });
  std::vector<int32_t> out(2 * 50);
  int32_t expected = 0;
  bool in_order = true;
  // The consumer polls without waiting until every frame has arrived.
  while (expected < kTotal) {
    const size_t got = q.Read(out.data(), 50);
    for (size_t i = 0; i < got; ++i) {
      in_order = in_order && out[2 * i] == expected && out[2 * i + 1] == -expected;
      ++expected;
    }
  }
  producer.join();
  EXPECT_TRUE(in_order);
  EXPECT_EQ(q.Available(), 0u);
}

}  // namespace
}  // namespace vad
