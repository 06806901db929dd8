#pragma once
// A lock-free queue of audio frames between exactly one producer thread and
// exactly one consumer thread: the hand-over between the driver host's
// event loop and the sound server's real-time thread. Capacity is fixed at
// construction; no call allocates, blocks or makes a system call, so both
// sides may call it from a real-time callback.
//
// Producer: Write. Consumer: Read and Discard. Either side: Available (a
// snapshot: the producer sees at least, the consumer at most what is
// there by the time it acts). A frame is kFrameBytes bytes; counts are
// in frames.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vad {

class FrameQueue {
 public:
  static constexpr size_t kFrameBytes = 8;  // two 32-bit samples

  explicit FrameQueue(size_t capacity_frames);
  FrameQueue(const FrameQueue&) = delete;
  FrameQueue& operator=(const FrameQueue&) = delete;

  size_t Capacity() const noexcept { return capacity_; }
  size_t Available() const noexcept;
  // Frames ever written (either side; the producer's count as last stored).
  uint64_t Written() const noexcept { return written_.load(std::memory_order_acquire); }
  // Appends up to `frames` frames; returns how many fitted.
  size_t Write(const void* data, size_t frames) noexcept;
  // Takes up to `frames` frames into `out`; returns how many.
  size_t Read(void* out, size_t frames) noexcept;
  // Drops up to `frames` of the oldest frames; returns how many.
  size_t Discard(size_t frames) noexcept;

 private:
  const size_t capacity_;
  std::vector<uint8_t> data_;
  // Frames ever written and read; their difference is the fill.
  alignas(64) std::atomic<uint64_t> written_{0};
  alignas(64) std::atomic<uint64_t> read_{0};
};

}  // namespace vad
