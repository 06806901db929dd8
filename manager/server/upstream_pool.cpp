#include "server/upstream_pool.h"

#include <algorithm>

namespace server::detail {
namespace {

void CloseStream(beast::tcp_stream& stream) {
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  stream.socket().close(ignored);
}

// Whether an idle connection is as it was left: nothing arrived on it and
// its upstream has not closed it. The watch finds either too, but only once
// the loop gets to run its handler; a request taking the connection before
// that would read what the upstream sent unasked as its own answer.
bool StillQuiet(tcp::socket& socket) {
  beast::error_code ec;
  // Set once: the mode stays with the socket for its next exchanges (its
  // asynchronous operations do not depend on it).
  if (!socket.non_blocking()) socket.non_blocking(true, ec);
  if (ec) return false;
  char byte = 0;
  socket.receive(asio::buffer(&byte, 1), tcp::socket::message_peek, ec);
  return ec == asio::error::would_block;
}

}  // namespace

UpstreamPool::~UpstreamPool() {
  for (const auto& entry : idle_) {
    entry->taken = true;
    CloseStream(*entry->stream);
  }
}

std::shared_ptr<beast::tcp_stream> UpstreamPool::Take(const tcp::endpoint& endpoint) {
  DropStale();
  for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
    if ((*it)->endpoint != endpoint) continue;
    const std::shared_ptr<Entry> entry = *it;
    if (!StillQuiet(entry->stream->socket())) {
      Drop(entry);
      return Take(endpoint);
    }
    idle_.erase(std::next(it).base());
    entry->taken = true;
    beast::error_code ignored;
    entry->stream->socket().cancel(ignored);  // the watch ends, aborted
    return entry->stream;
  }
  return nullptr;
}

void UpstreamPool::Give(const tcp::endpoint& endpoint, std::shared_ptr<beast::tcp_stream> stream) {
  DropStale();
  size_t same = 0;
  for (const auto& entry : idle_) same += entry->endpoint == endpoint ? 1 : 0;
  if (same >= kIdlePerUpstream) {
    const auto oldest = std::find_if(idle_.begin(), idle_.end(), [&](const auto& e) { return e->endpoint == endpoint; });
    Drop(*oldest);
  }
  stream->expires_never();
  auto entry = std::make_shared<Entry>(Entry{endpoint, std::move(stream), Clock::now()});
  idle_.push_back(entry);
  Watch(entry);
}

void UpstreamPool::Watch(const std::shared_ptr<Entry>& entry) {
  // `this` outlives the wait: the pool dies with its loop, after the
  // loop's last handler ran or was destroyed.
  entry->stream->socket().async_wait(tcp::socket::wait_read, [this, entry](beast::error_code ec) {
    if (entry->taken || ec == asio::error::operation_aborted) return;
    // Readable while idle: closed by the upstream, or bytes nobody asked
    // for. Either way the connection cannot carry another exchange.
    Drop(entry);
  });
}

void UpstreamPool::Drop(std::shared_ptr<Entry> entry) {
  const auto it = std::find(idle_.begin(), idle_.end(), entry);
  if (it != idle_.end()) idle_.erase(it);
  entry->taken = true;
  CloseStream(*entry->stream);
}

void UpstreamPool::DropStale() {
  const auto now = Clock::now();
  while (!idle_.empty() && now - idle_.front()->since > kIdleTime) Drop(idle_.front());
}

}  // namespace server::detail
