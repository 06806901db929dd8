/*
 * Moves log records from any thread to one draining thread without locks or allocation on the
 * writing side. RecordRing hands out positions from two counters, enqueue_ and dequeue_, and each
 * slot's sequence number says whose turn the slot is: equal to a position, it is free for that
 * producer; one past it, it is published for that consumer. AsyncAppender queues records only
 * after Start. Its worker thread (Run) drains the ring into sink_ until Stop sets stop_ under
 * mutex_ and wakes it for a last drain.
 */
#include "logging/async_appender.h"

#include <new>

#include "platform/process.h"

namespace norvex::logging {

// One snapshot. The message text lives in the slot's own buffer (text).
struct RecordRing::Slot {
  std::atomic<std::uint64_t> sequence;
  std::int64_t seconds;
  std::int64_t thread_id;
  const char* file;
  const char* function;
  wchar_t* text;
  std::int32_t severity;
  std::int32_t line;
  std::uint32_t length;
  std::uint16_t milliseconds;
  // The fields above take 62 bytes on a 64-bit build (six 8-byte, three 4-byte, one 2-byte); this
  // pad brings a slot to kSlotBytes, which the constructor's static_assert checks.
  char unused[kSlotBytes - 62];
};
static_assert(sizeof(std::atomic<std::uint64_t>) == 8);

// Slots come from raw aligned storage and are built one by one with placement new; slot i starts
// with sequence i, free for position i of the first lap, and its text points at its own
// kMessageCapacity slice of the zeroed texts_ block.
RecordRing::RecordRing()
    : slots_(static_cast<Slot*>(
          ::operator new(kSlots * sizeof(Slot), std::align_val_t{kAlignment}))),
      texts_(new wchar_t[kSlots * Record::kMessageCapacity]()) {
  static_assert(sizeof(Slot) == kSlotBytes, "a slot is 128 bytes");
  for (std::size_t i = 0; i < kSlots; ++i) {
    Slot* slot = new (&slots_[i]) Slot{};
    slot->sequence.store(i, std::memory_order_relaxed);
    slot->text = texts_.get() + i * Record::kMessageCapacity;
  }
}

// Slots were placement-constructed, so each is destroyed explicitly and the storage is freed with
// the alignment it was allocated with; texts_ frees itself.
RecordRing::~RecordRing() {
  for (std::size_t i = 0; i < kSlots; ++i) slots_[i].~Slot();
  ::operator delete(slots_, std::align_val_t{kAlignment});
}

bool RecordRing::TryPush(const Record& record) noexcept {
  std::uint64_t position = enqueue_.load(std::memory_order_relaxed);
  Slot* slot;
  for (;;) {
    // Masking works as a modulo because kSlots is a power of two.
    slot = &slots_[position & (kSlots - 1)];
    const std::uint64_t sequence = slot->sequence.load(std::memory_order_acquire);
    // Worked case: position 1030 maps to slot 6; sequence 1030 gives 0 (free), sequence 7
    // (position 6 published, not yet drained) gives -1023 (full), and a larger sequence means
    // another producer already claimed 1030.
    const auto difference = static_cast<std::int64_t>(sequence - position);
    if (difference == 0) {
      // On failure the CAS loads the fresh position for the next try.
      if (enqueue_.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) break;
    } else if (difference < 0) {
      return false;  // the slot still holds a record from one lap ago: full
    } else {
      position = enqueue_.load(std::memory_order_relaxed);
    }
  }
  const RecordTime time = record.Time();
  // A record over external text may be longer than a slot's buffer; it is
  // cut the way a long asynchronous record is.
  slot->seconds = time.seconds;
  slot->milliseconds = time.milliseconds;
  slot->severity = record.Severity();
  slot->thread_id = record.ThreadId();
  slot->line = record.Line();
  slot->file = record.File();
  slot->function = record.Function();
  slot->length = static_cast<std::uint32_t>(CopyBounded(record.Message(), slot->text));
  // The release store publishes every field written above; a consumer whose acquire load sees
  // position + 1 sees them too.
  slot->sequence.store(position + 1, std::memory_order_release);
  return true;
}

std::size_t RecordRing::Drain(const std::function<void(const Record&)>& consume) {
  std::size_t count = 0;
  std::uint64_t position = dequeue_.load(std::memory_order_relaxed);
  for (;;) {
    Slot* slot = &slots_[position & (kSlots - 1)];
    const std::uint64_t sequence = slot->sequence.load(std::memory_order_acquire);
    // A slot is ready for position p when its sequence is p + 1.
    if (sequence != position + 1) {
      if (static_cast<std::int64_t>(sequence - (position + 1)) < 0) break;  // nothing ready
      position = dequeue_.load(std::memory_order_relaxed);  // another consumer took it
      continue;
    }
    if (!dequeue_.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
      continue;  // position now holds the fresh value
    }
    const ReplayRecord replay(slot->severity, RecordTime{slot->seconds, slot->milliseconds},
                              static_cast<long>(slot->thread_id), slot->line, slot->file,
                              slot->function, std::wstring_view(slot->text, slot->length));
    // Hands the slot to the producer one lap later: position + kSlots is the sequence TryPush
    // waits for at that position.
    slot->sequence.store(position + kSlots, std::memory_order_release);
    ++position;
    ++count;
    // With an empty consume the records are still taken out, just discarded.
    if (consume) consume(replay);
  }
  return count;
}

// Without a sink, drained records go to the logger registered as kMainLogger, looked up for each
// record; if none is registered, the record is discarded.
AsyncAppender::AsyncAppender(Sink sink) : sink_(std::move(sink)) {
  if (!sink_) {
    sink_ = [](const Record& record) {
      if (Logger* main = Get(kMainLogger)) main->Write(record);
    };
  }
}

AsyncAppender::~AsyncAppender() { Stop(); }

void AsyncAppender::Write(const Record& record) {
  if (!started_.load(std::memory_order_acquire)) {
    dropped_before_start_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  if (!ring_.TryPush(record)) dropped_full_.fetch_add(1, std::memory_order_relaxed);
}

void AsyncAppender::Start(std::chrono::milliseconds period) {
  // exchange lets only the first call start a worker; started_ is set before the thread exists, so
  // Write queues records from this point on.
  if (started_.exchange(true, std::memory_order_acq_rel)) return;
  worker_ = std::thread([this, period] { Run(period); });
}

void AsyncAppender::Stop() {
  {
    std::lock_guard lock(mutex_);
    // Returns on a second Stop, or when no worker was started.
    if (stop_ || !worker_.joinable()) return;
    stop_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

std::size_t AsyncAppender::Drain() { return ring_.Drain(sink_); }

void AsyncAppender::Run(std::chrono::milliseconds period) {
  // A system name of its own (tools show it); the log thread name stays empty.
  platform::SetOsThreadName(L"log-worker");
  std::unique_lock lock(mutex_);
  while (!stop_) {
    lock.unlock();
    // The sink runs without mutex_, so Stop can set stop_ while a drain is under way.
    Drain();
    lock.lock();
    // The predicate returns at once if stop_ was set while the lock was released, so that wake-up
    // is not lost.
    wake_.wait_for(lock, period, [this] { return stop_; });
  }
  lock.unlock();
  // A last drain catches records pushed since the previous one, before Stop's join returns.
  Drain();
}

}  // namespace norvex::logging
