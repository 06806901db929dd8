// The kept upstream connections: what the pool hands out again.
#include "server/upstream_pool.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

namespace server::detail {
namespace {

using namespace std::chrono_literals;

// A connected pair on the loopback interface: `ours` as the proxy holds it,
// `theirs` as the upstream's end. The loop is not run, so the pool's watch
// has not seen anything that arrived: Take alone must notice it.
struct ConnectedPair {
  ConnectedPair() : acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)), theirs(io) {
    ours = std::make_shared<Stream>(io);
    ours->socket().connect(acceptor.local_endpoint());
    acceptor.accept(theirs);
    endpoint = acceptor.local_endpoint();
  }
  // Waits (at most 5 s) until something arrived on our end or it was closed.
  bool WaitForArrival() {
    beast::error_code ec;
    ours->socket().non_blocking(true, ec);
    const auto deadline = Clock::now() + 5s;
    while (Clock::now() < deadline) {
      char byte = 0;
      ours->socket().receive(asio::buffer(&byte, 1), tcp::socket::message_peek, ec);
      if (ec != asio::error::would_block) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }

  asio::io_context io;
  tcp::acceptor acceptor;
  tcp::socket theirs;
  std::shared_ptr<Stream> ours;
  tcp::endpoint endpoint;
};

TEST(UpstreamPoolTest, OnlyAConnectionWithNothingArrivedIsHandedOutAgain) {
  struct Case {
    const char* what;
    std::function<void(tcp::socket& theirs)> upstream_does;
    bool handed_out;
  };
  const Case cases[] = {
      {"stays quiet", nullptr, true},
      {"sends an answer nobody asked for",
       [](tcp::socket& theirs) {
         asio::write(theirs, asio::buffer(std::string_view("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nEVIL")));
       },
       false},
      {"closes the connection", [](tcp::socket& theirs) { theirs.close(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConnectedPair pair;
    UpstreamPool pool;
    const auto kept = pair.ours;
    pool.Give(pair.endpoint, pair.ours);
    if (c.upstream_does) {
      c.upstream_does(pair.theirs);
      ASSERT_TRUE(pair.WaitForArrival());
    }
    const auto taken = pool.Take(pair.endpoint);
    EXPECT_EQ(taken != nullptr, c.handed_out);
    if (taken) { EXPECT_EQ(taken, kept); }
    EXPECT_EQ(pool.IdleCount(), 0u);
    if (!c.handed_out) { EXPECT_FALSE(kept->socket().is_open()); }  // dropped, not left open
  }
}

// Without any request taking them, the sweep closes the waiting
// connections whose upstream ended them (the device server's end is not
// held open by the pool) and keeps the quiet ones.
TEST(UpstreamPoolTest, TheSweepClosesWaitingConnectionsTheirUpstreamEnded) {
  ConnectedPair quiet;
  ConnectedPair ended;
  UpstreamPool pool;
  pool.Give(quiet.endpoint, quiet.ours);
  pool.Give(ended.endpoint, ended.ours);
  ended.theirs.close();
  ASSERT_TRUE(ended.WaitForArrival());
  // The sweep runs on the loop of the first connection given.
  asio::io_context& io = quiet.io;
  const auto deadline = Clock::now() + UpstreamPool::kSweepInterval * 5;
  while (ended.ours->socket().is_open() && Clock::now() < deadline) {
    io.run_for(10ms);
    if (io.stopped()) io.restart();
  }
  EXPECT_FALSE(ended.ours->socket().is_open());
  EXPECT_TRUE(quiet.ours->socket().is_open());
  EXPECT_EQ(pool.IdleCount(), 1u);
  EXPECT_EQ(pool.Take(quiet.endpoint), quiet.ours);
}

// Beyond the number kept per upstream, the oldest connection to that
// upstream is closed for each newer one: many more than that number given
// in turn leave the newest ones kept, open, and the others closed.
TEST(UpstreamPoolTest, BeyondTheNumberKeptTheOldestIsClosedForEachNewerOne) {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  const tcp::endpoint endpoint = acceptor.local_endpoint();
  constexpr size_t kGiven = 4 * UpstreamPool::kIdlePerUpstream + 8;
  std::vector<tcp::socket> theirs;
  std::vector<std::shared_ptr<Stream>> given;
  UpstreamPool pool;
  for (size_t i = 0; i < kGiven; ++i) {
    given.push_back(std::make_shared<Stream>(io));
    given.back()->socket().connect(endpoint);
    theirs.push_back(acceptor.accept());
    pool.Give(endpoint, given.back());
  }
  EXPECT_EQ(pool.IdleCount(), UpstreamPool::kIdlePerUpstream);
  for (size_t i = 0; i < kGiven; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(given[i]->socket().is_open(), i >= kGiven - UpstreamPool::kIdlePerUpstream);
  }
  EXPECT_EQ(pool.Take(endpoint), given.back());  // the most recent first
}

}  // namespace
}  // namespace server::detail
