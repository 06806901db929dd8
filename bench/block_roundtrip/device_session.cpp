/*
 * Start gives the benchmark a throwaway system root under the temporary folder, points the
 * environment at it, installs the driver package, adds one device and keeps that device's
 * control-interface link; the destructor stops the host and deletes the root. Percentile sorts the
 * sample in place and picks a nearest-rank element.
 */
#include "device_session.h"

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "devices/device_installation.h"
#include "platform/device_interface.h"
#include "platform/paths.h"
#include "platform/pnp_store.h"

namespace bench {
namespace fs = std::filesystem;

bool DeviceSession::Start(std::string* error) {
  std::random_device random;
  // A random suffix gives separate runs separate roots.
  root_ = fs::temp_directory_path() / ("arvix-bench-" + std::to_string(random()));
  fs::create_directories(root_);
  ::setenv("ARVIX_SYSTEM_ROOT", root_.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root_ / "user-config").c_str(), 1);
  ::setenv("ARVIX_VAD_FREE_RUN", "1", 1);
  // The driver package sits next to the programs; the setup calls take it
  // from the current directory, as the service does.
  fs::current_path(platform::ExecutableFolder());
  bool restart = false;
  if (!norvex::InstallDriver(&restart)) {
    *error = "the driver package could not be installed";
    return false;
  }
  const std::wstring id = norvex::AddDevice(norvex::kDriverInfFile, norvex::kDriverHardwareId, &restart);
  if (id.empty()) {
    *error = "no device could be added";
    return false;
  }
  link_ = platform::InterfaceSymbolicLink(id, platform::kControlInterfaceClass);
  return true;
}

DeviceSession::~DeviceSession() {
  // An empty root means Start never ran, so there is nothing to stop or remove.
  if (root_.empty()) return;
  platform::pnp::HostCommand("stop", nullptr, 5000);
  std::error_code ec;
  fs::remove_all(root_, ec);
}

double Percentile(std::vector<double>& values, double percent) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // Nearest rank: with 7 values, 50 gives ceil(3.5)-1 = 3, the median, 100 gives 6, and 0 gives
  // index 0.
  const size_t index = static_cast<size_t>(std::ceil(percent / 100.0 * values.size())) - (percent > 0 ? 1 : 0);
  return values[std::min(index, values.size() - 1)];
}

}  // namespace bench
