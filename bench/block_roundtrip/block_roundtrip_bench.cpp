// One written and one read block of 256 frames through CDriver and the
// driver host (free-running), against a bare socket-pair ping-pong of the
// same messages in the same run: the cost of the driver's transport over
// the minimum two round trips of a local socket.
//
// The driver host is a process of its own, so the peer's server runs in a
// forked process too: both sides pay the same cross-process wake-ups, and
// the ratio shows what the channel and the host add. For reference the
// same ping-pong between two threads of one process is printed as well.
//
// Prints per-cycle times (median of several rounds, alternating ours and
// the peer) and, last, the RESULT line of bench/run.
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "device_session.h"
#include "devices/driver.h"
#include "platform/device_wire.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kBlock = 256 * 8;
constexpr int kCycles = 20000;
constexpr int kRounds = 7;

// Microseconds per cycle of `cycle` run kCycles times.
template <typename F>
double TimeCycles(F&& cycle) {
  const auto start = Clock::now();
  for (int i = 0; i < kCycles; ++i) cycle();
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kCycles;
}

// The peer: the same two exchanges per cycle as the driver's protocol
// (header + block, answered by a header; header, answered by header +
// block), served by a thread or a forked process blocked in recv.
class PingPong {
 public:
  explicit PingPong(bool separate_process) {
    ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds_);
    if (separate_process) {
      child_ = ::fork();
      if (child_ == 0) {
        ::close(fds_[0]);
        Serve(fds_[1]);
        ::_exit(0);
      }
    } else {
      server_ = std::thread([this] { Serve(fds_[1]); });
    }
  }
  ~PingPong() {
    ::shutdown(fds_[0], SHUT_RDWR);
    if (server_.joinable()) server_.join();
    if (child_ > 0) ::waitpid(child_, nullptr, 0);
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  void Cycle(uint8_t* block) {
    uint8_t message[16 + kBlock];
    std::memcpy(message + 16, block, kBlock);
    ::send(fds_[0], message, sizeof message, 0);
    ::recv(fds_[0], message, sizeof message, 0);
    ::send(fds_[0], message, 16, 0);
    ::recv(fds_[0], message, sizeof message, 0);
    std::memcpy(block, message + 16, kBlock);
  }

 private:
  static void Serve(int fd) {
    uint8_t message[16 + kBlock] = {};
    for (;;) {
      const ssize_t n = ::recv(fd, message, sizeof message, 0);
      if (n <= 0) return;
      ::send(fd, message, n > 16 ? 16 : sizeof message, 0);
    }
  }
  int fds_[2];
  pid_t child_ = -1;
  std::thread server_;
};

}  // namespace

int main() {
  bench::DeviceSession session;
  std::string error;
  if (!session.Start(&error)) {
    std::fprintf(stderr, "block-roundtrip: %s\n", error.c_str());
    return 1;
  }
  norvex::CDriver driver;
  if (!driver.Open(session.Link())) {
    std::fprintf(stderr, "block-roundtrip: cannot open the device (error %u)\n", driver.LastOpenError());
    return 1;
  }
  std::vector<uint8_t> block(kBlock, 1);
  bool failed = false;
  const auto ours = [&] {
    failed |= !driver.Transfer(true, block.data(), kBlock);
    failed |= !driver.Transfer(false, block.data(), kBlock);
  };
  PingPong peer(true), threads(false);
  const auto theirs = [&] { peer.Cycle(block.data()); };
  const auto in_process = [&] { threads.Cycle(block.data()); };
  TimeCycles(ours);  // warm-up
  TimeCycles(theirs);
  std::vector<double> ours_us, peer_us, thread_us;
  for (int round = 0; round < kRounds; ++round) {
    ours_us.push_back(TimeCycles(ours));
    peer_us.push_back(TimeCycles(theirs));
    thread_us.push_back(TimeCycles(in_process));
    std::printf("round %d: CDriver + driver host %.2f us/cycle, socket pair across processes %.2f, "
                "between threads %.2f\n",
                round, ours_us.back(), peer_us.back(), thread_us.back());
  }
  if (failed) {
    std::fprintf(stderr, "block-roundtrip: a transfer failed\n");
    return 1;
  }
  const double ours_median = bench::Percentile(ours_us, 50);
  const double peer_median = bench::Percentile(peer_us, 50);
  const double thread_median = bench::Percentile(thread_us, 50);
  std::printf("medians: ours %.2f us, across processes %.2f us (ratio %.2f), between threads %.2f us (ratio %.2f)\n",
              ours_median, peer_median, ours_median / peer_median, thread_median, ours_median / thread_median);
  std::printf("RESULT block-roundtrip ratio=%.2f ours=%.2f peer=%.2f unit=us\n", ours_median / peer_median,
              ours_median, peer_median);
  return 0;
}
