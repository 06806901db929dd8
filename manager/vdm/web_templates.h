#pragma once
// The page templates: a set of mustache templates parsed at start-up from
// the embedded site, rendered with the TemplateData.
//
// A template file "X.html" is known as "X.html" and may be included by
// others as the partial "X" ({{> base}}). The DataProvider's fields are the
// template's names ({{Title}}, {{#Processes}}...{{/Processes}}, {{VuInOut.Min}});
// {{...}} escapes for HTML. Values meant for scripts are under "js": each is
// a JavaScript literal (JSON) that is also safe inside a <script> element
// ({{{js.Title}}}, {{{js.VuInOut}}}). TitleAbout is markup and is offered
// only as a script constant ({{{js.TitleAbout}}}).
//
// Parsed on one thread at start-up; rendering is read-only and may run on
// any number of threads at once.
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "server/context.h"
#include "tools/errors.h"
#include "tools/ginutils/zip_fs.h"
#include "vdm/web_data.h"

namespace vdm {

class HTMLTemplates {
 public:
  HTMLTemplates();
  ~HTMLTemplates();
  HTMLTemplates(HTMLTemplates&&) noexcept;
  HTMLTemplates& operator=(HTMLTemplates&&) noexcept;

  // Parses one template; the error names the template and what is wrong.
  errors::Error Add(const std::string& name, const std::string& text);
  bool Has(std::string_view name) const;
  // Renders `name` with the data; an error for an unknown name or a
  // failure while rendering.
  std::pair<std::string, errors::Error> Render(std::string_view name, const TemplateData& data) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Parses every "<folder>/*.html" of the file system (not below sub-folders).
errors::Error setHTMLTemplates(HTMLTemplates& templates, const ginutils::MemFS& fs, std::string_view folder);

// An option of doHTML: the HTTP status (an integer, first) or a template
// name that replaces the given one (text, right after the status or first).
using DoHTMLOption = std::variant<int, std::string>;

// Renders `name` with the data into the response, status 200 unless an
// option says otherwise. A status anywhere but first throws ("doHTML: http
// code must be first argument"), which the recovery middleware answers with
// 500; a name in the wrong place is a programming error that writes its
// position and the expected one to standard error and ends the process
// with status 1. A rendering failure throws.
void doHTML(server::Context& context, const HTMLTemplates& templates, std::string name, const TemplateData& data,
            const std::vector<DoHTMLOption>& options = {});

// The template function "dict": alternating keys and values to a map.
using TemplateValue = std::variant<std::string, long long, double, bool>;
std::pair<std::map<std::string, TemplateValue>, errors::Error> dict(const std::vector<TemplateValue>& values);

// The text of `value` as a JavaScript literal that may stand inside a
// <script> element: JSON with "<", ">", "&", U+2028 and U+2029 escaped.
std::string ScriptLiteral(const std::string& json_text);

}  // namespace vdm
