/*
 * Builds and serves an HTML page listing event-log entries of one source, and opens that page
 * through a URL callback. The route reads the log at each request and renders it with
 * RenderEventLogPage, and every text taken from the log passes through Escape. OpenEventViewer
 * builds the page URL from the server's address.
 */
#include "vdm/event_viewer.h"

#include "tools/gofmt/gofmt.h"

namespace vdm {
namespace {

// Replaces the five HTML-special characters with entities, for example a<"b" becomes
// a&lt;&#34;b&#34;. Every other byte is copied unchanged, so UTF-8 text passes through.
std::string Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::string RenderEventLogPage(const std::string& source, const std::string& read_error,
                               const std::vector<platform::EventLogEntry>& entries) {
  const std::string name = Escape(source);
  std::string html = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Events of " + name +
                     "</title>\n<style>body{font-family:sans-serif;margin:1em}table{border-collapse:collapse;width:100%}"
                     "th,td{border:1px solid #999;padding:.2em .5em;text-align:left;vertical-align:top}"
                     "td.text{white-space:pre-wrap}tr.error td{color:#b00}tr.warning td{color:#a60}</style>\n"
                     "</head><body>\n<h1>Events of " + name + "</h1>\n";
  // A read error is shown above whatever entries were returned, so a partial read still lists its
  // rows.
  if (!read_error.empty()) html += "<p class=\"failure\">The event log cannot be read: " + Escape(read_error) + "</p>\n";
  if (entries.empty()) {
    html += "<p>No events.</p>\n";
  } else {
    html += "<table>\n<tr><th>Time</th><th>Level</th><th>Category</th><th>Event ID</th><th>Message</th></tr>\n";
    for (const platform::EventLogEntry& entry : entries) {
      // The entry type serves as both the row's class and its Level cell, so the tr.error and
      // tr.warning styles colour rows whose type matches those words.
      html += gofmt::Sprintf("<tr class=\"%s\"><td>%s</td><td>%s</td><td>%d</td><td>%d</td><td class=\"text\">%s</td></tr>\n",
                             Escape(entry.type), Escape(entry.time), Escape(entry.type), entry.category, entry.event_id,
                             Escape(entry.text));
    }
    html += "</table>\n";
  }
  html += "</body></html>\n";
  return html;
}

void AddEventLogPage(server::Router& router, const std::string& source) {
  // Reading the log waits on the journal's program or a file: it runs aside,
  // not on a loop that serves the live links of the page.
  router.GET(
      kEventLogPath,
      [source](server::Context& context) {
        std::string error;
        const std::vector<platform::EventLogEntry> entries = platform::ReadEventLog(source, kEventLogEntries, &error);
        context.Data(200, "text/html; charset=utf-8", RenderEventLogPage(source, error, entries));
      },
      server::Runs::kAside);
}

errors::Error OpenEventViewer(const std::string& source, const std::string& own_source, const std::string& server_url,
                              const std::function<void(const std::string& url)>& open_url) {
  if (source != own_source) {
    return errors::New(gofmt::Sprintf("no event view for the source %q: only %q has one", source, own_source));
  }
  std::string url = server_url;
  while (!url.empty() && url.back() == '/') url.pop_back();
  open_url(url + kEventLogPath);
  return {};
}

}  // namespace vdm
