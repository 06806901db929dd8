// The stores in a manager without administrator rights: this test program
// runs itself again as the user "nobody" against a system root prepared by
// root, as a manager started by an ordinary user meets the machine.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/process.h"
#include "vdm/devices/device_manager.h"
#include "vdm/parameters/parameters_manager.h"
#include "vdm/store_test_support.h"

namespace {

using namespace storetest;
namespace fs = std::filesystem;

// The variable both marks the re-run program as the child and carries the path of the system root
// the parent prepared.
constexpr const char* kChildVariable = "ARVIX_TEST_NOT_ELEVATED_CHILD";

// Runs as "nobody" only, started by the test below.
TEST(NotElevatedChild, StoresAreReadOnly) {
  // In an ordinary run this test skips, so it only does its work when the parent below starts it
  // with the variable set.
  if (std::getenv(kChildVariable) == nullptr) GTEST_SKIP() << "runs only as the child of NotElevated";
  // The denials expected below only prove something if the child really lost the rights, so a
  // child that is still elevated stops here.
  ASSERT_FALSE(platform::IsElevated());
  const fs::path dir = std::getenv(kChildVariable);

  // The store gets the script the parent wrote, which prints the single instance name ROOT#0.
  auto devices = devices::NewDriverDeviceManager("arvix", nullptr, devices::StoreOptions{dir / "existing-key.sh"});
  // The store fills in the background, so the check polls until the name the parent wrote into the
  // instances key shows up.
  ASSERT_TRUE(Eventually([&] { return devices->GetDevice("ROOT#0").first.Name == "dev"; }))
      << "the instances key is read without administrator rights";
  devices::Device device = devices->GetDevice("ROOT#0").first;
  device.Name = "renamed";
  // The key opens read-only, so changing a device fails with the system's access-denied text.
  EXPECT_EQ(devices->UpdateDevice(device).second.Text(), "Access is denied.");
  devices::Device added;
  added.Name = "new";
  EXPECT_EQ(devices->AddDevice(added).second.Text(), "Access is denied.") << "the key opens read-only, saving fails";

  auto [global, err] = parameters::NewParametersManager("arvix", nullptr);
  ASSERT_FALSE(err) << err.Text();
  // This polls like the device check, because the global record arrives through the watch's first
  // reload.
  ASSERT_TRUE(Eventually([&] { return global->GetAllParameters().Groups == "machine groups"; }));
  parameters::WebParameters web;
  // With the hidden marker the stored password would be kept, so only Groups would change; the
  // save still fails because the key could only be opened for reading.
  web.AdminPassword.text = std::string(crypto::kHiddenMarker);
  web.Groups = "mine";
  EXPECT_EQ(global->SetAllWebParameters(web).Text(), "failed to save configuration in registry");
  // Even an empty record cannot be saved, because every save first opens the key for writing.
  EXPECT_EQ(global->SetAllParameters({}).Text(), "failed to save configuration in registry");

  // No key was prepared for "other", so Init tries to create one, and HKEY_LOCAL_MACHINE refuses
  // that to this user.
  auto [missing, missing_err] = parameters::NewParametersManager("other", nullptr);
  EXPECT_EQ(missing, nullptr);
  EXPECT_EQ(missing_err.Text(), "Access is denied.") << "a missing global key cannot be created";

  auto [user, user_err] = parameters::NewUserParametersManager("arvix", nullptr);
  ASSERT_FALSE(user_err) << user_err.Text();
  // The parent pointed XDG_CONFIG_HOME at a folder this user may write, so this save is expected
  // to succeed.
  EXPECT_FALSE(user->SetAllParameters({"g", true, true, "s"})) << "the user's own hive stays writable";
}

TEST(NotElevated, StoresAreReadOnly) {
  // In the child the parent test skips, so the program does not start itself again and again.
  if (std::getenv(kChildVariable) != nullptr) GTEST_SKIP();
  if (!platform::IsElevated()) GTEST_SKIP() << "needs root to prepare the machine and become another user";
  arvix::testing::TempSystemRoot root;
  {
    reg::Key device;
    // Root writes the keys with full access before the permissions below narrow what the child may
    // do.
    ASSERT_EQ(reg::Key::Create(reg::Hive::kLocalMachine, kInstances + L"\\ROOT#0", reg::kKeyAllAccess, device), 0u);
    ASSERT_EQ(device.SetString(L"Name", L"dev"), 0u);
    reg::Key global;
    ASSERT_EQ(reg::Key::Create(reg::Hive::kLocalMachine, kParameters, reg::kKeyAllAccess, global), 0u);
    ASSERT_EQ(global.SetString(L"Groups", L"machine groups"), 0u);
  }
  // Everyone may read the machine's files, as on a real system; the user's
  // configuration folder is the user's own.
  const auto open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                    fs::perms::others_exec;
  // Directories end up readable and searchable by all, and files readable by all but writable only
  // by their owner, root, so the child can read the registry but not change it.
  for (const auto& entry : fs::recursive_directory_iterator(root.Path())) {
    fs::permissions(entry.path(), entry.is_directory() ? open : fs::perms::owner_read | fs::perms::owner_write |
                                                                    fs::perms::group_read | fs::perms::others_read);
  }
  fs::permissions(root.Path(), open);
  const fs::path user_config = root.Path() / "nobody-config";
  fs::create_directories(user_config);
  // Full permissions let the unprivileged child write its own hive here.
  fs::permissions(user_config, fs::perms::all);
  {
    std::ofstream script(root.Path() / "existing-key.sh");
    script << "#!/bin/sh\necho 'ROOT#0'\n";
  }
  // The directory permission set also makes the script executable for the child.
  fs::permissions(root.Path() / "existing-key.sh", open);

  platform::ProcessOptions options;
  options.set_env[kChildVariable] = root.Path().string();
  options.set_env["XDG_CONFIG_HOME"] = user_config.string();
  // setpriv switches the real and effective user and group and drops the supplementary groups,
  // then runs this same executable with only the child test selected, within a 60 second limit.
  const platform::RunResult run =
      platform::RunProgram({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                            platform::ExecutablePath().string(), "--gtest_filter=NotElevatedChild.*"},
                           options, 60s);
  EXPECT_EQ(run.exit_code, 0) << run.output << run.error;
  // Exit code 0 alone would also hold for a skipped child, so the output must show that exactly
  // one test passed.
  EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
}

}  // namespace
