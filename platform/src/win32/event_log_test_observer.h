#pragma once
// What the event log tests shared with Linux see of the reports under Wine.
// Wine keeps no event log: RegisterEventSourceW hands out a placeholder
// handle and ReportEventW only writes to Wine's debug output, a "fixme"
// line of the advapi channel with the handle, type, category and event id
// in hexadecimal, then the text on the eventlog channel (err for errors,
// warn for warnings, trace for the rest). The program runs with
// WINEDEBUG=+eventlog and its standard error in the file that
// ARVIX_WINE_DEBUG_FILE names (platform/testing/run_with_wine_debug.sh
// does both); each report is given back as
// "type<TAB>category<TAB>id<TAB>text", as on Linux
// (platform/src/posix/event_log_test_observer.h).
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "platform/event_log.h"

namespace platform::testing {

class EventLogObserver {
 public:
  EventLogObserver() {
    if (const char* path = std::getenv("ARVIX_WINE_DEBUG_FILE"); path != nullptr && *path != '\0') {
      // Wine's drive Z: is the Unix root.
      path_ = std::string("Z:") + path;
      std::ifstream in(path_, std::ios::binary | std::ios::ate);
      if (in) start_ = in.tellg();
    }
  }
  EventLogObserver(const EventLogObserver&) = delete;
  EventLogObserver& operator=(const EventLogObserver&) = delete;

  // Empty when the reports can be observed; otherwise why not.
  std::string Unavailable() const {
    if (path_.empty()) {
      return "Wine's debug output is not captured (ARVIX_WINE_DEBUG_FILE unset): "
             "run through platform/testing/run_with_wine_debug.sh";
    }
    if (!std::ifstream(path_)) return "cannot read Wine's debug output at " + path_;
    return {};
  }

  // The reports written since this observer was made.
  std::vector<std::string> Reports() const {
    static const std::regex call(R"(:fixme:advapi:ReportEventW \([0-9A-Fa-f]+,0x([0-9a-f]+),0x([0-9a-f]+),0x([0-9a-f]+),)");
    static const std::regex text(R"(:(err|warn|trace):eventlog:ReportEventW L"(.*)\"\s*$)");
    std::ifstream in(path_, std::ios::binary);
    in.seekg(start_);
    std::vector<std::string> reports;
    std::string pending;  // the call line's fields, until its text line
    for (std::string line; std::getline(in, line);) {
      std::smatch match;
      if (std::regex_search(line, match, call)) {
        const auto type = static_cast<EventType>(std::stoul(match[1].str(), nullptr, 16));
        pending = std::string(EventTypeName(type)) + "\t" + std::to_string(std::stoul(match[2].str(), nullptr, 16)) +
                  "\t" + std::to_string(std::stoul(match[3].str(), nullptr, 16)) + "\t";
      } else if (!pending.empty() && std::regex_search(line, match, text)) {
        reports.push_back(pending + match[2].str());
        pending.clear();
      }
    }
    return reports;
  }

 private:
  std::string path_;
  std::streamoff start_ = 0;
};

}  // namespace platform::testing
