/*
 * Implements a single-producer single-consumer ring using two counters that only grow. Each side
 * copies first and then publishes its own counter with a release store. It reads the other side's
 * counter with acquire, so the bytes are visible before the count that covers them. A counter
 * modulo the capacity gives the slot, and a copy that crosses the end is split into two memcpy
 * calls.
 */
#include "frame_queue.h"

#include <algorithm>
#include <cstring>

namespace vad {

// A zero capacity becomes one, so the modulo in Write and Read never divides by zero.
FrameQueue::FrameQueue(size_t capacity_frames)
    : capacity_(capacity_frames == 0 ? 1 : capacity_frames), data_(capacity_ * kFrameBytes) {}

size_t FrameQueue::Available() const noexcept {
  return static_cast<size_t>(written_.load(std::memory_order_acquire) - read_.load(std::memory_order_acquire));
}

size_t FrameQueue::Write(const void* data, size_t frames) noexcept {
  const uint64_t w = written_.load(std::memory_order_relaxed);
  const uint64_t r = read_.load(std::memory_order_acquire);
  // Clamps to the free space: with capacity 10, w 12 and r 5, seven frames are queued, so at most
  // three fit.
  frames = std::min<size_t>(frames, capacity_ - static_cast<size_t>(w - r));
  const size_t at = static_cast<size_t>(w % capacity_);
  // The frames that fit before the buffer's end; the rest, possibly none, go to its start (at 8
  // with five frames: two, then three).
  const size_t first = std::min(frames, capacity_ - at);
  const auto* in = static_cast<const uint8_t*>(data);
  std::memcpy(data_.data() + at * kFrameBytes, in, first * kFrameBytes);
  std::memcpy(data_.data(), in + first * kFrameBytes, (frames - first) * kFrameBytes);
  written_.store(w + frames, std::memory_order_release);
  return frames;
}

size_t FrameQueue::Read(void* out, size_t frames) noexcept {
  const uint64_t r = read_.load(std::memory_order_relaxed);
  const uint64_t w = written_.load(std::memory_order_acquire);
  frames = std::min<size_t>(frames, static_cast<size_t>(w - r));
  const size_t at = static_cast<size_t>(r % capacity_);
  const size_t first = std::min(frames, capacity_ - at);
  auto* o = static_cast<uint8_t*>(out);
  std::memcpy(o, data_.data() + at * kFrameBytes, first * kFrameBytes);
  std::memcpy(o + first * kFrameBytes, data_.data(), (frames - first) * kFrameBytes);
  read_.store(r + frames, std::memory_order_release);
  return frames;
}

size_t FrameQueue::Discard(size_t frames) noexcept {
  const uint64_t r = read_.load(std::memory_order_relaxed);
  const uint64_t w = written_.load(std::memory_order_acquire);
  frames = std::min<size_t>(frames, static_cast<size_t>(w - r));
  // Only read_ moves; the dropped bytes stay until a later Write overwrites them.
  read_.store(r + frames, std::memory_order_release);
  return frames;
}

}  // namespace vad
