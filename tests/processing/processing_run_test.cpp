// arvix-service's processing manager and instances with the real driver
// host and processing library: instances follow the devices, the registry
// and the global parameters, and a run ends at once on Ctrl+C.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/registry.h"
#include "platform/text.h"
#include "processing/service_run.h"
#include "support/proc_status.h"

namespace arvix::test {
namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;
using namespace std::chrono_literals;

TEST_F(ServiceRunTest, DevicesPresentAtStartGetInstancesBeforeInitReturnsAndCtrlCEndsAtOnce) {
  const std::string desk = AddDevice(L"Desk"), stage = AddDevice(L"Stage"), booth = AddDevice(L"Booth");
  ASSERT_FALSE(desk.empty() || stage.empty() || booth.empty());
  StartService();
  // The handler is installed after Init: by then every present device has
  // its instance (the lines are in the pipe; this test's reader may still be
  // taking them out of it).
  EXPECT_TRUE(WaitCount("Instance added: ", 3, 2s)) << service_->Error();
  EXPECT_EQ(Count("Instance added: "), 3) << service_->Error();
  for (const std::string& key : {desk, stage, booth}) {
    EXPECT_TRUE(Eventually([&] { return OpenHandles(key) == 1; })) << key;
  }
  EXPECT_TRUE(WaitCount("Creating process for Booth", 1));
  // Every instance is transferring now (free-running clocks): Ctrl+C ends
  // the run at once, every instance stopped and removed.
  std::this_thread::sleep_for(200ms);
  InterruptService();
  EXPECT_EQ(Count("Instance stopping for "), 3) << service_->Error();
  EXPECT_EQ(Count("Instance removed: "), 3) << service_->Error();
  EXPECT_EQ(Count("Failed to "), 0) << service_->Error();
}

TEST_F(ServiceRunTest, AGlobalChangeReloadsEveryInstanceOnceAndTheSameValueNone) {
  StartWithDevices({L"Desk", L"Stage"});
  if (HasFatalFailure()) return;

  SetParameter(L"SSLCertificate", L"/etc/arvix/cert-1.pem");
  ASSERT_TRUE(WaitCount("Global parameters changed, reloading all units", 1)) << service_->Error();
  EXPECT_TRUE(WaitCount("Creating process for Desk", 2));
  EXPECT_TRUE(WaitCount("Creating process for Stage", 2));

  // The same value saved again: the watch is armed again, nothing reloads.
  SetParameter(L"SSLCertificate", L"/etc/arvix/cert-1.pem");
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(Count("Global parameters changed"), 1);
  EXPECT_EQ(Count("Creating process for Desk"), 2);
  EXPECT_EQ(Count("Creating process for Stage"), 2);

  // A real change after it reloads again, once.
  SetParameter(L"AdminPassword", L"global");
  ASSERT_TRUE(WaitCount("Global parameters changed, reloading all units", 2)) << service_->Error();
  EXPECT_TRUE(WaitCount("Creating process for Desk", 3));
  EXPECT_TRUE(WaitCount("Creating process for Stage", 3));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(Count("Creating process for Desk"), 3);
  EXPECT_EQ(Count("Creating process for Stage"), 3);
  InterruptService();
}

TEST_F(ServiceRunTest, GlobalReloadsLeaveNoRegistryWatchesBehind) {
  StartWithDevices({L"Desk", L"Stage"});
  if (HasFatalFailure()) return;
  const auto reload = [&](int i) {
    SetParameter(L"SSLCertificate", L"/etc/arvix/cert-" + std::to_wstring(i) + L".pem");
    return WaitCount("Creating process for Desk", i + 1) && WaitCount("Creating process for Stage", i + 1);
  };
  // The count to compare with is taken after a first reload has settled:
  // right after the start, the instances may still be opening what they
  // keep open while they run.
  ASSERT_TRUE(reload(1)) << service_->Error();
  std::this_thread::sleep_for(500ms);
  const int before = OpenFileCount(service_->Pid());
  ASSERT_GT(before, 0);

  // Every reload starts a new cycle that watches the unchanged instance key
  // again; the watch of the cycle before never fired. Twenty reloads must
  // not leave twenty watches (each holding an event handle) per device: the
  // count comes back to where it was, give or take what a cycle that is
  // still starting or ending holds for a moment.
  constexpr int kReloads = 20;
  for (int i = 2; i <= kReloads + 1; ++i) ASSERT_TRUE(reload(i)) << service_->Error();
  int after = 0;
  EXPECT_TRUE(Eventually([&] { return (after = OpenFileCount(service_->Pid())) < before + 6; }, 10s))
      << "open descriptors before the reloads: " << before << ", after: " << after;
  InterruptService();
}

TEST_F(ServiceRunTest, AGlobalChangeRightAfterAReloadIsNotLost) {
  StartWithDevices({L"Desk", L"Stage", L"Booth", L"Hall", L"Foyer", L"Bar"});
  if (HasFatalFailure()) return;
  // Each value is written as soon as the service reports the reload of the
  // one before, while it is still reloading its instances: every change
  // must still be seen.
  constexpr int kChanges = 15;
  for (int i = 1; i <= kChanges; ++i) {
    SetParameter(L"SSLPrivate", L"/etc/arvix/key-" + std::to_wstring(i) + L".pem");
    ASSERT_TRUE(WaitCount("Global parameters changed, reloading all units", i, 5s))
        << "change " << i << " was not seen\n" << service_->Error();
  }
  InterruptService();
}

// The events of a trace file written by the service, by name and phase.
std::vector<nlohmann::json> TraceEvents(const fs::path& file, const std::string& name, const std::string& phase) {
  std::ifstream in(file);
  const nlohmann::json trace = nlohmann::json::parse(in, nullptr, false);
  std::vector<nlohmann::json> found;
  if (!trace.is_array()) return found;
  for (const nlohmann::json& event : trace) {
    if (event.value("name", "") == name && event.value("ph", "") == phase) found.push_back(event);
  }
  return found;
}

TEST_F(ServiceRunTest, ARenameFollowsWithoutReopeningTheDeviceOrRebuildingTheLibrary) {
  const fs::path trace = root_->Path() / "trace.json";
  options_.set_env["ARVIX_TRACE_FILE"] = trace.string();
  const std::string key = AddDevice(L"Desk");
  StartService();
  ASSERT_TRUE(WaitCount("Creating process for Desk", 1));
  ASSERT_TRUE(Eventually([&] { return OpenHandles(key) == 1; }));
  EXPECT_TRUE(Eventually([&] { return Program({"arvix-vad", "list"}).output.find("\"Desk\"") != std::string::npos; }));

  SetInstanceString(key, L"Name", L"Stage");
  // The endpoints and the library's processor name follow.
  EXPECT_TRUE(Eventually([&] { return Program({"arvix-vad", "list"}).output.find("\"Stage\"") != std::string::npos; }))
      << Program({"arvix-vad", "list"}).output;
  EXPECT_TRUE(Eventually([&] {
    std::ifstream state(DeviceFolder(key) / "state.json");
    const nlohmann::json saved = nlohmann::json::parse(state, nullptr, false);
    return saved.is_object() && saved.value("processorname", std::string()) == "Stage";
  })) << "the library's saved processor name";
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(Count("Creating process for"), 1) << service_->Error();
  EXPECT_EQ(Count("Instance stopping for"), 0) << service_->Error();
  EXPECT_EQ(OpenHandles(key), 1);
  InterruptService();
  // The instance ends under its new name.
  EXPECT_EQ(Count("Instance stopping for Stage"), 1) << service_->Error();

  // The traces tell the same: one library instance, the device opened once,
  // the audio loop's blocks named by the old and then the new name.
  EXPECT_EQ(TraceEvents(trace, "Creating instance", "b").size(), 1u);
  EXPECT_EQ(TraceEvents(trace, "Opening driver", "b").size(), 1u);
  const auto renamed = TraceEvents(trace, "Registry change: Name change", "i");
  ASSERT_EQ(renamed.size(), 1u);
  const auto blocks = TraceEvents(trace, "Audio Loop", "b");
  ASSERT_FALSE(blocks.empty());
  EXPECT_EQ(blocks.front()["args"].value("counter", -1), 0);
  EXPECT_EQ(blocks.front()["args"].value("inst_name", ""), "Desk");
  EXPECT_EQ(blocks.back()["args"].value("inst_name", ""), "Stage");
  const auto stopped = TraceEvents(trace, "Stopped instance", "i");
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped.front()["args"].value("inst_name", ""), "Stage");
}

TEST_F(ServiceRunTest, ABurstOfChangesEndsOnTheLastValues) {
  // Changes written while the watcher reads the previous ones must not wait
  // for some later change: the device ends on the last name written.
  const std::string key = AddDevice(L"Desk");
  StartService();
  ASSERT_TRUE(Eventually([&] { return OpenHandles(key) == 1; })) << service_->Error();
  for (int round = 1; round <= 40; ++round) {
    SetInstanceString(key, L"Name", L"Take " + std::to_wstring(round));
  }
  EXPECT_TRUE(Eventually([&] { return Program({"arvix-vad", "list"}).output.find("\"Take 40\"") != std::string::npos; }))
      << Program({"arvix-vad", "list"}).output;
  InterruptService();
  EXPECT_EQ(Count("Instance stopping for Take 40"), 1) << service_->Error();
}

TEST_F(ServiceRunTest, RemovingOneDeviceStopsOnlyItsInstance) {
  const std::string desk = AddDevice(L"Desk"), stage = AddDevice(L"Stage");
  StartService();
  ASSERT_TRUE(Eventually([&] { return OpenHandles(desk) == 1 && OpenHandles(stage) == 1; }));
  const platform::RunResult removed = Program({"arvix-service", "-r", stage});
  EXPECT_EQ(removed.exit_code, 0) << removed.output << removed.error;
  EXPECT_TRUE(WaitCount("Instance removed: " + stage, 1)) << service_->Error();
  EXPECT_EQ(Count("Instance stopping for Stage"), 1);
  EXPECT_EQ(Count("Instance stopping for Desk"), 0);
  EXPECT_EQ(OpenHandles(desk), 1);
  InterruptService();
}

TEST_F(ServiceRunTest, ADeletedInstanceKeyStopsOnlyThatInstance) {
  const std::string desk = AddDevice(L"Desk"), stage = AddDevice(L"Stage");
  StartService();
  ASSERT_TRUE(Eventually([&] { return OpenHandles(desk) == 1 && OpenHandles(stage) == 1; }));
  reg::Key instances;
  ASSERT_EQ(reg::Key::Open(reg::Hive::kLocalMachine, L"SOFTWARE\\NORVEX\\Arvix.drv\\instances", reg::kKeyAllAccess,
                           instances),
            0u);
  ASSERT_EQ(instances.DeleteTree(platform::FromUtf8(stage)), 0u);
  EXPECT_TRUE(WaitCount("Registry lost for Stage", 1)) << service_->Error();
  EXPECT_TRUE(WaitCount("Instance stopping for Stage", 1)) << service_->Error();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(Count("Registry lost for "), 1) << service_->Error();
  EXPECT_EQ(Count("Instance stopping for Desk"), 0);
  EXPECT_EQ(OpenHandles(desk), 1);
  InterruptService();
}

TEST_F(ServiceRunTest, ADyingDriverHostNeitherSpinsNorFloodsTheLog) {
  const std::string key = AddDevice(L"Desk");
  // Hand the device over to a host this test owns, so that it can kill it.
  ASSERT_EQ(Program({"arvix-vad", "stop"}).exit_code, 0);
  auto host = platform::ChildProcess::Start({(BinDir() / "arvix-vad").string(), "host"}, options_);
  ASSERT_TRUE(host);
  ASSERT_TRUE(Eventually([&] { return OpenHandles(key) == 0; }));
  StartService();
  ASSERT_TRUE(Eventually([&] { return OpenHandles(key) == 1; }));

  host->Kill();
  const double before = CpuSeconds(service_->Pid());
  std::this_thread::sleep_for(2s);
  const double used = CpuSeconds(service_->Pid()) - before;
  EXPECT_LT(used, 0.5) << "processor seconds in two seconds after the host died";
  EXPECT_LT(Count("Failed to write audio to driver for") + Count("Failed to read audio from driver for"), 30)
      << service_->Error();
  InterruptService();
}

TEST(ServiceRunRejection, ALibraryWithOtherAudioSettingsIsRejectedAndNoDeviceIsWatched) {
  for (const char* variant : {"rate_44100", "one_channel"}) {
    SCOPED_TRACE(variant);
    ProcessRoot root;
    platform::ProcessOptions options = root.Root().Options();
    options.working_directory = BinDir().string();
    ASSERT_EQ(platform::RunProgram({(BinDir() / "arvix-service").string(), "-D"}, options, 60s).exit_code, 0);
    ASSERT_EQ(platform::RunProgram({(BinDir() / "arvix-service").string(), "-a"}, options, 60s).exit_code, 0);
    const fs::path bin = root.Path() / "bin";
    fs::create_directories(bin);
    fs::copy_file(BinDir() / "arvix-service", bin / "arvix-service");
    fs::copy_file(BinDir() / "fixtures" / variant / "norvex.arvix.so", bin / "norvex.arvix.so");
    const platform::RunResult run = platform::RunProgram({(bin / "arvix-service").string(), "-v"}, options, 30s);
    EXPECT_EQ(run.exit_code, 0) << run.error;
    EXPECT_NE(run.error.find("ERROR [MAIN] The DLL has incompatible settings with this software\n"), std::string::npos)
        << run.error;
    EXPECT_EQ(run.error.find("Instance added"), std::string::npos) << run.error;
    platform::RunProgram({(BinDir() / "arvix-vad").string(), "stop"}, options, 30s);
  }
}

}  // namespace
}  // namespace arvix::test
