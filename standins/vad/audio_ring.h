#pragma once
// A first-in first-out store of audio bytes with a fixed capacity, used for
// the playback and recording sides of a virtual device. Capacity is fixed at
// construction, so nothing allocates while audio flows. Single-threaded.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vad {

class AudioRing {
 public:
  explicit AudioRing(size_t capacity_bytes) : data_(capacity_bytes) {}

  size_t Size() const noexcept { return size_; }
  size_t Space() const noexcept { return data_.size() - size_; }
  size_t Capacity() const noexcept { return data_.size(); }

  // Appends up to `bytes`; returns how many were taken.
  size_t Push(const uint8_t* bytes, size_t count) noexcept;
  // Appends all bytes, dropping the oldest ones to make room.
  void PushOverwrite(const uint8_t* bytes, size_t count) noexcept;
  // Removes up to `count` bytes into `out`; returns how many.
  size_t Pop(uint8_t* out, size_t count) noexcept;
  void Drop(size_t count) noexcept;
  void Clear() noexcept { head_ = size_ = 0; }

 private:
  std::vector<uint8_t> data_;
  size_t head_ = 0;  // index of the oldest byte
  size_t size_ = 0;
};

}  // namespace vad
