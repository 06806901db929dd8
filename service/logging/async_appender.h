#pragma once
// The hand-over from audio threads to the main logger.
//
// RecordRing is a bounded lock-free multi-producer multi-consumer queue of
// 1024 slots of 128 bytes (64-byte aligned). Each slot starts with a 64-bit
// sequence number; the enqueue and dequeue positions sit on cache lines of
// their own. A producer claims a slot with one compare-and-swap, copies the
// record's snapshot in and publishes it by advancing the slot's sequence; a
// full ring drops the record and the producer never waits. The message text
// goes into a buffer that belongs to the slot, allocated with the ring, so a
// record costs no allocation.
//
// AsyncAppender is the asynchronous logger's appender: producers push into
// its ring, and a worker thread drains it every period into the main logger,
// which formats and writes the records on the worker thread.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "logging/core.h"

namespace norvex::logging {

// A record rebuilt from a snapshot taken out of the ring: it answers every
// query with the snapshot's values, with logger instance 0.
class ReplayRecord final : public Record {
 public:
  ReplayRecord(int severity, RecordTime time, long thread_id, int line, const char* file,
               const char* function, std::wstring_view message) noexcept
      : Record(severity, time, thread_id, line, file, function, kMainLogger, message) {}
};

class RecordRing {
 public:
  static constexpr std::size_t kSlots = 1024;
  static constexpr std::size_t kSlotBytes = 128;
  static constexpr std::size_t kAlignment = 64;

  // Allocates and touches all memory now, so that producers never fault
  // pages in later.
  RecordRing();
  ~RecordRing();
  RecordRing(const RecordRing&) = delete;
  RecordRing& operator=(const RecordRing&) = delete;

  // Any thread. Copies the record in; false when the ring is full.
  bool TryPush(const Record& record) noexcept;
  // Takes out every published record, in ring order, and passes each to
  // `consume` after its slot has been freed. Returns how many.
  std::size_t Drain(const std::function<void(const Record&)>& consume);

 private:
  struct Slot;
  Slot* slots_;
  std::unique_ptr<wchar_t[]> texts_;
  alignas(kAlignment) std::atomic<std::uint64_t> enqueue_{0};
  alignas(kAlignment) std::atomic<std::uint64_t> dequeue_{0};
  char pad_[kAlignment - sizeof(std::atomic<std::uint64_t>)];
};

class AsyncAppender final : public Appender {
 public:
  using Sink = std::function<void(const Record&)>;
  // `sink` receives the drained records; by default the main logger, which
  // applies its own maximum severity.
  explicit AsyncAppender(Sink sink = {});
  ~AsyncAppender() override;

  // Any thread, never blocks: drops the record when the path has not been
  // started or the ring is full (both counted).
  void Write(const Record& record) override;

  // Marks the path started and starts the worker: drain, then sleep for
  // `period` from the end of the drain, until stopped. Once only.
  void Start(std::chrono::milliseconds period);
  // Stops the worker after a final drain and joins it. The path stays
  // started: later records are queued and no longer drained.
  void Stop();
  bool Started() const noexcept { return started_.load(std::memory_order_acquire); }

  // Drains once on the calling thread (for a caller that owns the draining,
  // such as a test without a worker).
  std::size_t Drain();

  std::uint64_t DroppedFull() const noexcept { return dropped_full_.load(std::memory_order_relaxed); }
  std::uint64_t DroppedBeforeStart() const noexcept {
    return dropped_before_start_.load(std::memory_order_relaxed);
  }

 private:
  void Run(std::chrono::milliseconds period);

  Sink sink_;
  RecordRing ring_;
  std::atomic<bool> started_{false};
  std::atomic<std::uint64_t> dropped_full_{0};
  std::atomic<std::uint64_t> dropped_before_start_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread worker_;
};

}  // namespace norvex::logging
