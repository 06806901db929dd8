/*
 * Works out the folders and file locations this program uses on Linux. A system root comes from
 * ARVIX_SYSTEM_ROOT or a fixed default, and a shared data folder under that root is created when
 * first asked for. The per-user config folder comes from XDG_CONFIG_HOME, HOME or the password
 * database. The temp folder and the executable's path come from the standard library and /proc,
 * and dladdr finds the module that holds a given address.
 */
#include "platform/paths.h"

#include <dlfcn.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace platform {
namespace fs = std::filesystem;

fs::path SystemRoot() {
  const char* root = std::getenv("ARVIX_SYSTEM_ROOT");
  // An empty ARVIX_SYSTEM_ROOT counts as unset, so "ARVIX_SYSTEM_ROOT=" falls back to
  // /var/lib/arvix.
  if (root != nullptr && *root != '\0') return fs::path(root);
  return fs::path("/var/lib/arvix");
}

std::optional<fs::path> CommonAppDataFolder() {
  // On Windows this folder always exists; the stand-in makes it on first use
  // so that a fresh system root behaves like a fresh machine.
  fs::path folder = SystemRoot() / "ProgramData";
  std::error_code ec;
  fs::create_directories(folder, ec);
  // A failure of create_directories is not checked by itself; the result depends only on whether a
  // directory exists afterwards, so a file with that name also gives nullopt.
  if (!fs::is_directory(folder, ec)) return std::nullopt;
  return folder;
}

std::optional<fs::path> RoamingAppDataFolder() {
  // Only an absolute XDG_CONFIG_HOME is used; a relative value falls through to HOME.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/') return fs::path(xdg);
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    // With HOME unset or empty, the effective user's home directory from the password database is
    // used instead.
    if (const passwd* pw = ::getpwuid(::geteuid()); pw != nullptr) home = pw->pw_dir;
  }
  if (home == nullptr || *home == '\0') return std::nullopt;
  return fs::path(home) / ".config";
}

fs::path TempFolder() {
  std::error_code ec;
  fs::path p = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : p;
}

fs::path ExecutablePath() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  // On failure this is an empty path, so ExecutableFolder also yields an empty path.
  return ec ? fs::path() : p;
}

fs::path ExecutableFolder() { return ExecutablePath().parent_path(); }

fs::path ModulePathOf(const void* address) {
  Dl_info info{};
  if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
  std::error_code ec;
  fs::path p = fs::canonical(info.dli_fname, ec);
  // canonical resolves symlinks and relative names; if it fails, the name reported by dladdr is
  // returned unchanged.
  return ec ? fs::path(info.dli_fname) : p;
}

}  // namespace platform
