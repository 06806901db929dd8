// bench/run registry-notify
//
// Time from a value write in one process to the wake-up of a registry watch
// in another (p50, p99), beside the bare SQLite commit of the same kind of
// row in the same run. The ratio is notify p99 / bare commit p50: how many
// bare commits fit in the worst usual notification.
//
// The bare commit is one UPSERT into a table of the registry's shape with the
// hive's pragmas (RawTable).
//
// The watcher is this program started again with ARVIX_BENCH_ROLE=watcher.
// It arms an asynchronous watch, says "armed I", and when woken says
// "woke I NS" with the steady clock's time, which is the system-wide
// monotonic clock, so the writer can subtract its own time of the write.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/event.h"
#include "platform/paths.h"
#include "platform/process_runner.h"
#include "platform/registry.h"
#include "registry_bench_support.h"

namespace {

namespace reg = platform::registry;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using arvix::bench::Percentile;

constexpr int kRounds = 1000;
constexpr const wchar_t* kKeyPath = L"SOFTWARE\\NORVEX\\Arvix.drv\\parameters";

int64_t NowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

int Watcher() {
  reg::Key key;
  if (reg::Key::Open(reg::Hive::kLocalMachine, kKeyPath, reg::kKeyRead, key) != 0) return 2;
  platform::Event fired;
  for (int i = 0; i < kRounds; ++i) {
    fired.Reset();
    if (key.NotifyChange(false, reg::kNotifyChangeName | reg::kNotifyChangeLastSet | reg::kNotifyThreadAgnostic,
                         &fired) != 0) {
      return 3;
    }
    std::printf("armed %d\n", i);
    std::fflush(stdout);
    if (!fired.Wait(5s)) return 4;
    const int64_t woke = NowNs();
    std::printf("woke %d %lld\n", i, static_cast<long long>(woke));
    std::fflush(stdout);
  }
  return 0;
}

// The same kind of write without the registry, timed one commit at a time.
std::vector<double> BareCommits(const std::filesystem::path& file) {
  arvix::bench::RawTable raw(file);
  std::vector<double> ms;
  for (int i = 0; i < kRounds; ++i) {
    const auto t0 = Clock::now();
    raw.Write("value", "value", static_cast<uint32_t>(i));
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return ms;
}

}  // namespace

int main() {
  if (const char* role = std::getenv("ARVIX_BENCH_ROLE"); role != nullptr && std::string(role) == "watcher") {
    return Watcher();
  }
  arvix::bench::ScratchRoot root;

  reg::Key key;
  if (reg::Key::Create(reg::Hive::kLocalMachine, kKeyPath, reg::kKeyAllAccess, key) != 0) {
    std::cerr << "registry-notify: cannot create the key (run as root)\n";
    return 1;
  }
  platform::ProcessOptions options;
  options.set_env["ARVIX_BENCH_ROLE"] = "watcher";
  std::string error;
  auto watcher = platform::ChildProcess::Start({platform::ExecutablePath().string()}, options, &error);
  if (!watcher) {
    std::cerr << "registry-notify: cannot start the watcher: " << error << "\n";
    return 1;
  }

  std::vector<double> notify_ms;
  std::vector<double> write_ms;
  for (int i = 0; i < kRounds; ++i) {
    if (!watcher->WaitForOutput("armed " + std::to_string(i) + "\n", 5s)) {
      std::cerr << "registry-notify: the watcher did not arm round " << i << ": " << watcher->Error() << "\n";
      return 1;
    }
    // Let the watcher settle into its wait, as a real watcher would be.
    std::this_thread::sleep_for(1ms);
    const int64_t t0 = NowNs();
    key.SetDword(L"value", static_cast<uint32_t>(i));
    write_ms.push_back(static_cast<double>(NowNs() - t0) / 1e6);
    const std::string tag = "woke " + std::to_string(i) + " ";
    if (!watcher->WaitForOutput(tag, 5s)) {
      std::cerr << "registry-notify: no wake-up in round " << i << "\n";
      return 1;
    }
    const std::string out = watcher->Output();
    const size_t at = out.find(tag) + tag.size();
    notify_ms.push_back(static_cast<double>(std::stoll(out.substr(at)) - t0) / 1e6);
  }
  watcher->Wait(5s);

  const std::vector<double> bare = BareCommits(root.Path() / "bare.db");
  const double notify_p50 = Percentile(notify_ms, 50);
  const double notify_p99 = Percentile(notify_ms, 99);
  const double bare_p50 = Percentile(bare, 50);
  std::printf("rounds                        %d\n", kRounds);
  std::printf("notify across processes  p50  %.3f ms\n", notify_p50);
  std::printf("notify across processes  p99  %.3f ms  (goal < 20 ms)\n", notify_p99);
  std::printf("notify across processes  max  %.3f ms\n", Percentile(notify_ms, 100));
  std::printf("registry write (commit)  p50  %.3f ms\n", Percentile(write_ms, 50));
  std::printf("bare SQLite commit       p50  %.3f ms\n", bare_p50);
  std::printf("bare SQLite commit       p99  %.3f ms\n", Percentile(bare, 99));
  std::printf("RESULT registry-notify ratio=%.2f ours=%.3f peer=%.3f unit=ms\n", notify_p99 / bare_p50, notify_p99,
              bare_p50);
  return 0;
}
