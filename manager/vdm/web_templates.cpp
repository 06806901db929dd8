/*
 * Turns a TemplateData into a mustache view and renders named page templates with it.
 * HTMLTemplates keeps template texts by file name; setHTMLTemplates fills it from one folder of an
 * in-memory file system, and doHTML renders a template into an HTTP response. Each render builds
 * the view again and offers every stored template as a partial. ScriptLiteral makes the JSON
 * values under "js" safe to embed in a script element, and dict builds a map from alternating keys
 * and values.
 */
#include "vdm/web_templates.h"

#include <cstdio>
#include <cstdlib>
#include <kainjow/mustache.hpp>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace vdm {
namespace {

namespace mst = kainjow::mustache;
using nlohmann::json;

mst::data Text(const std::string& text) { return mst::data(text); }
// Explicit mustache booleans, so a section such as {{#IsElevated}} shows only when the flag is
// true.
mst::data Flag(bool value) { return value ? mst::data(mst::data::type::bool_true) : mst::data(mst::data::type::bool_false); }

// Accepts any range of items that have Name and Version fields; an empty range gives an empty
// list, so its section renders nothing.
mst::data Libraries(const auto& list) {
  mst::data items(mst::data::type::list);
  for (const auto& library : list) {
    mst::data item;
    item.set("Name", Text(library.Name));
    item.set("Version", Text(library.Version));
    items.push_back(item);
  }
  return items;
}

// Keeps the numbers as JSON numbers for the script values; the HTML view below holds them as text.
json VuJson(const VuInOut& vu) {
  return json{{"Channels", vu.Channels},   {"Min", vu.Min},           {"Max", vu.Max},
              {"StepMinor", vu.StepMinor}, {"StepMajor", vu.StepMajor}, {"InValueWarnth", vu.InValueWarnth}};
}

// The template's view of the data; built per rendering (the page is small
// and rendered once per window load).
mst::data ViewOf(const TemplateData& template_data) {
  // A null Data pointer renders with default-constructed fields instead of failing.
  static const DataProvider kEmpty;
  const DataProvider& d = template_data.Data != nullptr ? *template_data.Data : kEmpty;
  mst::data view;
  view.set("Product", Text(d.Product));
  view.set("Title", Text(d.Title));
  view.set("TitleAbout", Text(d.TitleAbout));
  view.set("Version", Text(d.Version));
  view.set("PortBase", Text(std::to_string(d.PortBase)));
  mst::data vu;
  vu.set("Channels", Text(d.VuInOut.Channels));
  vu.set("Min", Text(std::to_string(d.VuInOut.Min)));
  vu.set("Max", Text(std::to_string(d.VuInOut.Max)));
  vu.set("StepMinor", Text(std::to_string(d.VuInOut.StepMinor)));
  vu.set("StepMajor", Text(std::to_string(d.VuInOut.StepMajor)));
  vu.set("InValueWarnth", Text(std::to_string(d.VuInOut.InValueWarnth)));
  view.set("VuInOut", vu);
  view.set("Theme", Text(d.Theme));
  view.set("RefreshRate", Text(std::to_string(d.RefreshRate)));
  view.set("IsElevated", Flag(d.IsElevated));
  view.set("Tidewell", Flag(d.Tidewell));
  view.set("Quillmark", Flag(d.Quillmark));
  view.set("Processes", Libraries(d.Processes));
  view.set("Plugins", Libraries(d.Plugins));
  // Flashes is always an empty list here, so its section renders nothing.
  view.set("Flashes", mst::data(mst::data::type::list));

  mst::data js;
  // Each script value is dumped to JSON and escaped, then stored as text meant for triple braces,
  // where mustache adds no HTML escaping.
  const auto put = [&](const char* name, const json& value) { js.set(name, Text(ScriptLiteral(value.dump()))); };
  put("Product", d.Product);
  put("Title", d.Title);
  put("TitleAbout", d.TitleAbout);
  put("Version", d.Version);
  put("PortBase", d.PortBase);
  put("VuInOut", VuJson(d.VuInOut));
  put("Theme", d.Theme);
  put("RefreshRate", d.RefreshRate);
  put("IsElevated", d.IsElevated);
  put("Tidewell", d.Tidewell);
  put("Quillmark", d.Quillmark);
  view.set("js", js);
  return view;
}

}  // namespace

struct HTMLTemplates::Impl {
  // std::less<> lets Has and Render look names up by string_view without building a std::string.
  std::map<std::string, std::string, std::less<>> texts;
};

HTMLTemplates::HTMLTemplates() : impl_(std::make_unique<Impl>()) {}
HTMLTemplates::~HTMLTemplates() = default;
HTMLTemplates::HTMLTemplates(HTMLTemplates&&) noexcept = default;
HTMLTemplates& HTMLTemplates::operator=(HTMLTemplates&&) noexcept = default;

errors::Error HTMLTemplates::Add(const std::string& name, const std::string& text) {
  mst::mustache parsed(text);
  // The parse only validates; Render parses the stored text again. Adding a name that already
  // exists replaces its text.
  if (!parsed.is_valid()) return errors::New("template: " + name + ": " + parsed.error_message());
  impl_->texts[name] = text;
  return {};
}

bool HTMLTemplates::Has(std::string_view name) const { return impl_->texts.count(name) != 0; }

std::pair<std::string, errors::Error> HTMLTemplates::Render(std::string_view name, const TemplateData& data) const {
  const auto found = impl_->texts.find(name);
  if (found == impl_->texts.end()) {
    return {{}, errors::New("html/template: \"" + std::string(name) + "\" is undefined")};
  }
  mst::data view = ViewOf(data);
  // Every template is offered as a partial named without ".html", so "base.html" becomes "base"; a
  // file named exactly ".html" keeps its whole name. The lambda points into the map, which stays
  // valid because Render does not change it.
  for (const auto& [file, text] : impl_->texts) {
    const std::string partial_name = file.size() > 5 && file.ends_with(".html") ? file.substr(0, file.size() - 5) : file;
    const std::string* body = &text;
    view.set(partial_name, mst::data(mst::partial([body] { return *body; })));
  }
  mst::mustache page(found->second);
  std::string out = page.render(view);
  // Render-time errors show up only in the page's state after render, so validity is checked here.
  if (!page.is_valid()) return {{}, errors::New("template: " + std::string(name) + ": " + page.error_message())};
  return {std::move(out), {}};
}

errors::Error setHTMLTemplates(HTMLTemplates& templates, const ginutils::MemFS& fs, std::string_view folder) {
  errors::Error failure;
  bool any = false;
  const std::string prefix = std::string(folder) + "/";
  errors::Error walked = fs.Walk(folder, [&](const std::string& name, const ginutils::MemFile& file) {
    // The name without "folder/"; for folder "site", "site/a/b.html" leaves "a/b.html", whose '/'
    // makes it skipped.
    const std::string_view rest = std::string_view(name).substr(prefix.size());
    if (file.directory || rest.find('/') != std::string_view::npos || !rest.ends_with(".html")) return true;
    any = true;
    failure = templates.Add(std::string(rest), file.data);
    // Returning false stops the walk at the first template that fails to parse.
    return !failure;
  });
  // A walk error comes first, then a parse error, and only then the no-match error.
  if (walked) return walked;
  if (failure) return failure;
  if (!any) return errors::New("html/template: pattern matches no files: `" + prefix + "*.html`");
  return {};
}

void doHTML(server::Context& context, const HTMLTemplates& templates, std::string name, const TemplateData& data,
            const std::vector<DoHTMLOption>& options) {
  int status = 200;
  bool has_status = false;
  int position = 0;
  for (const DoHTMLOption& option : options) {
    if (const int* code = std::get_if<int>(&option)) {
      if (position != 0) throw std::logic_error("doHTML: http code must be first argument");
      status = *code;
      has_status = true;
    } else {
      // A name may sit at position 1 after a status, otherwise only at 0; a second name is
      // therefore out of place too.
      const int wait = has_status ? 1 : 0;
      if (position != wait) {
        std::fprintf(stderr, "n=%d wait=%d\n", position, wait);
        std::exit(1);
      }
      name = std::get<std::string>(option);
    }
    ++position;
  }
  auto [page, error] = templates.Render(name, data);
  if (error) throw std::runtime_error(error.Text());
  context.Data(status, "text/html; charset=utf-8", std::move(page));
}

std::pair<std::map<std::string, TemplateValue>, errors::Error> dict(const std::vector<TemplateValue>& values) {
  static const errors::Error kOdd = errors::New("invalid dict call");
  static const errors::Error kKeys = errors::New("dict keys must be strings");
  if (values.size() % 2 != 0) return {{}, kOdd};
  std::map<std::string, TemplateValue> map;
  for (size_t i = 0; i < values.size(); i += 2) {
    const std::string* key = std::get_if<std::string>(&values[i]);
    if (key == nullptr) return {{}, kKeys};
    // A repeated key keeps its last value.
    map[*key] = values[i + 1];
  }
  return {std::move(map), {}};
}

std::string ScriptLiteral(const std::string& json_text) {
  std::string out;
  out.reserve(json_text.size());
  for (size_t i = 0; i < json_text.size(); ++i) {
    const char c = json_text[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < json_text.size() && json_text[i + 1] == '\x80' &&
               (json_text[i + 2] == '\xA8' || json_text[i + 2] == '\xA9')) {
      out += json_text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      // Skips the two continuation bytes that the escape has already replaced.
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace vdm
