// The relay buffers kept per loop: what comes back out, and how much is kept.
#include "server/relay_buffers.h"

#include <gtest/gtest.h>

namespace server::detail {
namespace {

TEST(RelayBufferPoolTest, ASetComesBackEmptyAndAtItsUsualSize) {
  RelayBufferPool pool;
  auto buffers = pool.Take();
  RelayBuffers* const first = buffers.get();
  const auto written = asio::buffer_copy(buffers->upstream.prepare(5), asio::buffer(std::string_view("HTTP/")));
  buffers->upstream.commit(written);
  pool.Give(std::move(buffers));
  ASSERT_EQ(pool.KeptCount(), 1u);

  const auto again = pool.Take();
  EXPECT_EQ(again.get(), first);  // the same set, not a new one
  EXPECT_EQ(again->upstream.size(), 0u);  // what the last exchange left is gone
  EXPECT_GE(again->upstream.capacity(), RelayBuffers::kPiece);
}

TEST(RelayBufferPoolTest, WhatIsKeptStaysBounded) {
  struct Case {
    const char* what;
    size_t given;
    size_t grown_to;  // 0: left at its usual size
    size_t kept;
  };
  const Case cases[] = {
      {"more sets than are kept", RelayBufferPool::kKept + 8, 0, RelayBufferPool::kKept},
      {"sets whose read buffer grew for a large header", 4, 4 * RelayBuffers::kPiece, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RelayBufferPool pool;
    std::vector<std::unique_ptr<RelayBuffers>> out;
    for (size_t i = 0; i < c.given; ++i) {
      out.push_back(pool.Take());
      if (c.grown_to != 0) out.back()->upstream.reserve(c.grown_to);
    }
    for (auto& buffers : out) pool.Give(std::move(buffers));
    EXPECT_EQ(pool.KeptCount(), c.kept);
  }
}

TEST(RelayBufferPoolTest, ALeaseGivesItsSetBackOnce) {
  RelayBufferPool pool;
  {
    RelayBuffersLease lease(&pool);
    ASSERT_TRUE(lease);
    EXPECT_EQ(pool.KeptCount(), 0u);
    lease.Release();  // early, as a tunnel does
    EXPECT_FALSE(lease);
    EXPECT_EQ(pool.KeptCount(), 1u);
  }
  EXPECT_EQ(pool.KeptCount(), 1u);  // not given a second time by the destructor
  {
    RelayBuffersLease lease(&pool);
    EXPECT_EQ(pool.KeptCount(), 0u);
  }
  EXPECT_EQ(pool.KeptCount(), 1u);
}

}  // namespace
}  // namespace server::detail
