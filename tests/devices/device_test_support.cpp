/*
 * Gives each test object its own process environment: the constructor saves ARVIX_SYSTEM_ROOT,
 * XDG_CONFIG_HOME and the working directory, points the two variables into a fresh TestRoot and
 * moves into BinDir(). The destructor stops any driver host still running for that root and then
 * restores all three. RunBuilt and Eventually are small helpers, each bounded by a deadline.
 */
#include "devices/device_test_support.h"

#include <stdlib.h>

#include <thread>

#include "platform/process_runner.h"

namespace arvix::test {
namespace {

// Returns nullopt for an unset variable, unlike one set to "", so that Put can unset it again
// rather than leave it empty.
std::optional<std::string> Get(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

void Put(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

}  // namespace

ProcessRoot::ProcessRoot()
    : saved_root_(Get("ARVIX_SYSTEM_ROOT")),
      saved_config_(Get("XDG_CONFIG_HOME")),
      saved_cwd_(std::filesystem::current_path()) {
  ::setenv("ARVIX_SYSTEM_ROOT", root_.Path().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root_.Path() / "user-config").c_str(), 1);
  std::filesystem::current_path(BinDir());
}

ProcessRoot::~ProcessRoot() {
  // A driver host that a test left running (a failed assertion skipped the
  // test's own stop) ends here, so that no test leaves a process behind.
  if (std::filesystem::exists(root_.Path() / "vad" / "host.sock")) {
    // The host's socket file is the sign that a host is running. The stop command's result is
    // ignored, and it is waited on for at most 15 seconds.
    platform::RunProgram({(BinDir() / "arvix-vad").string(), "stop"}, root_.Options(), std::chrono::seconds(15));
  }
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing if the saved folder no longer
  // exists.
  std::filesystem::current_path(saved_cwd_, ec);
  Put("ARVIX_SYSTEM_ROOT", saved_root_);
  Put("XDG_CONFIG_HOME", saved_config_);
}

platform::RunResult RunBuilt(const std::vector<std::string>& args, const platform::ProcessOptions& options) {
  // args.at(0) throws on empty args. For example, {"arvix-vad", "list"} runs BinDir()/"arvix-vad"
  // with the single argument "list".
  std::vector<std::string> argv{(BinDir() / args.at(0)).string()};
  argv.insert(argv.end(), args.begin() + 1, args.end());
  return platform::RunProgram(argv, options, std::chrono::seconds(60));
}

bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    if (done()) return true;
    // done() is checked before the deadline, so it runs at least once even with a zero deadline.
    // Polling repeats every 5 ms.
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace arvix::test
