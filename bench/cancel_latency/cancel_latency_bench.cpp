// Time from CDriver::Cancel to the return of a Transfer blocked in the
// driver (a free-running read waiting for audio that never comes), against
// the bare minimum: waking a thread blocked in poll by writing an eventfd.
// Goal: p99 below one millisecond.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "device_session.h"
#include "devices/driver.h"
#include "platform/device_file.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kSamples = 2000;
// Time between starting a blocking call and cancelling it: long enough for
// the call to block and for the driver host to finish its own work.
constexpr auto kSettle = std::chrono::milliseconds(2);

// A worker that runs one blocking call per request and notes when it
// returned; the caller measures from just before it releases the call.
class Worker {
 public:
  explicit Worker(std::function<void()> blocking) : blocking_(std::move(blocking)), thread_([this] { Run(); }) {}
  ~Worker() {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
      go_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  void Begin() {
    {
      std::lock_guard lock(mutex_);
      go_ = true;
      done_ = false;
    }
    wake_.notify_all();
  }
  Clock::time_point WaitReturned() {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return done_; });
    return returned_;
  }

 private:
  void Run() {
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return go_; });
        go_ = false;
        if (quit_) return;
      }
      blocking_();
      const auto t = Clock::now();
      {
        std::lock_guard lock(mutex_);
        returned_ = t;
        done_ = true;
      }
      wake_.notify_all();
    }
  }
  std::function<void()> blocking_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool go_ = false, done_ = false, quit_ = false;
  Clock::time_point returned_;
  std::thread thread_;
};

void Report(const char* what, std::vector<double>& us) {
  const double p50 = bench::Percentile(us, 50), p99 = bench::Percentile(us, 99), max = bench::Percentile(us, 100);
  std::printf("%s: p50 %.1f us, p99 %.1f us, max %.1f us\n", what, p50, p99, max);
}

}  // namespace

int main() {
  bench::DeviceSession session;
  std::string error;
  if (!session.Start(&error)) {
    std::fprintf(stderr, "cancel-latency: %s\n", error.c_str());
    return 1;
  }
  // A player that plays nothing: every free-running read waits for it.
  std::shared_ptr<platform::DeviceFile> player;
  if (platform::DeviceFile::Open(session.Link() + L"\\Render", &player) != 0) {
    std::fprintf(stderr, "cancel-latency: cannot open the playback side\n");
    return 1;
  }
  norvex::CDriver driver;
  std::vector<uint8_t> block(2048);
  std::atomic<int> unexpected{0};
  Worker transfer([&] {
    if (driver.Transfer(false, block.data(), 2048)) ++unexpected;
  });

  int event = ::eventfd(0, EFD_CLOEXEC);
  Worker poller([&] {
    pollfd p{event, POLLIN, 0};
    ::poll(&p, 1, -1);
    uint64_t value;
    [[maybe_unused]] auto n = ::read(event, &value, sizeof value);
  });

  std::vector<double> ours, peer;
  for (int i = 0; i < kSamples; ++i) {
    if (!driver.Open(session.Link())) {
      std::fprintf(stderr, "cancel-latency: cannot open the device (error %u)\n", driver.LastOpenError());
      return 1;
    }
    transfer.Begin();
    std::this_thread::sleep_for(kSettle);  // let it block, and the host go idle
    auto start = Clock::now();
    driver.Cancel();
    ours.push_back(std::chrono::duration<double, std::micro>(transfer.WaitReturned() - start).count());

    poller.Begin();
    std::this_thread::sleep_for(kSettle);
    start = Clock::now();
    const uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(event, &one, sizeof one);
    peer.push_back(std::chrono::duration<double, std::micro>(poller.WaitReturned() - start).count());
  }
  ::close(event);
  if (unexpected > 0) {
    std::fprintf(stderr, "cancel-latency: %d reads completed instead of blocking\n", unexpected.load());
    return 1;
  }
  Report("Cancel to blocked Transfer returning", ours);
  Report("eventfd wake-up of a thread in poll", peer);
  const double ours_p99 = bench::Percentile(ours, 99), peer_p99 = bench::Percentile(peer, 99);
  std::printf("goal p99 < 1000 us: %s\n", ours_p99 < 1000 ? "met" : "missed");
  std::printf("RESULT cancel-latency ratio=%.2f ours=%.1f peer=%.1f unit=us_p99\n", ours_p99 / peer_p99, ours_p99,
              peer_p99);
  return 0;
}
