#pragma once
// What the event log tests shared with Windows see of the reports on Linux:
// the stand-in's report file (ARVIX_EVENT_LOG_FILE), each line given back
// without its source as "type<TAB>category<TAB>id<TAB>text".
// platform/src/win32/event_log_test_observer.h is the Windows form.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace platform::testing {

class EventLogObserver {
 public:
  EventLogObserver()
      : path_(std::filesystem::temp_directory_path() /
              ("arvix-eventlog-common-" + std::to_string(::getpid()) + ".log")) {
    std::filesystem::remove(path_);
    ::setenv("ARVIX_EVENT_LOG_FILE", path_.c_str(), 1);
  }
  ~EventLogObserver() {
    ::unsetenv("ARVIX_EVENT_LOG_FILE");
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  EventLogObserver(const EventLogObserver&) = delete;
  EventLogObserver& operator=(const EventLogObserver&) = delete;

  // Empty when the reports can be observed; otherwise why not.
  std::string Unavailable() const { return {}; }

  std::vector<std::string> Reports() const {
    std::ifstream in(path_);
    std::vector<std::string> reports;
    for (std::string line; std::getline(in, line);) reports.push_back(line.substr(line.find('\t') + 1));
    return reports;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace platform::testing
