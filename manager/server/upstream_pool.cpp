#include "server/upstream_pool.h"

#include <algorithm>

namespace server::detail {
namespace {

void CloseStream(Stream& stream) {
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  stream.socket().close(ignored);
}

// Whether an idle connection is as it was left: nothing arrived on it and
// its upstream has not closed it. The sweep finds either too, but only at
// its next turn; a request taking the connection before that would read
// what the upstream sent unasked as its own answer.
bool StillQuiet(Socket& socket) {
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
  for (Entry& entry : idle_) CloseStream(*entry.stream);
}

std::shared_ptr<Stream> UpstreamPool::Take(const tcp::endpoint& endpoint) {
  DropStale();
  for (auto it = idle_.end(); it != idle_.begin();) {
    --it;
    if (it->endpoint != endpoint) continue;
    if (!StillQuiet(it->stream->socket())) {
      it = Drop(it);
      continue;
    }
    std::shared_ptr<Stream> stream = std::move(it->stream);
    idle_.erase(it);
    return stream;
  }
  return nullptr;
}

void UpstreamPool::Give(const tcp::endpoint& endpoint, std::shared_ptr<Stream> stream) {
  DropStale();
  size_t same = 0;
  for (const Entry& entry : idle_) same += entry.endpoint == endpoint ? 1 : 0;
  if (same >= kIdlePerUpstream) {
    Drop(std::find_if(idle_.begin(), idle_.end(), [&](const Entry& e) { return e.endpoint == endpoint; }));
  }
  stream->expires_never();
  const Executor executor = stream->get_executor();
  idle_.push_back(Entry{endpoint, std::move(stream), Clock::now()});
  ArmSweep(executor);
}

void UpstreamPool::ArmSweep(const Executor& executor) {
  if (sweep_armed_ || idle_.empty()) return;
  if (!sweep_) sweep_.emplace(executor);
  sweep_armed_ = true;
  sweep_->expires_after(kSweepInterval);
  // `this` outlives the wait: destroying the pool destroys the timer, which
  // ends the wait as aborted.
  sweep_->async_wait([this](beast::error_code ec) {
    if (ec == asio::error::operation_aborted) return;
    sweep_armed_ = false;
    Sweep();
  });
}

void UpstreamPool::Sweep() {
  DropStale();
  for (auto it = idle_.begin(); it != idle_.end();) {
    // Readable while idle: closed by the upstream, or bytes nobody asked
    // for. Either way the connection cannot carry another exchange.
    it = StillQuiet(it->stream->socket()) ? std::next(it) : Drop(it);
  }
  if (!idle_.empty()) ArmSweep(idle_.front().stream->get_executor());
}

UpstreamPool::Entries::iterator UpstreamPool::Drop(Entries::iterator entry) {
  CloseStream(*entry->stream);
  return idle_.erase(entry);
}

void UpstreamPool::DropStale() {
  const auto now = Clock::now();
  while (!idle_.empty() && now - idle_.front().since > kIdleTime) Drop(idle_.begin());
}

}  // namespace server::detail
