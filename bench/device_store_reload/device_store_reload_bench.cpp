// bench/run device-store-reload
//
// With 64 devices, the time from a value written by one process to the
// device store's update callback in another (the store has re-read every
// instance key by then), beside the bare registry notification of the same
// write on the same key (an armed watch on the instances key with its
// subtree, woken), measured in the same run. Goal: store p99 at most twice
// the bare p99 and under 30 ms.
//
// The watching side is this program started again with ARVIX_BENCH_ROLE
// "store" or "bare". It says "ready I" when it waits for round I and
// "woke I NS" with the steady clock's time (the system-wide monotonic
// clock) when round I arrived, so the writer subtracts its own time of the
// write.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/event.h"
#include "platform/paths.h"
#include "platform/process_runner.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "registry_bench/registry_bench_support.h"
#include "tools/crypto/crypto.h"
#include "tools/winregistry/winregistry.h"
#include "vdm/devices/device_manager.h"

namespace {

namespace reg = platform::registry;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using arvix::bench::Percentile;

constexpr int kDevices = 64;
constexpr int kRounds = 400;
const std::wstring kInstances = L"SOFTWARE\\NORVEX\\Arvix.drv\\instances";

int64_t NowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

void Say(const char* word, int round, int64_t ns = -1) {
  if (ns < 0) {
    std::printf("%s %d\n", word, round);
  } else {
    std::printf("%s %d %lld\n", word, round, static_cast<long long>(ns));
  }
  std::fflush(stdout);
}

int StoreWatcher() {
  std::mutex mutex;
  std::condition_variable woke;
  int calls = 0;
  auto store = devices::NewDriverDeviceManager("arvix", [&] {
    const int64_t now = NowNs();
    std::lock_guard lock(mutex);
    Say("woke", calls, now);
    ++calls;
    woke.notify_all();
  });
  const auto deadline = Clock::now() + 30s;
  while (store->GetDevicesCount() < kDevices) {
    if (Clock::now() > deadline) return 2;
    std::this_thread::sleep_for(1ms);
  }
  for (int i = 0; i < kRounds; ++i) {
    std::unique_lock lock(mutex);
    Say("ready", i);
    if (!woke.wait_for(lock, 10s, [&] { return calls > i; })) return 3;
  }
  return 0;
}

int BareWatcher() {
  reg::Key key;
  if (reg::Key::Open(reg::Hive::kLocalMachine, kInstances, reg::kKeyRead, key) != 0) return 2;
  platform::Event fired;
  for (int i = 0; i < kRounds; ++i) {
    fired.Reset();
    if (key.NotifyChange(true, reg::kNotifyChangeName | reg::kNotifyChangeLastSet, &fired) != 0) return 3;
    Say("ready", i);
    if (!fired.Wait(10s)) return 4;
    Say("woke", i, NowNs());
  }
  return 0;
}

// Starts a watcher of `role` and writes one value per round; the latencies
// in milliseconds, empty on failure.
std::vector<double> Measure(const std::string& role, std::vector<reg::Key>& devices) {
  platform::ProcessOptions options;
  options.set_env["ARVIX_BENCH_ROLE"] = role;
  std::string error;
  auto watcher = platform::ChildProcess::Start({platform::ExecutablePath().string()}, options, &error);
  if (!watcher) {
    std::cerr << "device-store-reload: cannot start the " << role << " watcher: " << error << "\n";
    return {};
  }
  std::vector<double> ms;
  for (int i = 0; i < kRounds; ++i) {
    if (!watcher->WaitForOutput("ready " + std::to_string(i) + "\n", 30s)) {
      std::cerr << "device-store-reload: the " << role << " watcher is not ready for round " << i << "\n";
      return {};
    }
    // Let the watcher settle into its wait, as a real watcher would be.
    std::this_thread::sleep_for(2ms);
    const int64_t t0 = NowNs();
    devices[static_cast<size_t>(i % kDevices)].SetDword(L"HttpPort", static_cast<uint32_t>(10000 + i));
    const std::string tag = "woke " + std::to_string(i) + " ";
    if (!watcher->WaitForOutput(tag, 10s)) {
      std::cerr << "device-store-reload: no " << role << " wake-up in round " << i << "\n";
      return {};
    }
    const std::string out = watcher->Output();
    const size_t at = out.find(tag) + tag.size();
    ms.push_back(static_cast<double>(std::stoll(out.substr(at)) - t0) / 1e6);
  }
  watcher->Wait(10s);
  return ms;
}

}  // namespace

int main() {
  if (const char* role = std::getenv("ARVIX_BENCH_ROLE"); role != nullptr) {
    if (std::string(role) == "store") return StoreWatcher();
    if (std::string(role) == "bare") return BareWatcher();
    return 2;
  }
  arvix::bench::ScratchRoot root;
  std::vector<reg::Key> devices(kDevices);
  const std::string password = crypto::Encrypt("bench password").first;
  for (int i = 0; i < kDevices; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "ROOT#MEDIA#%04d", i);
    reg::Key& key = devices[static_cast<size_t>(i)];
    if (reg::Key::Create(reg::Hive::kLocalMachine, kInstances + L"\\" + platform::FromUtf8(name), reg::kKeyAllAccess,
                         key) != 0) {
      std::cerr << "device-store-reload: cannot create the instance keys (run as root)\n";
      return 1;
    }
    key.SetString(L"Name", L"Device " + std::to_wstring(i));
    key.SetString(L"AdminPassword", platform::FromUtf8(password));
    key.SetString(L"Groups", L"bench");
    key.SetDword(L"HttpPort", static_cast<uint32_t>(9000 + i));
  }

  // Where a reload's time goes, in this process: listing the instance keys,
  // and reading every device's values with the marshaller.
  std::vector<double> list_ms, load_ms;
  {
    reg::Key instances;
    reg::Key::Open(reg::Hive::kLocalMachine, kInstances, reg::kKeyRead, instances);
    for (int i = 0; i < 50; ++i) {
      std::vector<std::string> names;
      const auto t0 = Clock::now();
      winregistry::io::ListSubkeys(instances, &names);
      const auto t1 = Clock::now();
      for (const reg::Key& key : devices) {
        devices::Device device;
        winregistry::Load(key, "", &device);
      }
      const auto t2 = Clock::now();
      list_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
      load_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
  }

  const std::vector<double> bare = Measure("bare", devices);
  const std::vector<double> store = Measure("store", devices);
  if (bare.empty() || store.empty()) return 1;
  const double bare_p50 = Percentile(bare, 50), bare_p99 = Percentile(bare, 99);
  const double store_p50 = Percentile(store, 50), store_p99 = Percentile(store, 99);
  std::printf("devices                           %d\n", kDevices);
  std::printf("rounds                            %d each\n", kRounds);
  std::printf("bare notification          p50    %.3f ms\n", bare_p50);
  std::printf("bare notification          p99    %.3f ms\n", bare_p99);
  std::printf("store update callback      p50    %.3f ms\n", store_p50);
  std::printf("store update callback      p99    %.3f ms  (goal <= 2 x bare p99 and < 30 ms)\n", store_p99);
  std::printf("store update callback      max    %.3f ms\n", Percentile(store, 100));
  std::printf("in-process, list the 64 keys            p50  %.3f ms\n", Percentile(list_ms, 50));
  std::printf("in-process, read all 64 devices' values p50  %.3f ms  (what every reload cost before the last-write check)\n", Percentile(load_ms, 50));
  std::printf("p99 ratio store / bare            %.2f  goal %s\n", store_p99 / bare_p99,
              store_p99 <= 2 * bare_p99 && store_p99 < 30 ? "met" : "missed");
  std::printf("RESULT device-store-reload ratio=%.2f ours=%.3f peer=%.3f unit=ms\n", store_p99 / bare_p99, store_p99,
              bare_p99);
  return 0;
}
