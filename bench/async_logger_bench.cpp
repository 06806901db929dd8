// Producer-side cost of one record written through the service's
// asynchronous logger, compared with spdlog's asynchronous logger in the
// same run: both take the same message from periodic "audio-like" threads
// (one record, then a short sleep, as an audio loop does per block), both
// drain into a sink that discards the records, and neither may block the
// producer when its queue is full. The figures are the time each write call
// takes on the producer thread and the heap allocations made inside it.
#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "logging/log.h"
#include "logging/log_start.h"

// Every heap allocation is counted, per thread, so that the producer's own
// allocations inside a write call can be told apart from the worker's.
namespace {
thread_local std::uint64_t t_allocations = 0;
}  // namespace

void* operator new(std::size_t size) {
  ++t_allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  ++t_allocations;
  const std::size_t a = static_cast<std::size_t>(alignment);
  if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return ::operator new(size, alignment);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRecordsPerProducer = 10000;
constexpr int kWarmUp = 200;
constexpr auto kSpacing = std::chrono::microseconds(50);

struct Figures {
  double p50 = 0;
  double p99 = 0;
  double allocations_per_record = 0;
};

class NullAppender final : public norvex::logging::Appender {
 public:
  void Write(const norvex::logging::Record&) override { delivered.fetch_add(1, std::memory_order_relaxed); }
  std::atomic<std::uint64_t> delivered{0};
};

// Runs `producers` periodic threads that each call write(cycle) and returns
// the distribution of the call durations.
template <typename Write>
Figures Measure(int producers, Write write) {
  std::vector<std::vector<std::int64_t>> durations(producers);
  std::atomic<std::uint64_t> allocations{0};
  std::vector<std::thread> threads;
  for (int p = 0; p < producers; ++p) {
    threads.emplace_back([&, p] {
      std::vector<std::int64_t>& mine = durations[p];
      mine.reserve(kRecordsPerProducer);
      for (int i = 0; i < kWarmUp; ++i) {
        write(i);
        std::this_thread::sleep_for(kSpacing);
      }
      std::uint64_t own_allocations = 0;
      for (int i = 0; i < kRecordsPerProducer; ++i) {
        const std::uint64_t before = t_allocations;
        const auto start = Clock::now();
        write(i);
        const auto end = Clock::now();
        own_allocations += t_allocations - before;
        mine.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count());
        std::this_thread::sleep_for(kSpacing);
      }
      allocations += own_allocations;
    });
  }
  for (auto& thread : threads) thread.join();
  std::vector<std::int64_t> all;
  for (const auto& mine : durations) all.insert(all.end(), mine.begin(), mine.end());
  std::sort(all.begin(), all.end());
  Figures figures;
  figures.p50 = static_cast<double>(all[all.size() / 2]);
  figures.p99 = static_cast<double>(all[all.size() * 99 / 100]);
  figures.allocations_per_record = static_cast<double>(allocations.load()) / static_cast<double>(all.size());
  return figures;
}

double ClockOverheadNs() {
  std::vector<std::int64_t> samples;
  samples.reserve(10000);
  for (int i = 0; i < 10000; ++i) {
    const auto a = Clock::now();
    const auto b = Clock::now();
    samples.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(b - a).count());
  }
  std::sort(samples.begin(), samples.end());
  return static_cast<double>(samples[samples.size() / 2]);
}

void Print(const char* who, int producers, const Figures& figures) {
  std::printf("%-6s producers=%d p50=%.0fns p99=%.0fns allocations/record=%.3f\n", who, producers,
              figures.p50, figures.p99, figures.allocations_per_record);
}

}  // namespace

int main() {
  using norvex::LogSeverity;
  const std::wstring instance = L"Studio A";
  const std::string instance_narrow = "Studio A";

  // Ours: main logger into a discarding appender, asynchronous logger with
  // its worker every 10 ms, exactly as a run sets them up.
  NullAppender null_appender;
  norvex::logging::InitMainLogger(static_cast<int>(LogSeverity::kInfo), &null_appender);
  norvex::logging::StartAsyncLogging();
  auto ours = [&](int cycle) {
    NLOG_ASYNC(LogSeverity::kInfo) << L"Audio loop cycle " << cycle << L" for " << instance;
  };

  // spdlog: asynchronous logger over a discarding sink; a full queue
  // overwrites the oldest record instead of blocking the producer.
  spdlog::init_thread_pool(8192, 1);
  auto sink = std::make_shared<spdlog::sinks::null_sink_mt>();
  auto peer_logger = std::make_shared<spdlog::async_logger>(
      "bench", sink, spdlog::thread_pool(), spdlog::async_overflow_policy::overrun_oldest);
  peer_logger->set_level(spdlog::level::info);
  auto peer = [&](int cycle) { peer_logger->info("Audio loop cycle {} for {}", cycle, instance_narrow); };

  std::printf("message: \"Audio loop cycle <n> for Studio A\", %d records per producer, one every %lld us\n",
              kRecordsPerProducer, static_cast<long long>(kSpacing.count()));
  std::printf("clock overhead (included in every figure): %.0fns\n", ClockOverheadNs());

  const Figures ours_single = Measure(1, ours);
  const Figures peer_single = Measure(1, peer);
  const Figures ours_four = Measure(4, ours);
  const Figures peer_four = Measure(4, peer);
  Print("ours", 1, ours_single);
  Print("spdlog", 1, peer_single);
  Print("ours", 4, ours_four);
  Print("spdlog", 4, peer_four);

  norvex::logging::StopAsyncLogging();
  peer_logger->flush();
  spdlog::shutdown();
  const auto* appender = norvex::logging::ProcessAsyncAppender();
  const std::uint64_t written = static_cast<std::uint64_t>(kRecordsPerProducer + kWarmUp) * 5;
  std::printf("ours: %llu of %llu records delivered, %llu dropped (ring full)\n",
              static_cast<unsigned long long>(null_appender.delivered.load()),
              static_cast<unsigned long long>(written),
              static_cast<unsigned long long>(appender->DroppedFull()));
  std::printf("goal: ours <= half of spdlog at p50 and p99, zero allocations per record: %s\n",
              ours_single.p50 * 2 <= peer_single.p50 && ours_single.p99 * 2 <= peer_single.p99 &&
                      ours_four.p50 * 2 <= peer_four.p50 && ours_four.p99 * 2 <= peer_four.p99 &&
                      ours_single.allocations_per_record == 0 && ours_four.allocations_per_record == 0
                  ? "met"
                  : "not met");
  std::printf("RESULT async-logger ratio=%.3f ours=%.0f peer=%.0f unit=ns\n",
              ours_single.p99 / peer_single.p99, ours_single.p99, peer_single.p99);
  return 0;
}
