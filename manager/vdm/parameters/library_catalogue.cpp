/*
 * Loads the known processing libraries and plug-ins through procloader and hands them out as
 * lists. A LibraryCatalogue loads lazily: each list is filled on the first call that finds it
 * empty, under the catalogue's mutex. Rows that fail to load are logged and skipped. A load counts
 * as failed only when no row at all loaded, and then the next call tries again. The free functions
 * share one catalogue, built from the built-in tables, that is never destroyed.
 */
#include "vdm/parameters/library_catalogue.h"

#include "tools/plog/plog.h"

namespace parameters {

const errors::Error& ErrNoProcess() {
  // Function-local statics return the same error object on every call and are built on first use.
  static const errors::Error error = errors::New("no known process can be loaded");
  return error;
}

const errors::Error& ErrNoPlugin() {
  static const errors::Error error = errors::New("no known plugin can be loaded");
  return error;
}

const std::vector<procloader::Config>& KnownProcesses() {
  static const std::vector<procloader::Config> table{
      {"Arvix", "norvex.arvix", "arvix_", "arvix"},
      {"Pellor", "norvex.pellor", "pellor_", "pellor"},
      {"PellorFM", "norvex.pellorfm", "pellorfm_", "pellorfm"},
      {"Varnel", "norvex.varnel", "varnel_", "varnel"},
      {"Corvane", "norvex.corvane", "corvane_", "corvane"},
  };
  return table;
}

const std::vector<procloader::PluginConfig>& KnownPlugins() {
  static const std::vector<procloader::PluginConfig> table{
      {"Quillmark", "norvex.quillmark", "quillmark"},
      {"Tidewell", "norvex.tidewell", "tidewell"},
      {"Lumenax", "norvex.lumenax", "lumenax"},
      {"Wideglass", "norvex.wideglass", "wideglass"},
  };
  return table;
}

void MyLogger::Log(procloader::LogSeverity severity, const std::string& text) {
  // The library's severity is passed through unchanged, so the log level of each line is the one
  // the library chose.
  plog::Level(severity, "%s", text);
}

LibraryCatalogue::LibraryCatalogue(std::vector<procloader::Config> processes,
                                   std::vector<procloader::PluginConfig> plugins)
    : known_processes_(std::move(processes)), known_plugins_(std::move(plugins)) {}

errors::Error LibraryCatalogue::loadProcesses() {
  // All libraries loaded in one pass share a single logger instance.
  const auto logger = std::make_shared<MyLogger>();
  for (const procloader::Config& row : known_processes_) {
    auto [process, err] = procloader::Load(row.Name, row.Library, row.Prefix, row.Shortname);
    if (err) {
      // A library that cannot be loaded is not fatal; the remaining rows are still tried.
      plog::Level(plog::debug, "Can not load process %s: %v", row.Name, err);
      continue;
    }
    // A later row with the same Name would replace the earlier one in the map.
    processes_[row.Name] = process;
    plog::Level(plog::debug, "Loaded process %s", row.Name);
    // The library's own severity threshold follows the manager's current log ceiling, and it only
    // starts reporting once the logger is registered.
    process->SetLogSeverity(plog::Ceiling());
    process->RegisterLogger(logger);
  }
  // Only a pass that loaded nothing is an error, so GetProcessList tries again on its next call.
  if (processes_.empty()) return ErrNoProcess();
  return {};
}

errors::Error LibraryCatalogue::loadPlugins() {
  for (const procloader::PluginConfig& row : known_plugins_) {
    auto [plugin, err] = procloader::LoadPlugin(row.Name, row.Library, row.Shortname);
    if (err) {
      // Failed plug-ins are logged at 9 and loaded ones at 7, while processes use plog::debug for
      // both.
      plog::Level(9, "Can not load plugin %s: %v", row.Name, err);
      continue;
    }
    plugins_[row.Name] = plugin;
    plog::Level(7, "Loaded plugin %s", row.Name);
  }
  if (plugins_.empty()) return ErrNoPlugin();
  return {};
}

std::vector<std::shared_ptr<procloader::Process>> LibraryCatalogue::GetProcessList() {
  std::lock_guard lock(mutex_);
  // Once one library is loaded, no later call ever reloads the list. On failure the map stays
  // empty, so the next call loads again.
  if (processes_.empty() && loadProcesses()) return {};
  std::vector<std::shared_ptr<procloader::Process>> list;
  // The list comes out of a std::map, so it is sorted by name and not in table order.
  for (const auto& [name, process] : processes_) list.push_back(process);
  return list;
}

std::vector<std::shared_ptr<procloader::Plugin>> LibraryCatalogue::GetPluginList() {
  std::lock_guard lock(mutex_);
  if (plugins_.empty() && loadPlugins()) return {};
  std::vector<std::shared_ptr<procloader::Plugin>> list;
  for (const auto& [name, plugin] : plugins_) list.push_back(plugin);
  return list;
}

namespace {
LibraryCatalogue& ProcessCatalogue() {
  // Never destroyed: the loaded libraries stay until the process ends.
  static LibraryCatalogue* catalogue = new LibraryCatalogue(KnownProcesses(), KnownPlugins());
  return *catalogue;
}
}  // namespace

std::vector<std::shared_ptr<procloader::Process>> GetProcessList() {
  return ProcessCatalogue().GetProcessList();
}

std::vector<std::shared_ptr<procloader::Plugin>> GetPluginList() {
  return ProcessCatalogue().GetPluginList();
}

}  // namespace parameters
