/*
 * Finds and loads a library file from two candidate paths, turns failed loads into one error that
 * lists each existing file once, and builds a library's file name and path from its description's
 * Library field.
 */
#include "process/procloader/library_file.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <vector>

#include "platform/dynlib.h"
#include "process/procloader/procloader.h"

namespace procloader {
namespace fs = std::filesystem;

const errors::Error& ErrCanNotBeLoaded() {
  static const errors::Error error = errors::New("dynamic library can not be loaded");
  return error;
}

const errors::Error& ErrNotFound() {
  static const errors::Error error = errors::New("dynamic library not found");
  return error;
}

std::pair<dynlib::Library, errors::Error> LocateLibrary(const std::string& path) {
  // When path is absolute, joining it to the folder yields path itself, so both candidates name
  // one file.
  const std::string candidates[] = {(fs::path(dynlib::ExecutableFolder()) / path).string(), path};
  std::vector<fs::path> tried;
  std::vector<std::string> texts;
  for (const std::string& candidate : candidates) {
    dynlib::Library library;
    const errors::Error err = library.Load(candidate);
    if (!err) return {std::move(library), errors::Error()};
    // A candidate that does not exist records nothing, and two candidates
    // that are the same file record its text once.
    std::error_code ec;
    // canonical fails for a file that does not exist; a relative candidate is resolved against the
    // working directory, so a file only there still counts as existing even though it did not
    // load.
    const fs::path real = fs::canonical(candidate, ec);
    if (ec || std::find(tried.begin(), tried.end(), real) != tried.end()) continue;
    tried.push_back(real);
    std::string_view text = err.Text();
    const std::string_view base = dynlib::ErrLoad().Text();
    // Strips dynlib's base text and its ": ", so "can not load dynamic library: /x/a.so: reason"
    // leaves "/x/a.so: reason".
    if (text.starts_with(base)) text.remove_prefix(base.size());
    if (text.starts_with(": ")) text.remove_prefix(2);
    texts.emplace_back(text);
  }
  if (texts.empty()) return {dynlib::Library(), errors::Wrap(ErrNotFound(), path)};
  std::string joined;
  for (const std::string& text : texts) {
    if (!joined.empty()) joined += "; ";
    joined += text;
  }
  return {dynlib::Library(), errors::Wrap(ErrCanNotBeLoaded(), joined)};
}

std::string LibraryFileName(const std::string& library) {
  // Only the last path element is kept: "plugins/norvex.tidewell" gives "norvex.tidewell" with the
  // suffix.
  return fs::path(library).filename().string() + platform::kLibrarySuffix;
}

std::string LibraryFilePath(const std::string& library) {
  const fs::path folder = fs::path(library).parent_path();
  // A Library without a folder, such as "norvex.arvix", yields just the file name.
  if (folder.empty()) return LibraryFileName(library);
  return (folder / LibraryFileName(library)).string();
}

std::string Config::GetLibraryName() const { return LibraryFileName(Library); }
std::string Config::GetLibraryPath() const { return LibraryFilePath(Library); }
std::string PluginConfig::GetLibraryName() const { return LibraryFileName(Library); }
std::string PluginConfig::GetLibraryPath() const { return LibraryFilePath(Library); }

}  // namespace procloader
