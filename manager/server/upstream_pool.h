#pragma once
// Internal to the server's source files: idle upstream connections kept
// for the next proxied request to the same device server, so that a page's
// many small requests do not each pay for a new connection on both sides.
//
// One pool per server loop; it is used only on that loop's thread (the
// connections belong to the loop's io_context) and is not thread-safe.
// A connection is checked when it is handed out: one that its upstream
// closed, or on which something nobody asked for arrived, is dropped
// instead of being handed out dead. While connections wait, a sweep every
// kSweepInterval closes those found so (so that a device server's end is
// not held open by the pool), and those idle for longer than the idle time.
// A connection beyond the number kept per upstream closes the oldest.
// Destroying the pool closes every connection it holds.
#include <deque>
#include <memory>
#include <optional>

#include <boost/asio/steady_timer.hpp>

#include "server/beast_exchange.h"

namespace server::detail {

class UpstreamPool {
 public:
  static constexpr size_t kIdlePerUpstream = 32;
  static constexpr std::chrono::seconds kIdleTime{30};
  static constexpr std::chrono::seconds kSweepInterval{1};

  UpstreamPool() = default;
  UpstreamPool(const UpstreamPool&) = delete;
  UpstreamPool& operator=(const UpstreamPool&) = delete;
  ~UpstreamPool();

  // An open idle connection to `endpoint` (most recently used first) on
  // which nothing has arrived since its last exchange, or null when there is
  // none. Connections found closed or with bytes waiting are dropped.
  std::shared_ptr<Stream> Take(const tcp::endpoint& endpoint);
  // Keeps `stream`, whose last exchange ended cleanly, for a next request.
  void Give(const tcp::endpoint& endpoint, std::shared_ptr<Stream> stream);
  size_t IdleCount() const { return idle_.size(); }

 private:
  struct Entry {
    tcp::endpoint endpoint;
    std::shared_ptr<Stream> stream;
    Clock::time_point since;
  };
  using Entries = std::deque<Entry>;
  // Closes the entry's connection and erases it; returns the next one.
  Entries::iterator Drop(Entries::iterator entry);
  void DropStale();
  // Arms the sweep when connections wait and it is not armed yet.
  void ArmSweep(const Executor& executor);
  void Sweep();

  Entries idle_;  // oldest first
  // Made with the first connection given, on its loop.
  std::optional<asio::steady_timer> sweep_;
  bool sweep_armed_ = false;
};

}  // namespace server::detail
