/*
 * Exercises RecordRing directly and AsyncAppender through its sink. Ring tests push numbered
 * records from one or more threads and use Parse to check that each producer's records come out in
 * order, a full ring rejects only the newest push, slots are reused over many laps, and a replayed
 * record keeps every snapshot value. Appender tests use CollectingSink, which stores messages and
 * delivering threads under a lock, to check the drop counters, delivery on the worker and Stop's
 * final drain.
 */
#include "logging/async_appender.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace norvex::logging {
namespace {

// Messages are "<producer>:<index>" so that order per producer can be checked.
void PushNumbered(RecordRing& ring, int producer, int index, std::atomic<int>& dropped) {
  // The index also goes in as the line number, so the test can check that the line survives the
  // ring.
  Record record(LogSeverity::kInfo, "producer", index, "ring.cpp", kAsyncLogger);
  record << producer << L':' << index;
  if (!ring.TryPush(record)) dropped.fetch_add(1);
}

struct Parsed {
  int producer;
  int index;
};
// Splits at the first colon; both halves must be numbers, as PushNumbered writes them.
Parsed Parse(std::wstring_view message) {
  const auto colon = message.find(L':');
  return {std::stoi(std::wstring(message.substr(0, colon))),
          std::stoi(std::wstring(message.substr(colon + 1)))};
}

TEST(RecordRingTest, ManyProducersLoseNothingWhileTheRingHasRoom) {
  RecordRing ring;
  constexpr int kProducers = 8;
  constexpr int kEach = 120;  // 960 records: fits in 1024 slots
  std::atomic<int> dropped{0};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i) PushNumbered(ring, p, i, dropped);
    });
  }
  for (auto& t : producers) t.join();
  // Nothing drains while the producers run, so any drop would mean the ring filled early.
  EXPECT_EQ(dropped.load(), 0);
  // next[p] is the index producer p must show next; producers interleave, but each one's own order
  // has to hold.
  std::vector<int> next(kProducers, 0);
  const std::size_t drained = ring.Drain([&](const Record& record) {
    const Parsed parsed = Parse(record.Message());
    EXPECT_EQ(parsed.index, next[parsed.producer]) << "producer " << parsed.producer;
    EXPECT_EQ(record.Line(), parsed.index);
    next[parsed.producer] = parsed.index + 1;
  });
  EXPECT_EQ(drained, static_cast<std::size_t>(kProducers * kEach));
  for (int p = 0; p < kProducers; ++p) EXPECT_EQ(next[p], kEach);
  // A second drain finds nothing, and an empty consume is accepted.
  EXPECT_EQ(ring.Drain({}), 0u);
}

TEST(RecordRingTest, ConcurrentDrainKeepsOrderAndAccountsForEveryRecord) {
  RecordRing ring;
  constexpr int kProducers = 4;
  // 80000 records through 1024 slots: drops are expected whenever the producers outrun the
  // consumer.
  constexpr int kEach = 20000;
  std::atomic<int> dropped{0};
  std::atomic<bool> producing{true};
  std::vector<int> last(kProducers, -1);
  std::size_t received = 0;
  auto consume = [&](const Record& record) {
    const Parsed parsed = Parse(record.Message());
    // Drops may leave gaps, but a producer's records never overtake each other.
    EXPECT_GT(parsed.index, last[parsed.producer]);
    last[parsed.producer] = parsed.index;
    ++received;
  };
  std::thread consumer([&] {
    while (producing.load()) ring.Drain(consume);
    // After producing clears, one more drain takes the records published before the producers were
    // joined.
    ring.Drain(consume);
  });
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i) PushNumbered(ring, p, i, dropped);
    });
  }
  for (auto& t : producers) t.join();
  producing.store(false);
  consumer.join();
  // Every push either arrives or is counted as dropped; none is lost or delivered twice.
  EXPECT_EQ(received + static_cast<std::size_t>(dropped.load()),
            static_cast<std::size_t>(kProducers * kEach));
  EXPECT_GT(received, 0u);
}

TEST(RecordRingTest, FullRingDropsTheNewestAndRecoversAfterADrain) {
  RecordRing ring;
  std::atomic<int> dropped{0};
  for (int i = 0; i < static_cast<int>(RecordRing::kSlots); ++i) PushNumbered(ring, 0, i, dropped);
  EXPECT_EQ(dropped.load(), 0);
  // The ring holds exactly kSlots records; push 1025 is rejected rather than overwriting the
  // oldest.
  PushNumbered(ring, 0, 9999, dropped);
  EXPECT_EQ(dropped.load(), 1);

  std::vector<int> indexes;
  ring.Drain([&](const Record& record) { indexes.push_back(Parse(record.Message()).index); });
  ASSERT_EQ(indexes.size(), RecordRing::kSlots);
  EXPECT_EQ(indexes.front(), 0);
  EXPECT_EQ(indexes.back(), static_cast<int>(RecordRing::kSlots) - 1);

  // Many laps around the ring: each slot is reused with the right content.
  for (int lap = 0; lap < 5; ++lap) {
    for (int i = 0; i < 700; ++i) PushNumbered(ring, lap, i, dropped);
    int expected = 0;
    ring.Drain([&](const Record& record) {
      const Parsed parsed = Parse(record.Message());
      EXPECT_EQ(parsed.producer, lap);
      EXPECT_EQ(parsed.index, expected++);
    });
    EXPECT_EQ(expected, 700);
  }
  EXPECT_EQ(dropped.load(), 1);
}

TEST(RecordRingTest, ReplayedRecordAnswersFromTheSnapshot) {
  RecordRing ring;
  Record record(LogSeverity::kVerb3, "AudioLoop", 314, "instance.cpp", kAsyncLogger);
  // kMessageCapacity - 1 letters plus '!' fill the buffer exactly, so the message must come back
  // uncut.
  record << std::wstring(Record::kMessageCapacity - 1, L'm') << L"!";
  ASSERT_TRUE(ring.TryPush(record));
  bool seen = false;
  ring.Drain([&](const Record& replay) {
    seen = true;
    EXPECT_EQ(replay.Severity(), 7);
    EXPECT_EQ(replay.Time().seconds, record.Time().seconds);
    EXPECT_EQ(replay.Time().milliseconds, record.Time().milliseconds);
    EXPECT_EQ(replay.ThreadId(), record.ThreadId());
    EXPECT_EQ(replay.Line(), 314);
    EXPECT_STREQ(replay.File(), "instance.cpp");
    EXPECT_STREQ(replay.Function(), "AudioLoop");
    EXPECT_EQ(replay.Instance(), kMainLogger);
    // The replay reports the main logger's instance and no object, whatever the original record
    // had.
    EXPECT_EQ(replay.Object(), nullptr);
    EXPECT_EQ(replay.Message(), record.Message());
  });
  EXPECT_TRUE(seen);
}

TEST(RecordRingTest, LongMessagesArriveCutWithTheirEnd) {
  // One record cut while it was built, one over external text that only
  // the ring cuts: both come out with head, mark and end.
  const std::wstring text = std::wstring(Record::kMessageCapacity + 100, L'e') + L" END for Device";
  const std::wstring expected = text.substr(0, Record::kCutHead) + std::wstring(Record::kCutMarker) +
                                text.substr(text.size() - Record::kCutTail);
  RecordRing ring;
  Record built(LogSeverity::kInfo, "f", 1, "f.cpp", kAsyncLogger);
  built << text;
  ASSERT_TRUE(ring.TryPush(built));
  ASSERT_TRUE(ring.TryPush(Record(LogSeverity::kInfo, "f", 1, "f.cpp", kAsyncLogger, text)));
  std::vector<std::wstring> messages;
  ring.Drain([&](const Record& replay) { messages.emplace_back(replay.Message()); });
  EXPECT_EQ(messages, (std::vector<std::wstring>{expected, expected}));
}

// The sink runs on the worker thread while the test thread reads, so all access goes through
// mutex_.
class CollectingSink {
 public:
  AsyncAppender::Sink Sink() {
    return [this](const Record& record) {
      std::lock_guard lock(mutex_);
      messages_.emplace_back(record.Message());
      threads_.push_back(std::this_thread::get_id());
    };
  }
  std::vector<std::wstring> Messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  std::vector<std::thread::id> Threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }
  // Polls every 2 ms until `count` messages have arrived or `timeout` has passed, then checks once
  // more, so an arrival right at the deadline still counts.
  bool WaitForCount(std::size_t count, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (Messages().size() >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return Messages().size() >= count;
  }

 private:
  std::mutex mutex_;
  std::vector<std::wstring> messages_;
  std::vector<std::thread::id> threads_;
};

void WriteText(AsyncAppender& appender, const std::wstring& text) {
  Record record(LogSeverity::kInfo, "f", 1, "f.cpp", kAsyncLogger);
  record << text;
  appender.Write(record);
}

TEST(AsyncAppenderTest, DropsRecordsUntilStartedThenWorkerDelivers) {
  CollectingSink sink;
  AsyncAppender appender(sink.Sink());
  WriteText(appender, L"early");
  EXPECT_EQ(appender.DroppedBeforeStart(), 1u);
  // The early record was never queued, so a drain finds nothing.
  EXPECT_EQ(appender.Drain(), 0u);

  appender.Start(std::chrono::milliseconds(5));
  EXPECT_TRUE(appender.Started());
  WriteText(appender, L"on time");
  // Delivered by the periodic drain, without a stop.
  ASSERT_TRUE(sink.WaitForCount(1, std::chrono::seconds(5)));
  EXPECT_EQ(sink.Messages(), std::vector<std::wstring>{L"on time"});
  EXPECT_NE(sink.Threads().front(), std::this_thread::get_id());  // written on the worker
  appender.Stop();
  EXPECT_EQ(appender.DroppedFull(), 0u);
}

TEST(AsyncAppenderTest, StopDrainsOnceMoreBeforeItReturns) {
  CollectingSink sink;
  AsyncAppender appender(sink.Sink());
  // With a one-hour period, records missed by the worker's first drain can arrive only through
  // Stop's wake-up and final drain; 500 is below kSlots, so none are dropped.
  appender.Start(std::chrono::hours(1));
  for (int i = 0; i < 500; ++i) WriteText(appender, std::to_wstring(i));
  appender.Stop();
  const auto messages = sink.Messages();
  ASSERT_EQ(messages.size(), 500u);
  for (int i = 0; i < 500; ++i) EXPECT_EQ(messages[i], std::to_wstring(i));
  // The path stays started: later records are queued, no longer written.
  WriteText(appender, L"late");
  // The late record went into the ring, not into the before-start count, and no worker is left to
  // deliver it.
  EXPECT_EQ(appender.DroppedBeforeStart(), 0u);
  EXPECT_EQ(sink.Messages().size(), 500u);
  appender.Stop();  // a second stop is harmless
}

TEST(AsyncAppenderTest, CountsRecordsDroppedByAFullRing) {
  // The sink holds the worker inside its drain once the marker arrives, so
  // nothing frees slots while the ring fills.
  std::mutex mutex;
  std::condition_variable changed;
  bool marker_seen = false;
  bool release = false;
  std::vector<std::wstring> messages;
  AsyncAppender appender([&](const Record& record) {
    std::unique_lock lock(mutex);
    messages.emplace_back(record.Message());
    if (record.Message() == L"marker") {
      marker_seen = true;
      changed.notify_all();
      changed.wait(lock, [&] { return release; });
    }
  });
  appender.Start(std::chrono::milliseconds(1));
  WriteText(appender, L"marker");
  {
    std::unique_lock lock(mutex);
    // wait_for with a predicate returns false only on timeout, which fails the test instead of
    // hanging it.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return marker_seen; }));
  }
  // The marker's slot was freed before the sink received it, so all kSlots slots are free: kSlots
  // of these writes fit and exactly 37 are dropped.
  const int total = static_cast<int>(RecordRing::kSlots) + 37;
  for (int i = 0; i < total; ++i) WriteText(appender, std::to_wstring(i));
  EXPECT_EQ(appender.DroppedFull(), 37u);
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  // Stop wakes the worker out of the held drain; its final drain delivers the kSlots queued
  // records.
  appender.Stop();
  std::lock_guard lock(mutex);
  // The marker plus kSlots records, the last kept being number kSlots - 1.
  ASSERT_EQ(messages.size(), RecordRing::kSlots + 1);
  EXPECT_EQ(messages.back(), std::to_wstring(RecordRing::kSlots - 1));  // the newest were dropped
}

}  // namespace
}  // namespace norvex::logging
