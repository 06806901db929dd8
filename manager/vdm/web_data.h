#pragma once
// What the page templates receive: the DataProvider, built once when the
// web server starts and never changed afterwards, and the TemplateData that
// hands it to every template. Read-only after construction; any thread.
#include <mutex>
#include <string>
#include <vector>

#include "vdm/app_description.h"

namespace vdm {

struct DataProviderProcess {
  std::string Name;
  std::string Version;
};

struct DataProviderPlugin {
  std::string Name;
  std::string Version;
};

struct DataProvider {
  std::string Product;
  std::string Title;       // line feeds replaced by blanks
  std::string TitleAbout;  // markup: " - " replaced by "<br>"
  std::string Version;
  int PortBase = 0;
  vdm::VuInOut VuInOut;
  std::string Theme;
  int RefreshRate = 0;
  bool IsElevated = false;
  bool Tidewell = false;
  bool Quillmark = false;
  std::vector<DataProviderProcess> Processes;
  std::vector<DataProviderPlugin> Plugins;
};

// A library as the catalogue lists it.
struct LibraryEntry {
  std::string Name;
  std::string Version;
};

// What the DataProvider is made of besides the description: the user's
// display settings as loaded at start, whether the process is elevated, and
// the libraries that loaded.
struct DataSources {
  std::string Theme;
  int RefreshRate = 0;
  bool IsElevated = false;
  std::vector<LibraryEntry> Processes;
  std::vector<LibraryEntry> Plugins;
};

// Processing-library names upper-cased, "NORVEX " removed from plug-in
// names, both lists sorted by name in byte order.
DataProvider NewDataProvider(const AppDescription& description, const DataSources& sources);

struct TemplateData {
  std::mutex Lock;  // not used by the manager
  const DataProvider* Data = nullptr;
  std::vector<std::string> Flashes;  // always empty
};

}  // namespace vdm
