#pragma once
// A first-in first-out store of interleaved stereo float frames with a fixed
// capacity, converting from and to the host's sample formats on the way in
// and out. Used by the block-free streaming functions (AddAudio, GetAudio).
//
// One thread uses a fifo at a time (the host's audio thread). Nothing
// allocates after construction.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace dsp {

class SampleFifo {
 public:
  explicit SampleFifo(size_t capacity_frames);

  size_t Size() const noexcept { return size_; }
  size_t Free() const noexcept { return capacity_ - size_; }

  // Appends `frames` frames of `samples` in `format`; null `samples` appends
  // silence. False, and nothing appended, when they do not fit or the
  // format is unknown.
  bool Push(const void* samples, int32_t format, size_t frames) noexcept;
  // Removes the `frames` oldest frames into `samples` in `format`. False,
  // and nothing removed, when fewer are stored or the format is unknown.
  bool Pop(void* samples, int32_t format, size_t frames) noexcept;

 private:
  std::vector<float> data_;  // capacity_ frames, two samples each
  size_t capacity_;
  size_t head_ = 0;  // oldest frame
  size_t size_ = 0;
};

}  // namespace dsp
