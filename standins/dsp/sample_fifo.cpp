/*
 * A ring buffer of interleaved stereo frames held as floats. Push converts incoming samples from
 * the given format at the tail, or writes silence for a null pointer. Pop converts from the head
 * into the caller's format. Both split a transfer that wraps into two pieces, and head_ and size_
 * advance only after the copy.
 */
#include "sample_fifo.h"

#include <algorithm>

#include "processing/library_contract.h"
#include "sample_format.h"

namespace dsp {
namespace {
constexpr size_t kChannels = 2;
}

SampleFifo::SampleFifo(size_t capacity_frames)
    : data_(capacity_frames * kChannels), capacity_(capacity_frames) {}

bool SampleFifo::Push(const void* samples, int32_t format, size_t frames) noexcept {
  const int32_t bytes = BytesPerSample(format);
  if (frames > Free() || (samples != nullptr && bytes < 0)) return false;
  const size_t tail = (head_ + size_) % capacity_;
  const size_t first = std::min(frames, capacity_ - tail);
  // Example: capacity 8, tail 6, 5 frames: 2 frames go to slots 6 and 7 from source frame 0, the
  // other 3 to slots 0 to 2 from source frame 2.
  const size_t pieces[2][3] = {{tail, first, 0}, {0, frames - first, first}};
  for (const auto& piece : pieces) {
    const size_t at = piece[0], count = piece[1], source_frame = piece[2];
    if (count == 0) continue;
    float* target = &data_[at * kChannels];
    if (samples == nullptr) {
      std::fill_n(target, count * kChannels, 0.0f);
    } else {
      const auto* source = static_cast<const unsigned char*>(samples) + source_frame * kChannels * bytes;
      ConvertFrom(source, format, target, count * kChannels);
    }
  }
  size_ += frames;
  return true;
}

bool SampleFifo::Pop(void* samples, int32_t format, size_t frames) noexcept {
  const int32_t bytes = BytesPerSample(format);
  if (frames > size_ || bytes < 0 || (samples == nullptr && frames > 0)) return false;
  const size_t first = std::min(frames, capacity_ - head_);
  const size_t pieces[2][3] = {{head_, first, 0}, {0, frames - first, first}};
  for (const auto& piece : pieces) {
    const size_t at = piece[0], count = piece[1], target_frame = piece[2];
    if (count == 0) continue;
    auto* target = static_cast<unsigned char*>(samples) + target_frame * kChannels * bytes;
    ConvertTo(&data_[at * kChannels], target, format, count * kChannels);
  }
  head_ = (head_ + frames) % capacity_;
  size_ -= frames;
  return true;
}

}  // namespace dsp
