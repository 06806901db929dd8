/*
 * Checks the event-log page and the viewer opener only through their results. The rendered page is
 * searched for escaped entries, an error line and table cells. The opener is given a lambda that
 * records each URL instead of launching anything.
 */
#include "vdm/event_viewer.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vdm {
namespace {

TEST(EventViewerTest, PageEscapesEveryTextFromTheLog) {
  const std::vector<platform::EventLogEntry> entries = {
      {"2026-01-02 03:04:05", "error", 2, 7, "<script>alert('x')</script> & more"},
      {"", "information", 0, 1, "second"}};
  const std::string html = RenderEventLogPage("Arvix.drv", "", entries);
  // The raw tag must be absent from the whole page, not only from the escaped row.
  EXPECT_EQ(html.find("<script>"), std::string::npos);
  EXPECT_NE(html.find("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; more"), std::string::npos);
  EXPECT_NE(html.find("<td>2</td><td>7</td>"), std::string::npos);
  EXPECT_LT(html.find("alert"), html.find("second")) << "entries keep their order (newest first)";
}

TEST(EventViewerTest, UnreadableLogIsSaidOnThePage) {
  const std::string html = RenderEventLogPage("Arvix.drv", "cannot read <file>", {});
  EXPECT_NE(html.find("The event log cannot be read: cannot read &lt;file&gt;"), std::string::npos);
  EXPECT_NE(html.find("No events."), std::string::npos);
}

TEST(EventViewerTest, OpensTheOwnSourcesPageOnly) {
  std::vector<std::string> opened;
  auto open = [&](const std::string& url) { opened.push_back(url); };
  // When the first two names are equal, the call returns false and records no URL. When the first
  // name differs, it returns true and opens one URL: the base with "/eventlog" appended.
  EXPECT_FALSE(OpenEventViewer("Arvix.drv", "Arvix.drv", "http://127.0.0.1:41000/", open));
  EXPECT_TRUE(OpenEventViewer("Other", "Arvix.drv", "http://127.0.0.1:41000", open));
  EXPECT_EQ(opened, (std::vector<std::string>{"http://127.0.0.1:41000/eventlog"}));
}

}  // namespace
}  // namespace vdm
