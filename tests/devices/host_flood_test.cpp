// A driver host that runs out of descriptors because clients hold many
// connections open: it neither spins on the clients it cannot take nor
// leaves them waiting; it hangs up on them and serves again once the
// connections go.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "devices/device_test_support.h"
#include "platform/device_wire.h"
#include "platform/error_codes.h"
#include "platform/local_socket.h"
#include "platform/pnp_store.h"
#include "platform/process_runner.h"
#include "support/proc_status.h"

namespace {

using namespace std::chrono_literals;
using arvix::test::BinDir;
using arvix::test::Eventually;

TEST(HostFloodTest, AHostOutOfDescriptorsRefusesClientsWithoutSpinning) {
  arvix::test::ProcessRoot root;
  platform::ProcessOptions options = root.Root().Options();
  options.working_directory = BinDir().string();
  const auto program = [&](const std::vector<std::string>& args) { return arvix::test::RunBuilt(args, options); };
  ASSERT_EQ(program({"arvix-service", "-D"}).exit_code, 0);
  ASSERT_EQ(program({"arvix-service", "-a"}).exit_code, 0);
  ASSERT_EQ(program({"arvix-vad", "stop"}).exit_code, 0);
  // A host of this test's own with few descriptors (prlimit runs it in its
  // own place, so the process id is the host's).
  auto host = platform::ChildProcess::Start(
      {"/usr/bin/prlimit", "--nofile=48", (BinDir() / "arvix-vad").string(), "host"}, options);
  ASSERT_TRUE(host);
  ASSERT_TRUE(Eventually([] { return platform::pnp::HostCommand("ping", nullptr, 1000) == 0; }, 10s));

  // More connections than the host has descriptors for; the last ones wait
  // in the socket's backlog (which takes 64), so none of these connects
  // blocks.
  std::vector<platform::LocalSocket> flood(40);
  for (auto& s : flood) {
    ASSERT_EQ(platform::LocalSocket::Connect(platform::wire::DriverHostFolder(), "host.sock", s), 0u);
  }
  // A client that comes now is hung up on rather than left waiting.
  EXPECT_EQ(platform::pnp::HostCommand("ping", nullptr, 5000), platform::kErrorServiceNotActive);
  const double before = arvix::test::CpuSeconds(host->Pid());
  std::this_thread::sleep_for(2s);
  EXPECT_LT(arvix::test::CpuSeconds(host->Pid()) - before, 0.5) << "processor seconds in two seconds";

  flood.clear();
  EXPECT_TRUE(Eventually([] { return platform::pnp::HostCommand("ping", nullptr, 1000) == 0; }, 10s));
  EXPECT_EQ(program({"arvix-vad", "stop"}).exit_code, 0);
}

}  // namespace
