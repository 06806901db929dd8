#include "support/test_root.h"

#include <random>
#include <system_error>

namespace arvix::test {
namespace fs = std::filesystem;

fs::path BinDir() { return fs::path(ARVIX_BIN_DIR); }

TestRoot::TestRoot() {
  std::random_device random;
  path_ = fs::temp_directory_path() / ("arvix-test-" + std::to_string(random()) + std::to_string(random()));
  fs::create_directories(path_);
}

TestRoot::~TestRoot() {
  // A service control manager that a test started on demand (and the
  // services it runs) ends with the root, so that no test leaves a process
  // behind.
  if (fs::exists(path_ / "scm" / "scm.sock")) {
    platform::RunProgram({(BinDir() / "arvix-scm").string(), "stop"}, Options(), std::chrono::seconds(40));
  }
  std::error_code ec;
  fs::remove_all(path_, ec);
}

platform::ProcessOptions TestRoot::Options() const {
  platform::ProcessOptions options;
  options.set_env["ARVIX_SYSTEM_ROOT"] = path_.string();
  options.set_env["XDG_CONFIG_HOME"] = (path_ / "user-config").string();
  // A test's devices stay out of the desktop's sound server; the tests of
  // that bridge bring their own server and turn it on.
  options.set_env["ARVIX_VAD_PIPEWIRE"] = "0";
  options.unset_env = {"POSIXLY_CORRECT", "ARVIX_TRACE_FILE"};
  return options;
}

}  // namespace arvix::test
