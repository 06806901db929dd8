#pragma once
// Internal to the server's source files: idle upstream connections kept
// for the next proxied request to the same device server, so that a page's
// many small requests do not each pay for a new connection on both sides.
//
// One pool per server loop; it is used only on that loop's thread (the
// connections belong to the loop's io_context) and is not thread-safe.
// While a connection waits in the pool, a wait for readability watches it:
// an upstream that closes it (or sends what nobody asked for) gets it
// dropped at once instead of it being handed out dead. Connections idle for
// longer than the idle time, or beyond the number kept per upstream, are
// closed. Destroying the pool closes every connection it holds.
#include <deque>
#include <memory>

#include "server/beast_exchange.h"

namespace server::detail {

class UpstreamPool {
 public:
  static constexpr size_t kIdlePerUpstream = 16;
  static constexpr std::chrono::seconds kIdleTime{30};

  UpstreamPool() = default;
  UpstreamPool(const UpstreamPool&) = delete;
  UpstreamPool& operator=(const UpstreamPool&) = delete;
  ~UpstreamPool();

  // An open idle connection to `endpoint` (most recently used first) on
  // which nothing has arrived since its last exchange, or null when there is
  // none. Connections found closed or with bytes waiting are dropped.
  std::shared_ptr<beast::tcp_stream> Take(const tcp::endpoint& endpoint);
  // Keeps `stream`, whose last exchange ended cleanly, for a next request.
  void Give(const tcp::endpoint& endpoint, std::shared_ptr<beast::tcp_stream> stream);
  size_t IdleCount() const { return idle_.size(); }

 private:
  struct Entry {
    tcp::endpoint endpoint;
    std::shared_ptr<beast::tcp_stream> stream;
    Clock::time_point since;
    bool taken = false;
  };
  void Watch(const std::shared_ptr<Entry>& entry);
  // By value: the caller's reference may be the very element Drop erases.
  void Drop(std::shared_ptr<Entry> entry);
  void DropStale();

  std::deque<std::shared_ptr<Entry>> idle_;  // oldest first
};

}  // namespace server::detail
