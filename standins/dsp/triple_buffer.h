#pragma once
// A value handed from writers to one reading thread as a whole, wait-free
// on both sides: the reader always gets either the value it had or the
// newest complete one, never a mix of two writes.
//
// Three slots: the writer fills its back slot and swaps it with the middle
// one (marking it fresh); the reader, when the middle is fresh, swaps it
// with its front slot. Neither side waits for the other and nothing is
// allocated after construction.
//
// Threads: Write may be called from any thread, but never by two at once
// (callers serialise writes, e.g. under their settings mutex). Read is for
// one thread at a time (the audio thread); its reference stays valid until
// that thread's next Read.
#include <atomic>
#include <cstdint>

namespace dsp {

template <typename T>
class TripleBuffer {
 public:
  explicit TripleBuffer(const T& initial) : slots_{initial, initial, initial} {}

  void Write(const T& value) noexcept {
    slots_[back_] = value;
    back_ = middle_.exchange(static_cast<uint8_t>(back_ | kFresh), std::memory_order_acq_rel) & kIndex;
  }

  const T& Read() noexcept {
    if (middle_.load(std::memory_order_relaxed) & kFresh) {
      front_ = middle_.exchange(front_, std::memory_order_acq_rel) & kIndex;
    }
    return slots_[front_];
  }

 private:
  static constexpr uint8_t kFresh = 4;
  static constexpr uint8_t kIndex = 3;
  static_assert(std::atomic<uint8_t>::is_always_lock_free);

  T slots_[3];
  std::atomic<uint8_t> middle_{0};
  uint8_t back_ = 1;   // the writers' slot
  uint8_t front_ = 2;  // the reader's slot
};

}  // namespace dsp
