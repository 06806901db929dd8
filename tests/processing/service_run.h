#pragma once
// A test with its own system root in which the driver package is installed,
// devices are added through arvix-service -a, and arvix-service runs its
// processing in the console (free-running device clocks, so that audio
// flows as fast as the programs move it). The test process itself uses the
// same root, so it can read and write the registry and ask the driver host.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "devices/device_test_support.h"
#include "platform/process_runner.h"

namespace arvix::test {

// Samples in one audio block of the library's default chunk, two channels.
inline constexpr size_t kBlockSamples = 256 * 2;

// A quarter of a second that is never silent. With `float_exact` the low
// eight bits are zero, so the samples pass the library's float conversion
// unchanged.
std::vector<int32_t> Pattern(bool float_exact);

class ServiceRunTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs a program of the build folder to its end.
  platform::RunResult Program(const std::vector<std::string>& args);
  // Adds a device and writes its name and ports as the manager would;
  // returns the device key (empty on failure).
  std::string AddDevice(const std::wstring& name);
  void SetInstanceString(const std::string& key, const std::wstring& value, const std::wstring& text);
  void SetParameter(const std::wstring& value, const std::wstring& text);
  // The device's folder below the service's save path.
  std::filesystem::path DeviceFolder(const std::string& key) const;

  // Starts arvix-service -v and waits until it handles Ctrl+C (its
  // processing manager has started).
  void StartService(const std::vector<std::string>& extra = {});
  // Adds one device per name, starts the service and waits until each
  // device's first library instance is being created.
  void StartWithDevices(const std::vector<std::wstring>& names);
  // Ctrl+C; expects exit code 0 within `limit`. The limit catches a
  // teardown that waits on something slow (a stalled device, a lingering
  // client); it leaves room for a machine busy with parallel builds.
  void InterruptService(std::chrono::milliseconds limit = std::chrono::seconds(3));
  // How often `text` occurs in what the service printed so far.
  int Count(const std::string& text) const;
  // Waits until `text` occurs `times` times.
  bool WaitCount(const std::string& text, int times, std::chrono::milliseconds deadline = std::chrono::seconds(10));
  // The number of handles open on a device in the driver host (-1 unknown).
  static int OpenHandles(const std::string& key);

  // Records three seconds of the device's capture side while `played` is
  // played into it (needs real-time device clocks); returns what was
  // recorded. A recording that begins inside the played audio (its very
  // first sample is not silence) says nothing of the path's delay: its
  // recorder was held off the processor until the audio had come through,
  // as happens on a loaded machine. The play is then made again, up to
  // three times in all.
  std::vector<int32_t> PlayAndRecord(const std::string& key, const std::vector<int32_t>& played);
  std::vector<int32_t> PlayAndRecordOnce(const std::string& key, const std::vector<int32_t>& played);
  // The played samples must come back whole, each within `tolerance` of
  // `factor` times itself, after at least one silent block (the block
  // written while the first played block was being read), and silence
  // must follow.
  static void ExpectReturned(const std::vector<int32_t>& recorded, const std::vector<int32_t>& played, double factor,
                             double tolerance);

  // Device clocks run free unless a test needs real time (set it in the
  // constructor).
  bool free_run_ = true;
  std::unique_ptr<ProcessRoot> root_;
  platform::ProcessOptions options_;
  std::unique_ptr<platform::ChildProcess> service_;
};

}  // namespace arvix::test
