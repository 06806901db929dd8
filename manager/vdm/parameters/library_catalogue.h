#pragma once
// The processing and plug-in libraries the manager knows, and the lists of
// those that could be loaded, with their names and versions, for the user
// interface's About box.
//
// The lists are filled on first use and never reloaded once one library
// was loaded; a load that found nothing runs again at the next call. Any
// thread may ask; the loading runs on the asking thread under the
// catalogue's lock, and the loaded libraries stay loaded until the process
// ends.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "process/procloader/procloader.h"
#include "tools/errors.h"

namespace parameters {

// "no known process can be loaded" and "no known plugin can be loaded".
const errors::Error& ErrNoProcess();
const errors::Error& ErrNoPlugin();

// The built-in tables, keyed by name.
const std::vector<procloader::Config>& KnownProcesses();
const std::vector<procloader::PluginConfig>& KnownPlugins();

// The logger of every loaded processing library: each line it reports goes
// into the manager's log, "%s", at the library's own severity.
class MyLogger final : public procloader::Logger {
 public:
  void Log(procloader::LogSeverity severity, const std::string& text) override;
};

class LibraryCatalogue {
 public:
  LibraryCatalogue(std::vector<procloader::Config> processes,
                   std::vector<procloader::PluginConfig> plugins);

  // The loaded processing libraries (loading them first when none is);
  // empty when none can be loaded.
  std::vector<std::shared_ptr<procloader::Process>> GetProcessList();
  std::vector<std::shared_ptr<procloader::Plugin>> GetPluginList();

 private:
  errors::Error loadProcesses();
  errors::Error loadPlugins();

  const std::vector<procloader::Config> known_processes_;
  const std::vector<procloader::PluginConfig> known_plugins_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<procloader::Process>> processes_;
  std::map<std::string, std::shared_ptr<procloader::Plugin>> plugins_;
};

// The process's catalogue of the built-in tables.
std::vector<std::shared_ptr<procloader::Process>> GetProcessList();
std::vector<std::shared_ptr<procloader::Plugin>> GetPluginList();

}  // namespace parameters
