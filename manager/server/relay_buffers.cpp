/*
 * Take hands out a kept set, or a new one when none is kept; Give keeps a set only below kKept and
 * only while its read buffer has not grown.
 */
#include "server/relay_buffers.h"

namespace server::detail {

std::unique_ptr<RelayBuffers> RelayBufferPool::Take() {
  if (kept_.empty()) return std::make_unique<RelayBuffers>();
  std::unique_ptr<RelayBuffers> buffers = std::move(kept_.back());
  kept_.pop_back();
  return buffers;
}

void RelayBufferPool::Give(std::unique_ptr<RelayBuffers> buffers) {
  if (!buffers || kept_.size() >= kKept || buffers->upstream.capacity() > RelayBuffers::kPiece) return;
  buffers->upstream.clear();
  kept_.push_back(std::move(buffers));
}

}  // namespace server::detail
