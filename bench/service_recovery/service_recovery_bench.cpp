// How long audio is gone after the service's process dies: from SIGKILL of
// the running service until the first processed block comes back through a
// device (the manager restarts the service after its failure action's
// 100 ms), against a cold start with "arvix-service -S" (from the start
// command until the first processed block), in the same run.
//
//   bench/run service-recovery [ROUNDS]       default 10 rounds of each
//
// A fresh system root with one device whose library instance halves the
// signal, real-time device clocks; a player writes a constant signal into
// the device and a recorder reads its capture side. Only the service writes
// into the capture side, so a block that is not silent is a processed one.
// The failure actions get one restart per round (still after 100 ms), so
// that every round restarts.
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/device_file.h"
#include "platform/device_interface.h"
#include "platform/error_codes.h"
#include "platform/paths.h"
#include "platform/process_runner.h"
#include "platform/service_control.h"
#include "platform/text.h"

namespace {

namespace fs = std::filesystem;
namespace svc = platform::service;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const wchar_t* kServiceName = L"NORVEX Arvix drv";
constexpr uint32_t kBlockBytes = 256 * 8;

fs::path g_bin;

platform::RunResult Run(const std::vector<std::string>& args) {
  std::vector<std::string> argv{(g_bin / args[0]).string()};
  argv.insert(argv.end(), args.begin() + 1, args.end());
  platform::ProcessOptions options;
  options.working_directory = g_bin.string();
  return platform::RunProgram(argv, options, 120s);
}

bool Fail(const std::string& what) {
  std::fprintf(stderr, "service-recovery: %s\n", what.c_str());
  return false;
}

svc::ServiceStatus Query() {
  svc::ServiceStatus status;
  status.current_state = 0;
  svc::ManagerHandle manager;
  svc::ServiceHandle service;
  if (svc::ManagerHandle::Open(svc::kScManagerConnect, manager) != 0 ||
      svc::ServiceHandle::Open(manager, kServiceName, svc::kServiceQueryStatus, service) != 0 ||
      service.QueryStatus(&status) != 0)
    status.current_state = 0;
  return status;
}

// Reads the capture side without pause and keeps the time of the last
// silent and the last processed block.
class Recorder {
 public:
  explicit Recorder(std::shared_ptr<platform::DeviceFile> file) : file_(std::move(file)) {
    thread_ = std::thread([this] { Loop(); });
  }
  ~Recorder() {
    done_ = true;
    file_->Close();
    thread_.join();
  }
  // Waits until a processed block arrives after `after` (and, with
  // `silence_first`, after a silent block that came after `after`).
  std::optional<Clock::time_point> FirstProcessedAfter(Clock::time_point after, bool silence_first,
                                                       std::chrono::seconds deadline) {
    const auto end = Clock::now() + deadline;
    while (Clock::now() < end) {
      const auto silent = Clock::time_point(Clock::duration(last_silent_.load()));
      const auto processed = Clock::time_point(Clock::duration(last_processed_.load()));
      const auto first = Clock::time_point(Clock::duration(first_processed_after_silence_.load()));
      if (!silence_first && processed > after) return processed;
      if (silence_first && silent > after && first > silent) return first;
      std::this_thread::sleep_for(1ms);
    }
    return std::nullopt;
  }

 private:
  void Loop() {
    std::vector<int32_t> block(kBlockBytes / 4);
    bool was_silent = true;
    while (!done_) {
      uint32_t moved = 0;
      uint32_t rc = file_->StartTransfer(platform::IoDirection::kRead, block.data(), kBlockBytes);
      if (rc == platform::kErrorIoPending) rc = file_->WaitTransfer(&moved);
      if (rc != 0) return;
      const auto now = Clock::now().time_since_epoch().count();
      const bool silent = std::all_of(block.begin(), block.end(), [](int32_t s) { return s == 0; });
      if (silent) {
        last_silent_ = now;
      } else {
        if (was_silent) first_processed_after_silence_ = now;
        last_processed_ = now;
      }
      was_silent = silent;
    }
  }
  std::shared_ptr<platform::DeviceFile> file_;
  std::atomic<bool> done_{false};
  std::atomic<Clock::rep> last_silent_{0}, last_processed_{0}, first_processed_after_silence_{0};
  std::thread thread_;
};

// Writes a constant signal into the playback side without pause.
class Player {
 public:
  explicit Player(std::shared_ptr<platform::DeviceFile> file) : file_(std::move(file)) {
    thread_ = std::thread([this] {
      std::vector<int32_t> block(kBlockBytes / 4, 1 << 28);
      while (!done_) {
        uint32_t moved = 0;
        uint32_t rc = file_->StartTransfer(platform::IoDirection::kWrite, block.data(), kBlockBytes);
        if (rc == platform::kErrorIoPending) rc = file_->WaitTransfer(&moved);
        if (rc != 0) return;
      }
    });
  }
  ~Player() {
    done_ = true;
    file_->Close();
    thread_.join();
  }

 private:
  std::shared_ptr<platform::DeviceFile> file_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const size_t at = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5));
  return values[at];
}

bool Bench(int rounds, std::vector<double>* recovery, std::vector<double>* cold) {
  if (Run({"arvix-service", "-D"}).exit_code != 0) return Fail("driver installation failed");
  const platform::RunResult added = Run({"arvix-service", "-a"});
  const std::string key = added.output.substr(0, added.output.find('\n'));
  if (added.exit_code != 0 || key.empty()) return Fail("adding a device failed: " + added.error);
  const fs::path folder = platform::SystemRoot() / "ProgramData" / "NORVEX" / "Arvix.drv" / key;
  fs::create_directories(folder);
  std::ofstream(folder / "state.json") << R"({"gain":-6.020599913279624,"operate":true})";
  const platform::RunResult install = Run({"arvix-service", "-I"});
  if (install.exit_code != 0) return Fail("install failed: " + install.error);
  {
    svc::ManagerHandle manager;
    svc::ServiceHandle service;
    svc::ManagerHandle::Open(svc::kScManagerAllAccess, manager);
    svc::ServiceHandle::Open(manager, kServiceName, svc::kServiceAllAccess, service);
    svc::FailureActions actions;
    actions.reset_period_s = 86400;
    actions.actions.assign(static_cast<size_t>(rounds) + 1, {svc::FailureActionType::kRestart, 100});
    if (service.ChangeFailureActions(actions) != 0) return Fail("cannot change the failure actions");
  }

  std::wstring id = platform::FromUtf8(key);
  std::replace(id.begin(), id.end(), L'#', L'\\');
  const std::wstring link = platform::InterfaceSymbolicLink(id, platform::kControlInterfaceClass);
  std::shared_ptr<platform::DeviceFile> render, capture;
  if (platform::DeviceFile::Open(link + L"\\Render", &render) != 0 ||
      platform::DeviceFile::Open(link + L"\\Capture", &capture) != 0)
    return Fail("cannot open the device's sides");
  Recorder recorder(capture);
  Player player(render);
  if (!recorder.FirstProcessedAfter(Clock::now(), false, 30s)) return Fail("no processed audio after the install");

  for (int round = 0; round < rounds; ++round) {
    // Recovery: kill the running service.
    const svc::ServiceStatus status = Query();
    if (status.current_state != svc::kServiceRunning || status.process_id == 0) return Fail("the service does not run");
    std::this_thread::sleep_for(200ms);
    const auto killed = Clock::now();
    ::kill(static_cast<pid_t>(status.process_id), SIGKILL);
    const auto back = recorder.FirstProcessedAfter(killed, true, 30s);
    if (!back) return Fail("no processed audio after the kill");
    recovery->push_back(std::chrono::duration<double, std::milli>(*back - killed).count());

    // Cold start: stopped, then -S.
    if (Run({"arvix-service", "-K"}).exit_code != 0) return Fail("stop failed");
    std::this_thread::sleep_for(200ms);
    const auto started = Clock::now();
    if (Run({"arvix-service", "-S"}).exit_code != 0) return Fail("start failed");
    const auto flowing = recorder.FirstProcessedAfter(started, true, 30s);
    if (!flowing) return Fail("no processed audio after the start");
    cold->push_back(std::chrono::duration<double, std::milli>(*flowing - started).count());
    std::fprintf(stderr, "round %d: recovery %.1f ms, cold start %.1f ms\n", round + 1, recovery->back(),
                 cold->back());
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  g_bin = platform::ExecutableFolder();
  std::random_device random;
  const fs::path root = fs::temp_directory_path() / ("arvix-bench-recovery-" + std::to_string(random()));
  fs::create_directories(root);
  ::setenv("ARVIX_SYSTEM_ROOT", root.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "user-config").c_str(), 1);
  ::unsetenv("ARVIX_VAD_FREE_RUN");
  fs::current_path(g_bin);

  std::vector<double> recovery, cold;
  const bool ok = Bench(rounds, &recovery, &cold);
  Run({"arvix-scm", "stop"});
  Run({"arvix-vad", "stop"});
  std::error_code ec;
  fs::remove_all(root, ec);
  if (!ok || recovery.empty()) return 1;

  const double r50 = Percentile(recovery, 0.5), r99 = Percentile(recovery, 0.99);
  const double c50 = Percentile(cold, 0.5), c99 = Percentile(cold, 0.99);
  std::printf("recovery after SIGKILL: p50 %.1f ms, p99 %.1f ms (%zu rounds)\n", r50, r99, recovery.size());
  std::printf("cold start with -S:     p50 %.1f ms, p99 %.1f ms\n", c50, c99);
  std::printf("RESULT service-recovery ratio=%.3f ours=%.1f peer=%.1f unit=ms\n", r99 / c99, r99, c99);
  return 0;
}
