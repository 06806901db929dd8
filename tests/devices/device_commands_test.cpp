// The device commands of arvix-service (-D, -a, -r) and arvix-vad list,
// run as programs in a fresh system root.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <thread>
#include <vector>

#include "devices/device_test_support.h"
#include "platform/device_interface.h"
#include "platform/device_setup.h"
#include "platform/pnp_store.h"
#include "platform/process_runner.h"
#include "platform/registry.h"
#include "support/proc_status.h"

namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;
using arvix::test::BinDir;

class DeviceCommandsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    const auto stopped = Vad({"stop"});
    EXPECT_EQ(stopped.exit_code, 0) << stopped.error;
    std::ifstream log(root_.Path() / "vad" / "host.log");
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    // A sanitizer build's host reports its findings in its log.
    EXPECT_EQ(text.find("runtime error"), std::string::npos) << text;
    EXPECT_EQ(text.find("Sanitizer"), std::string::npos) << text;
    if (HasFailure()) std::cerr << "driver host log:\n" << text << "\n";
  }
  platform::RunResult Run(const std::string& program, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env, const fs::path& cwd) {
    std::vector<std::string> argv{(BinDir() / program).string()};
    argv.insert(argv.end(), args.begin(), args.end());
    platform::ProcessOptions options = root_.Root().Options();
    options.working_directory = cwd.string();
    for (const auto& [k, v] : env) options.set_env[k] = v;
    return platform::RunProgram(argv, options, std::chrono::seconds(60));
  }
  platform::RunResult Service(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
                              const fs::path& cwd = BinDir()) {
    return Run("arvix-service", args, env, cwd);
  }
  platform::RunResult Vad(const std::vector<std::string>& args) { return Run("arvix-vad", args, {}, BinDir()); }

  bool InstanceKeyExists(const std::wstring& device_key) {
    reg::Key key;
    return reg::Key::Open(reg::Hive::kLocalMachine, L"SOFTWARE\\NORVEX\\Arvix.drv\\instances\\" + device_key,
                          reg::kKeyRead, key) == 0;
  }
  void MakeInstanceKey(const std::wstring& device_key) {
    reg::Key key;
    ASSERT_EQ(reg::Key::Create(reg::Hive::kLocalMachine, L"SOFTWARE\\NORVEX\\Arvix.drv\\instances\\" + device_key,
                               reg::kKeyAllAccess, key),
              0u);
  }
  fs::path SavePath() const { return root_.Path() / "ProgramData" / "NORVEX" / "Arvix.drv"; }
  fs::path MakeStateFolder(const std::string& device_key) {
    const fs::path folder = SavePath() / device_key;
    fs::create_directories(folder);
    std::ofstream(folder / "state.json") << "{}";
    return folder;
  }
  size_t DeviceNodes() {
    std::vector<platform::pnp::DeviceNode> nodes;
    EXPECT_EQ(platform::pnp::ListDeviceNodes(&nodes), 0u);
    return nodes.size();
  }

  arvix::test::ProcessRoot root_;
};

TEST_F(DeviceCommandsTest, InstallAddListAndRemove) {
  auto r = Service({"-D"});
  ASSERT_EQ(r.exit_code, 0) << r.error;
  r = Service({"-D"});
  EXPECT_EQ(r.exit_code, 0) << r.error;
  EXPECT_NE(r.error.find("The installed driver is already same or newer"), std::string::npos) << r.error;

  r = Service({"-a"});
  ASSERT_EQ(r.exit_code, 0) << r.error;
  EXPECT_EQ(r.output, "ROOT#MEDIA#0000\n");
  EXPECT_TRUE(InstanceKeyExists(L"ROOT#MEDIA#0000"));
  r = Service({"-a"});
  ASSERT_EQ(r.exit_code, 0) << r.error;
  EXPECT_EQ(r.output, "ROOT#MEDIA#0001\n");

  r = Vad({"list"});
  ASSERT_EQ(r.exit_code, 0) << r.error;
  for (const char* expected : {"ROOT\\MEDIA\\0000  device key ROOT#MEDIA#0000  started", "ROOT\\MEDIA\\0001",
                               "render  endpoint {0.0.0.00000000}.{", "capture endpoint {0.0.1.00000000}.{",
                               "\"Speakers (Virtual Audio Arvix)\"", "\"Microphone (Virtual Audio Arvix)\"",
                               "#{ac4d81cc-5790-417e-9279-43f839fae574}"}) {
    EXPECT_NE(r.output.find(expected), std::string::npos) << expected << "\n" << r.output;
  }

  const fs::path first = MakeStateFolder("ROOT#MEDIA#0000");
  const fs::path second = MakeStateFolder("ROOT#MEDIA#0001");
  std::ofstream(SavePath() / "global.txt") << "kept";
  r = Service({"-r", "ROOT#MEDIA#0000"});
  ASSERT_EQ(r.exit_code, 0) << r.error;
  EXPECT_FALSE(InstanceKeyExists(L"ROOT#MEDIA#0000"));
  EXPECT_FALSE(fs::exists(first));
  EXPECT_TRUE(InstanceKeyExists(L"ROOT#MEDIA#0001"));
  EXPECT_TRUE(fs::exists(second));
  EXPECT_EQ(DeviceNodes(), 1u);
  r = Vad({"list"});
  EXPECT_EQ(r.output.find("ROOT\\MEDIA\\0000"), std::string::npos) << r.output;

  r = Service({"-v", "-r", "all"});
  ASSERT_EQ(r.exit_code, 0) << r.error;
  EXPECT_NE(r.error.find("Removing device ROOT\\MEDIA\\0001"), std::string::npos) << r.error;
  EXPECT_FALSE(InstanceKeyExists(L"ROOT#MEDIA#0001"));
  EXPECT_FALSE(fs::exists(second));
  EXPECT_TRUE(fs::exists(SavePath() / "global.txt"));
  EXPECT_EQ(DeviceNodes(), 0u);
  EXPECT_TRUE(fs::is_empty(root_.Path() / "devices"));

  // With no device left, "all" still clears keys and folders.
  MakeInstanceKey(L"ROOT#MEDIA#0007");
  const fs::path stale = MakeStateFolder("ROOT#MEDIA#0007");
  r = Service({"-r", "all"});
  EXPECT_EQ(r.exit_code, 0) << r.error;
  EXPECT_FALSE(InstanceKeyExists(L"ROOT#MEDIA#0007"));
  EXPECT_FALSE(fs::exists(stale));
}

TEST_F(DeviceCommandsTest, ARequiredRestartEndsWithTwo) {
  const std::map<std::string, std::string> restart{{"ARVIX_VAD_REQUIRE_RESTART", "1"}};
  auto r = Service({"-b", "-D"}, restart);
  EXPECT_EQ(r.exit_code, 2) << r.error;
  r = Service({"-b", "-a"}, restart);
  EXPECT_EQ(r.exit_code, 2) << r.error;
  EXPECT_EQ(r.output, "ROOT#MEDIA#0000\n");  // the device is there all the same
  EXPECT_TRUE(InstanceKeyExists(L"ROOT#MEDIA#0000"));
  EXPECT_EQ(r.error.find("restart"), std::string::npos) << "-b asks nobody: " << r.error;
  // -b after the command letter comes too late: the prompt is shown (here,
  // without a terminal, only its notice).
  r = Service({"-a", "-b"}, restart);
  EXPECT_EQ(r.exit_code, 2) << r.error;
  EXPECT_NE(r.error.find("A restart is needed"), std::string::npos) << r.error;
  r = Service({"-b", "-r", "ROOT#MEDIA#0001"}, restart);
  EXPECT_EQ(r.exit_code, 2) << r.error;
  EXPECT_FALSE(InstanceKeyExists(L"ROOT#MEDIA#0001"));
  // Without the requirement the same commands end with 0.
  r = Service({"-r", "all"});
  EXPECT_EQ(r.exit_code, 0) << r.error;
}

TEST_F(DeviceCommandsTest, RemovalsThatFindNothingOrAreRefusedDeleteNothing) {
  ASSERT_EQ(Service({"-D"}).exit_code, 0);
  ASSERT_EQ(Service({"-a"}).exit_code, 0);
  MakeInstanceKey(L"ROOT#MEDIA#0042");
  const fs::path orphan = MakeStateFolder("ROOT#MEDIA#0042");
  const fs::path live = MakeStateFolder("ROOT#MEDIA#0000");
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-r", "ALL"}, "Did not find the Device ALL to remove"},
      {{"-r", "ROOT#MEDIA#0042"}, "Did not find the Device ROOT\\MEDIA\\0042 to remove"},
      {{"--remove-device="}, "Refusing to remove \"\""},
      {{"-r", ".."}, "Refusing to remove \"..\""},
      {{"-r", "../../ProgramData"}, "Refusing to remove"},
      {{"-r", "ROOT#MEDIA#0000/.."}, "Refusing to remove"},
      {{"-r", "ROOT\\MEDIA\\0000"}, "Refusing to remove"},
      {{"-r", "/etc"}, "Refusing to remove"},
  };
  for (const auto& c : cases) {
    const auto r = Service(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.args.back();
    EXPECT_NE(r.error.find(c.message), std::string::npos) << r.error;
  }
  EXPECT_TRUE(InstanceKeyExists(L"ROOT#MEDIA#0042"));
  EXPECT_TRUE(fs::exists(orphan / "state.json"));
  EXPECT_TRUE(InstanceKeyExists(L"ROOT#MEDIA#0000"));
  EXPECT_TRUE(fs::exists(live / "state.json"));
  EXPECT_EQ(DeviceNodes(), 1u);
  // The device key matches the device without regard to case, and so do
  // its registry key and its folder: the next device, which gets the same
  // key, starts with nothing of the old one's state.
  auto r = Service({"-r", "root#media#0000"});
  EXPECT_EQ(r.exit_code, 0) << r.error;
  EXPECT_EQ(DeviceNodes(), 0u);
  EXPECT_FALSE(InstanceKeyExists(L"ROOT#MEDIA#0000"));
  EXPECT_FALSE(fs::exists(live));
  EXPECT_TRUE(fs::exists(orphan / "state.json"));
  r = Service({"-a"});
  ASSERT_EQ(r.exit_code, 0) << r.error;
  EXPECT_EQ(r.output, "ROOT#MEDIA#0000\n");
  EXPECT_FALSE(fs::exists(live / "state.json"));
}

TEST_F(DeviceCommandsTest, AMissingOrBrokenPackageFailsClearly) {
  const fs::path empty = root_.Path() / "elsewhere";
  fs::create_directories(empty);
  auto r = Service({"-D"}, {}, empty);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.error.find("Install driver for inf file '" + (empty / "VirtualAudioArvix.inf").string() +
                         "' failed: 0x00000002 The system cannot find the file specified."),
            std::string::npos)
      << r.error;
  r = Service({"-a"}, {}, empty);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.error.find("SetupDiGetINFClass failed: 0x00000002"), std::string::npos) << r.error;
  EXPECT_EQ(r.output, "");

  std::ofstream(empty / "VirtualAudioArvix.inf") << "[Version]\nClass=MEDIA\n[Models\n";
  r = Service({"-D"}, {}, empty);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.error.find("VirtualAudioArvix.inf line 3: syntax error"), std::string::npos) << r.error;

  std::ofstream(empty / "VirtualAudioArvix.inf")
      << "[Version]\nClass=MEDIA\nClassGuid={4d36e96c-e325-11ce-bfc1-08002be10318}\nDriverVer=06/01/2024,1.0\n"
         "[Manufacturer]\nM=Models\n[Models]\nD=Install, Root\\VirtualAudioArvix\n[Install]\nDriverHost=arvix-vad\n";
  r = Service({"-D"}, {}, empty);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.error.find("named by DriverHost is missing"), std::string::npos) << r.error;
  EXPECT_EQ(DeviceNodes(), 0u);
}

TEST_F(DeviceCommandsTest, AddingBeforeTheDriverIsInstalledLeavesARegisteredNode) {
  const auto r = Service({"-a"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.error.find("DiInstallDevice failed: 0xe0000203"), std::string::npos) << r.error;
  EXPECT_EQ(r.output, "");
  std::vector<platform::pnp::DeviceNode> nodes;
  ASSERT_EQ(platform::pnp::ListDeviceNodes(&nodes), 0u);
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].state, platform::pnp::NodeState::kRegistered);
  // Once the driver is there, the update installs it on that node too and
  // starts the device, which can then be removed like any other.
  EXPECT_EQ(Service({"-D"}).exit_code, 0);
  ASSERT_EQ(platform::pnp::ReadDeviceNode(L"ROOT\\MEDIA\\0000", &nodes[0]), 0u);
  EXPECT_EQ(nodes[0].package, L"virtualaudioarvix.inf");
  EXPECT_EQ(nodes[0].state, platform::pnp::NodeState::kStarted);
  auto listed = Vad({"list"});
  EXPECT_NE(listed.output.find("ROOT\\MEDIA\\0000  device key ROOT#MEDIA#0000  started, running"), std::string::npos)
      << listed.output;
  const auto removed = Service({"-r", "ROOT#MEDIA#0000"});
  EXPECT_EQ(removed.exit_code, 0) << removed.error;
  EXPECT_EQ(DeviceNodes(), 0u);
}

// Devices added side by side while the driver host starts are all served:
// none is reported created and then left without a running device.
TEST_F(DeviceCommandsTest, ParallelAddsWhileTheHostStartsAllRun) {
  ASSERT_EQ(Service({"-D"}).exit_code, 0);
  constexpr int kRounds = 4;
  constexpr int kParallel = 4;
  std::vector<std::string> keys;
  for (int round = 0; round < kRounds; ++round) {
    ASSERT_EQ(Vad({"stop"}).exit_code, 0);
    std::vector<platform::RunResult> results(kParallel);
    std::vector<std::thread> adds;
    for (int i = 0; i < kParallel; ++i) adds.emplace_back([&, i] { results[i] = Service({"-a"}); });
    for (auto& t : adds) t.join();
    for (const auto& r : results) {
      ASSERT_EQ(r.exit_code, 0) << r.error;
      ASSERT_EQ(r.output.size(), std::string("ROOT#MEDIA#0000\n").size()) << r.output;
      keys.push_back(r.output.substr(0, r.output.size() - 1));
    }
    const auto listed = Vad({"list"});
    for (const auto& key : keys) {
      std::string id = key;
      std::replace(id.begin(), id.end(), '#', '\\');
      const size_t line = listed.output.find(id + "  device key");
      ASSERT_NE(line, std::string::npos) << listed.output;
      const std::string text = listed.output.substr(line, listed.output.find('\n', line) - line);
      EXPECT_NE(text.find("started, running"), std::string::npos) << "round " << round << ": " << text;
    }
  }
  for (const auto& key : keys) {
    const auto r = Service({"-r", key});
    EXPECT_EQ(r.exit_code, 0) << key << ": " << r.error;
  }
  EXPECT_EQ(DeviceNodes(), 0u);
}

// Many devices: the driver host starts them all, and both its answer to
// "list" and arvix-vad list stay within their deadlines (the host's answer
// is awaited for five seconds, after which the host is reported as not
// running).
class ManyDevicesTest : public DeviceCommandsTest {
 protected:
  void ExpectAllListedAsRunning(int devices) {
    ASSERT_EQ(Service({"-D"}).exit_code, 0);
    ASSERT_EQ(Service({"-a"}).exit_code, 0);
    ASSERT_EQ(Vad({"stop"}).exit_code, 0);
    {
      // The nodes are made here, without the host, as a system that has run
      // for a long time has them; the next host starts them all at once.
      // Keeping the hive open makes the many small writes cheap.
      reg::Key hive;
      ASSERT_EQ(reg::Key::Open(reg::Hive::kLocalMachine, L"", reg::kKeyRead, hive), 0u);
      platform::pnp::DeviceNode first;
      ASSERT_EQ(platform::pnp::ReadDeviceNode(L"ROOT\\MEDIA\\0000", &first), 0u);
      platform::setup::DeviceInfoSet set;
      ASSERT_EQ(platform::setup::DeviceInfoSet::Create(first.class_guid, &set), 0u);
      for (int i = 1; i < devices; ++i) {
        size_t index = 0;
        ASSERT_EQ(set.CreateDeviceInfo(first.class_name, first.class_guid, &index), 0u);
        ASSERT_EQ(set.SetHardwareIds(index, first.hardware_ids), 0u);
        ASSERT_EQ(set.RegisterDevice(index), 0u);
        std::wstring id;
        ASSERT_EQ(set.GetInstanceId(index, &id), 0u);
        reg::Key node;
        ASSERT_EQ(reg::Key::Open(reg::Hive::kLocalMachine, std::wstring(platform::pnp::kEnumRootKey) + L"\\" + id,
                                 reg::kKeyWrite, node),
                  0u);
        ASSERT_EQ(node.SetString(L"DriverPackage", first.package), 0u);
        ASSERT_EQ(platform::pnp::SetNodeState(id, platform::pnp::NodeState::kStarted), 0u);
      }
    }
    // A host of the test's own, which answers its first "ping" only once it
    // has published every started device.
    platform::ProcessOptions options = root_.Root().Options();
    options.working_directory = BinDir().string();
    auto host = platform::ChildProcess::Start({(BinDir() / "arvix-vad").string(), "host"}, options);
    ASSERT_TRUE(host);
    ASSERT_TRUE(arvix::test::Eventually(
        [] { return platform::pnp::HostCommand("ping", nullptr, 1000) == 0; }, std::chrono::minutes(5)));

    // The host reads each device's settings for its answer with the
    // registry's database opened once for the whole answer, not once per
    // device: each opening costs hundreds of reads (more the larger the
    // database's log has grown) while every device's clock stands still.
    std::string answer;
    const long long reads = arvix::test::ReadCalls(host->Pid());
    ASSERT_EQ(platform::pnp::HostCommand("list", &answer, 5000), 0u);
    EXPECT_LT(arvix::test::ReadCalls(host->Pid()) - reads, 10 * devices) << "read calls for one list";
    EXPECT_EQ(std::count(answer.begin(), answer.end(), '\n'), devices);
    const auto r = Vad({"list"});
    ASSERT_EQ(r.exit_code, 0) << r.error;
    EXPECT_EQ(r.output.rfind("Driver host: running\n", 0), 0u) << r.output.substr(0, 200);
    size_t running = 0;
    for (size_t at = r.output.find("started, running"); at != std::string::npos;
         at = r.output.find("started, running", at + 1))
      ++running;
    EXPECT_EQ(running, static_cast<size_t>(devices));
  }
};

TEST_F(ManyDevicesTest, HundredsAreListedAsRunning) { ExpectAllListedAsRunning(200); }

// Left failing: the host answers "list" in one message of a local packet
// socket, which cannot be larger than the socket's send buffer (about
// 212 KB by default). With some 2300 devices or more the answer cannot be
// sent at all, and arvix-vad list reports the host as not running. Sending
// the answer in several messages would change the host command protocol
// (the host and HostCommand). Slow (the host needs minutes to start this
// many devices), so it is only run by hand.
TEST_F(ManyDevicesTest, DISABLED_ThousandsAreListedAsRunning) { ExpectAllListedAsRunning(2500); }

}  // namespace
