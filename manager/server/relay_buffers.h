#pragma once
// Internal to the server's source files: the buffers a proxied exchange
// relays with (what is read from the upstream, and the piece a body passes
// through), kept per loop between exchanges so that a busy connection does
// not allocate and free them for every request.
//
// One pool per server loop, used only on that loop's thread; not
// thread-safe. It keeps at most kKept sets, each at its usual size: a set
// whose read buffer grew (a large response header) is freed instead, so
// what the pool holds stays bounded whatever the traffic was. A set is held
// only while an exchange runs, never by a connection waiting for its next
// request.
#include <array>
#include <memory>
#include <vector>

#include "server/beast_exchange.h"

namespace server::detail {

struct RelayBuffers {
  // The most one read takes from either side, and what a body is relayed in.
  static constexpr size_t kPiece = 32 * 1024;

  RelayBuffers() {
    // Beast reads no more than the buffer's free room (at least 512 bytes):
    // room for a whole piece lets one read take what has arrived.
    upstream.reserve(kPiece);
  }

  beast::flat_buffer upstream;
  std::array<char, kPiece> piece;
};

class RelayBufferPool {
 public:
  static constexpr size_t kKept = 32;

  RelayBufferPool() = default;
  RelayBufferPool(const RelayBufferPool&) = delete;
  RelayBufferPool& operator=(const RelayBufferPool&) = delete;

  // A set with an empty read buffer: a kept one, or a new one.
  std::unique_ptr<RelayBuffers> Take();
  // Takes `buffers` back when there is room and they are at their usual
  // size; frees them otherwise. Whatever their read buffer holds is dropped.
  void Give(std::unique_ptr<RelayBuffers> buffers);
  size_t KeptCount() const noexcept { return kept_.size(); }

 private:
  std::vector<std::unique_ptr<RelayBuffers>> kept_;
};

// Holds a set taken from `pool` (or a set of its own when `pool` is null)
// and gives it back when released or destroyed.
class RelayBuffersLease {
 public:
  explicit RelayBuffersLease(RelayBufferPool* pool)
      : pool_(pool), buffers_(pool != nullptr ? pool->Take() : std::make_unique<RelayBuffers>()) {}
  ~RelayBuffersLease() { Release(); }
  RelayBuffersLease(const RelayBuffersLease&) = delete;
  RelayBuffersLease& operator=(const RelayBuffersLease&) = delete;

  RelayBuffers& operator*() const noexcept { return *buffers_; }
  RelayBuffers* operator->() const noexcept { return buffers_.get(); }
  explicit operator bool() const noexcept { return buffers_ != nullptr; }
  void Release() {
    if (pool_ != nullptr && buffers_) pool_->Give(std::move(buffers_));
    buffers_.reset();
  }

 private:
  RelayBufferPool* pool_;
  std::unique_ptr<RelayBuffers> buffers_;
};

}  // namespace server::detail
