// The template data and the template functions.
#include "vdm/web_data.h"

#include <gtest/gtest.h>

#include "server/context.h"
#include "vdm/web_templates.h"

namespace vdm {
namespace {

TEST(WebDataTest, TheDataProviderFollowsTheDescriptionAndTheCatalogue) {
  AppDescription description;
  description.Title = "NORVEX Arvix\n(Driver Mode) - Administrator";
  DataSources sources;
  sources.Processes = {{"norvex.arvix", "1.0"}, {"Beta", "2.0"}, {"alpha", "3.0"}};
  sources.Plugins = {{"NORVEX Tidewell", "1"}, {"Extra NORVEX Quillmark", "2"}, {"Aux", "3"}};
  sources.Theme = "round_white";
  sources.RefreshRate = 100;
  const DataProvider data = NewDataProvider(description, sources);
  // The newline in the title becomes a space here, while TitleAbout keeps it and turns " - " into
  // "<br>".
  EXPECT_EQ(data.Title, "NORVEX Arvix (Driver Mode) - Administrator");
  EXPECT_EQ(data.TitleAbout, "NORVEX Arvix\n(Driver Mode)<br>Administrator");
  EXPECT_EQ(data.Product, description.AppName);
  EXPECT_EQ(data.PortBase, 41000);
  EXPECT_EQ(data.VuInOut.InValueWarnth, -9);
  EXPECT_EQ(data.Theme, "round_white");
  EXPECT_EQ(data.RefreshRate, 100);
  // Process names are upper-cased before sorting, so "alpha" and "Beta" compare as "ALPHA" and
  // "BETA".
  ASSERT_EQ(data.Processes.size(), 3u);
  EXPECT_EQ(data.Processes[0].Name, "ALPHA");  // byte order: "ALPHA" < "BETA" < "NORVEX.ARVIX"
  EXPECT_EQ(data.Processes[1].Name, "BETA");
  EXPECT_EQ(data.Processes[2].Name, "NORVEX.ARVIX");
  EXPECT_EQ(data.Processes[2].Version, "1.0");
  ASSERT_EQ(data.Plugins.size(), 3u);
  EXPECT_EQ(data.Plugins[0].Name, "Aux");
  // "NORVEX " is dropped wherever it occurs, not only at the start, so "Extra NORVEX Quillmark"
  // becomes "Extra Quillmark" and sorts between "Aux" and "Tidewell".
  EXPECT_EQ(data.Plugins[1].Name, "Extra Quillmark");
  EXPECT_EQ(data.Plugins[2].Name, "Tidewell");
}

TEST(WebDataTest, ValuesAreEscapedForWhereTheyLand) {
  DataProvider data;
  data.Title = R"(A</script><b>"x" & 'y')";
  data.Theme = "dark\xE2\x80\xA8";
  TemplateData template_data;
  template_data.Data = &data;
  HTMLTemplates templates;
  // Triple braces skip HTML escaping because the js. values are already string literals; "{{>
  // part}}" pulls in "part.html", which escapes Title again.
  ASSERT_FALSE(templates.Add("index.html", "<h1>{{Title}}</h1><script>const t = {{{js.Title}}}, s = {{{js.Theme}}};</script>{{> part}}"));
  ASSERT_FALSE(templates.Add("part.html", "<p>{{Title}}</p>"));
  const auto [page, error] = templates.Render("index.html", template_data);
  ASSERT_FALSE(error) << error.Text();
  EXPECT_EQ(page,
            "<h1>A&lt;/script&gt;&lt;b&gt;&quot;x&quot; &amp; &apos;y&apos;</h1>"
            R"(<script>const t = "A\u003c/script\u003e\u003cb\u003e\"x\" \u0026 'y'", s = "dark\u2028";</script>)"
            "<p>A&lt;/script&gt;&lt;b&gt;&quot;x&quot; &amp; &apos;y&apos;</p>");
  // An unknown template name comes back as an error in the pair's second member, not as an
  // exception.
  EXPECT_TRUE(templates.Render("missing.html", template_data).second);
  // Add reports a template with an unclosed section as an error.
  EXPECT_TRUE(templates.Add("broken.html", "{{#open}}"));
}

TEST(WebDataTest, DoHtmlTakesTheStatusFirstAndTheNameAfterIt) {
  HTMLTemplates templates;
  ASSERT_FALSE(templates.Add("a.html", "A"));
  ASSERT_FALSE(templates.Add("b.html", "B"));
  const server::Request request;
  const TemplateData data;
  struct Case {
    std::vector<DoHTMLOption> options;
    int status;
    const char* body;
  };
  // Status first, name first, or both in that order: the status defaults to 200 and the template
  // to "a.html".
  const Case cases[] = {
      {{}, 200, "A"},
      {{404}, 404, "A"},
      {{"b.html"}, 200, "B"},
      {{201, "b.html"}, 201, "B"},
  };
  for (const Case& c : cases) {
    server::Context context(request);
    doHTML(context, templates, "a.html", data, c.options);
    EXPECT_EQ(context.Resp().status, c.status);
    EXPECT_EQ(context.Resp().body, c.body);
  }
  server::Context context(request);
  // A name followed by a status is a programming error and throws. Two names after a status end
  // the process with code 1 and the message matched below.
  EXPECT_THROW(doHTML(context, templates, "a.html", data, {"b.html", 404}), std::logic_error);
  EXPECT_EXIT(doHTML(context, templates, "a.html", data, {404, "b.html", "a.html"}), testing::ExitedWithCode(1),
              "n=2 wait=1");
  EXPECT_EXIT(doHTML(context, templates, "a.html", data, {"b.html", "a.html"}), testing::ExitedWithCode(1),
              "n=1 wait=0");
}

TEST(WebDataTest, DictPairsKeysWithValues) {
  // Arguments alternate key and value. An odd count or a key that is not a string gives the errors
  // checked below.
  const auto [map, error] = dict({std::string("a"), 1LL, std::string("b"), true});
  ASSERT_FALSE(error);
  EXPECT_EQ(std::get<long long>(map.at("a")), 1);
  EXPECT_EQ(std::get<bool>(map.at("b")), true);
  EXPECT_EQ(dict({std::string("a")}).second.Text(), "invalid dict call");
  EXPECT_EQ(dict({1LL, std::string("a")}).second.Text(), "dict keys must be strings");
}

}  // namespace
}  // namespace vdm
