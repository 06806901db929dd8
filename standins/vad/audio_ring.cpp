/*
 * Keeps a ring of bytes as a head index plus a size, and derives the write position from the two.
 * Push and Pop copy in at most two pieces each, around the wrap. PushOverwrite makes room by
 * dropping the oldest bytes.
 */
#include "audio_ring.h"

#include <algorithm>
#include <cstring>

namespace vad {

size_t AudioRing::Push(const uint8_t* bytes, size_t count) noexcept {
  count = std::min(count, Space());
  const size_t cap = data_.size();
  // The cap == 0 guard avoids a modulo by zero. Count is already clamped to 0 by Space() in that
  // case, so the loop does not run. For example, with cap 8, head 6 and size 1, tail is 7: a push
  // of 3 copies 1 byte at index 7, then 2 bytes at index 0.
  size_t tail = (head_ + size_) % (cap == 0 ? 1 : cap);
  size_t done = 0;
  while (done < count) {
    const size_t chunk = std::min(count - done, cap - tail);
    std::memcpy(data_.data() + tail, bytes + done, chunk);
    done += chunk;
    tail = (tail + chunk) % cap;
  }
  size_ += count;
  return count;
}

void AudioRing::PushOverwrite(const uint8_t* bytes, size_t count) noexcept {
  // When more than the capacity arrives, only the newest bytes are kept; with capacity 4, a push
  // of 6 bytes stores the last 4.
  if (count > data_.size()) {
    bytes += count - data_.size();
    count = data_.size();
  }
  if (count > Space()) Drop(count - Space());
  Push(bytes, count);
}

size_t AudioRing::Pop(uint8_t* out, size_t count) noexcept {
  count = std::min(count, size_);
  const size_t cap = data_.size();
  size_t done = 0;
  while (done < count) {
    const size_t chunk = std::min(count - done, cap - head_);
    std::memcpy(out + done, data_.data() + head_, chunk);
    done += chunk;
    head_ = (head_ + chunk) % cap;
  }
  size_ -= count;
  // Resetting head when the ring empties lets the next push start at index 0 without wrapping.
  if (size_ == 0) head_ = 0;
  return count;
}

void AudioRing::Drop(size_t count) noexcept {
  count = std::min(count, size_);
  if (!data_.empty()) head_ = (head_ + count) % data_.size();
  size_ -= count;
  if (size_ == 0) head_ = 0;
}

}  // namespace vad
