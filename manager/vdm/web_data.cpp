/*
 * Builds the DataProvider that the page templates read. It copies fields from the description and
 * sources, reshapes the title in two ways, and normalises and then sorts the two library lists.
 */
#include "vdm/web_data.h"

#include <algorithm>
#include <cctype>

namespace vdm {
namespace {

// The search resumes after the inserted text, so a replacement containing from is not replaced
// again. For example, "a - b - c" with " - " to "<br>" gives "a<br>b<br>c".
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Byte-order comparison of Name; std::sort is not stable, so entries with equal names may end in
// any order.
template <class T>
void SortByName(std::vector<T>& list) {
  std::sort(list.begin(), list.end(), [](const T& a, const T& b) { return a.Name < b.Name; });
}

}  // namespace

DataProvider NewDataProvider(const AppDescription& description, const DataSources& sources) {
  DataProvider data;
  for (const LibraryEntry& library : sources.Processes) {
    std::string name = library.Name;
    // Passes each byte as unsigned char so bytes above 127 never reach toupper as negative values;
    // in the C locale only ASCII letters change.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    data.Processes.push_back({std::move(name), library.Version});
  }
  SortByName(data.Processes);
  for (const LibraryEntry& library : sources.Plugins) {
    // The prefix and its trailing blank are removed wherever they occur in the name, not only at
    // its start.
    data.Plugins.push_back({ReplaceAll(library.Name, "NORVEX ", ""), library.Version});
  }
  SortByName(data.Plugins);
  data.Product = description.AppName;
  data.Title = ReplaceAll(description.Title, "\n", " ");
  data.TitleAbout = ReplaceAll(description.Title, " - ", "<br>");
  data.Version = description.Version;
  data.PortBase = description.PortBase;
  data.VuInOut = description.VuInOut;
  data.Theme = sources.Theme;
  data.RefreshRate = sources.RefreshRate;
  data.IsElevated = sources.IsElevated;
  data.Tidewell = description.Tidewell;
  data.Quillmark = description.Quillmark;
  return data;
}

}  // namespace vdm
