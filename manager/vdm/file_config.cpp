#include "vdm/file_config.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/file_replace.h"
#include "platform/paths.h"
#include "tools/gofmt/gofmt.h"
#include "tools/plog/plog.h"
#include "vdm/file_config_ini.h"
#include "vdm/file_config_json.h"

namespace vdm {
namespace fs = std::filesystem;

namespace {

const errors::Error& ErrNoFileName() {
  static const errors::Error error = errors::New("no configuration file name");
  return error;
}

errors::Error MakeError(int code, errors::Error err) {
  FileConfigError detail{code, std::move(err)};
  std::string text = FileConfigErrorText(detail);
  return errors::NewDetailed(std::move(text), std::move(detail));
}

// The folder and file are created with the process's default permissions
// narrowed by its umask, as every folder of the user's configuration is.
errors::Error EnsureFolder(const fs::path& folder) {
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return {};
  fs::create_directories(folder, ec);
  if (ec) return errors::New(gofmt::Sprintf("mkdir %s: %s", folder.string(), ec.message()));
  return {};
}

}  // namespace

std::string FileConfigErrorText(const FileConfigError& error) {
  return gofmt::Sprintf("status %d: err %v", error.Code, error.Err);
}

void FileConfig::Initialize(const std::string& name) {
  Main = WndPos{};
  UserParam = UserParameters{};

  const std::optional<fs::path> roaming = platform::RoamingAppDataFolder();
  if (!roaming) {
    plog::Fatal("Failed to create directory %v",
                errors::New("neither $XDG_CONFIG_HOME nor $HOME are defined"));
  }
  const fs::path folder = *roaming / "NORVEX" / name;
  if (errors::Error err = EnsureFolder(folder)) plog::Fatal("Failed to create directory %v", err);

  fileName = (folder / (name + ".json")).string();
  std::error_code ec;
  if (fs::exists(fileName, ec)) {
    // A damaged file keeps the defaults; it is overwritten at the next save.
    (void)Load();
    return;
  }
  const fs::path ini = folder / (name + ".ini");
  if (fs::exists(ini, ec)) {
    LoadOldINI(ini.string());
    fs::remove(ini, ec);
    (void)Save();
  }
}

namespace {

// Reads a settings file whole. A link to a device or a pipe would be read
// without end or wait for a writer: only a regular file (a link to one is
// fine) holds settings.
errors::Error ReadSettingsFile(const std::string& path, std::string* text) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (!ec && fs::exists(status) && !fs::is_regular_file(status)) {
    return errors::New(gofmt::Sprintf("read %s: not a regular file", path));
  }
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) {
    const std::error_code open_ec(errno, std::generic_category());
    return errors::New(gofmt::Sprintf("open %s: %s", path, open_ec.message()));
  }
  try {
    // The stream buffer throws on a read error (a folder in the file's
    // place, a failing disk) rather than setting a state flag.
    text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure& e) {
    return errors::New(gofmt::Sprintf("read %s: %s", path, e.code().message()));
  }
  if (in.bad()) return errors::New(gofmt::Sprintf("read %s: input/output error", path));
  return {};
}

}  // namespace

errors::Error FileConfig::Load() {
  if (fileName.empty()) return MakeError(0, ErrNoFileName());
  std::string text;
  if (errors::Error err = ReadSettingsFile(fileName, &text)) return MakeError(1, err);
  if (errors::Error err = DecodeFileConfig(text, Main, UserParam)) return MakeError(2, err);
  return {};
}

void FileConfig::LoadOldINI(const std::string& path) {
  std::string text;
  if (ReadSettingsFile(path, &text)) return;  // an unreadable file changes nothing
  ApplyOldIniText(text, Main);
}

errors::Error FileConfig::Save() const {
  if (fileName.empty()) return MakeError(0, ErrNoFileName());
  const std::string text = EncodeFileConfig(Main, UserParam);
  // Through a link to the file: the new content replaces the file it names,
  // and the link stays.
  std::error_code ec;
  fs::path target = fileName;
  if (fs::is_symlink(target, ec)) {
    const fs::path resolved = fs::weakly_canonical(target, ec);
    if (!ec) target = resolved;
  }
  if (std::string failure = platform::ReplaceFileContent(target, text, 0644); !failure.empty()) {
    return errors::New(std::move(failure));
  }
  return {};
}

}  // namespace vdm
