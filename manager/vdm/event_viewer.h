#pragma once
// The event viewer: a page of the manager's web server that lists the
// event-log entries of the manager's own event source (the service's,
// AppDescription::LogName), newest first, and the opening of that page.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/event_log_reader.h"
#include "server/router.h"
#include "tools/errors.h"

namespace vdm {

// The page's path on the manager's server.
inline constexpr const char* kEventLogPath = "/eventlog";
// How many entries the page shows at most.
inline constexpr std::size_t kEventLogEntries = 500;

// Registers GET kEventLogPath: an HTML page with the entries of `source`
// (platform/event_log_reader.h), read at each request. A log that cannot
// be read is said so on the page (status 200: the page itself works).
void AddEventLogPage(server::Router& router, const std::string& source);

// The page's HTML; every text taken from the log is escaped.
std::string RenderEventLogPage(const std::string& source, const std::string& read_error,
                               const std::vector<platform::EventLogEntry>& entries);

// Opens the page in the user's browser: `open_url` gets `server_url` (the
// manager's server, e.g. "http://127.0.0.1:41000") followed by the page's
// path. Only the manager's own source has a page: another `source` than
// `own_source` is refused with an error and nothing is opened.
errors::Error OpenEventViewer(const std::string& source, const std::string& own_source, const std::string& server_url,
                              const std::function<void(const std::string& url)>& open_url);

}  // namespace vdm
