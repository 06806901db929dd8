/*
 * Turns an in-memory file system into router routes. SetupFiles walks every entry below a root and
 * skips directories, and also ".html" files when asked. It maps each remaining name to a cleaned
 * route and registers one handler for both GET and HEAD, which answers with the file's bytes and a
 * type chosen by extension. ExtensionOf feeds both the filter and the type lookup.
 */
#include "tools/ginutils/static_files.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace ginutils {
namespace {

// Takes the extension from the last path segment only, dot included: "x/page.html" gives ".html",
// "a.b/c" gives none, and "x/.hidden" gives ".hidden".
std::string_view ExtensionOf(std::string_view name) {
  const auto slash = name.rfind('/');
  const std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const auto dot = base.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : base.substr(dot);
}

// "/" joined with `rest`, with empty and "." segments dropped and ".."
// taking back the segment before it (never above "/").
std::string CleanRoute(std::string_view rest) {
  std::vector<std::string_view> kept;
  size_t start = 0;
  // The <= bound runs one last round for the text after the final slash; when `rest` ends in "/"
  // that round sees an empty segment and keeps nothing.
  while (start <= rest.size()) {
    size_t slash = rest.find('/', start);
    if (slash == std::string_view::npos) slash = rest.size();
    const std::string_view segment = rest.substr(start, slash - start);
    // With nothing kept, ".." is dropped, so "a//./b/../c" becomes "/a/c" and "../x" becomes "/x".
    if (segment == "..") {
      if (!kept.empty()) kept.pop_back();
    } else if (!segment.empty() && segment != ".") {
      kept.push_back(segment);
    }
    start = slash + 1;
  }
  std::string route;
  for (const std::string_view segment : kept) {
    route += '/';
    route += segment;
  }
  // Every segment dropped (empty input, "." or "..") still yields the route "/".
  return route.empty() ? "/" : route;
}

}  // namespace

std::string_view ContentTypeOf(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},   {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"}, {".mjs", "text/javascript; charset=utf-8"},
      {".json", "application/json"},           {".map", "application/json"},
      {".txt", "text/plain; charset=utf-8"},   {".svg", "image/svg+xml"},
      {".png", "image/png"},                   {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},                 {".gif", "image/gif"},
      {".ico", "image/x-icon"},                {".webp", "image/webp"},
      {".woff", "font/woff"},                  {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},                    {".otf", "font/otf"},
      {".wasm", "application/wasm"},
  };
  const std::string_view extension = ExtensionOf(name);
  // The first table entry that server::EqualFold matches wins; no extension or an unlisted one
  // falls through to the octet-stream type.
  for (const auto& [known, type] : kTypes) {
    if (server::EqualFold(extension, known)) return type;
  }
  return "application/octet-stream";
}

errors::Error SetupFiles(server::Router& router, std::shared_ptr<const MemFS> fs, std::string_view root,
                         std::initializer_list<SetupOption> options) {
  const bool remove_html =
      std::find(options.begin(), options.end(), SetupOption::FilterRemoveHTML) != options.end();
  // "web/" and "web" both give the prefix "web/", the same prefix Walk computes, so every visited
  // name starts with it.
  if (!root.empty() && root.back() == '/') root.remove_suffix(1);
  const std::string prefix = std::string(root) + "/";
  const MemFS& files = *fs;
  return files.Walk(root, [&](const std::string& name, const MemFile& file) {
    if (file.directory) return true;
    if (remove_html && ExtensionOf(name) == ".html") return true;
    // Example: root "web", name "web/css/a.css" gives the route "/css/a.css"; the substr is in
    // range because Walk only visits names with this prefix.
    const std::string route = CleanRoute(std::string_view(name).substr(prefix.size()));
    // A view into the file's bytes, not a copy; the type is a view into the static table.
    const std::string_view content = file.data;
    const std::string_view type = ContentTypeOf(name);
    // The handler holds the file system, so the memory it serves lives as
    // long as the route.
    server::Handler serve = [fs, content, type](server::Context& context) { context.Fixed(200, type, content); };
    // The same handler serves GET and HEAD, so both send identical headers and body.
    router.GET(route, serve);
    router.HEAD(route, serve);
    // True lets the walk go on to the next file.
    return true;
  });
}

}  // namespace ginutils
