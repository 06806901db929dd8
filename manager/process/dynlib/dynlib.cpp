/*
 * Wraps the platform loader with errors that name the library or symbol. Load resolves relative
 * paths against the executable's folder and reports failures through WrapSystemError with ErrLoad.
 * GetSymbol does the same with ErrSymbol, and MustSymbol turns that error into a SymbolError
 * exception.
 */
#include "process/dynlib/dynlib.h"

#include <filesystem>

#include "platform/paths.h"

namespace dynlib {

const errors::Error& ErrLoad() {
  // Built once on the first call; every caller gets the same object, so wrapped errors can be
  // matched against it.
  static const errors::Error error = errors::New("can not load dynamic library");
  return error;
}

const errors::Error& ErrSymbol() {
  static const errors::Error error = errors::New("symbol not found");
  return error;
}

errors::Error WrapSystemError(const errors::Error& base, std::string_view name,
                              std::string_view system_text) {
  if (system_text.empty()) return errors::Wrap(base, name);
  // Avoids naming the item twice: for 'x.so' with system text 'x.so: cannot open', the result is
  // '<base>: x.so: cannot open'.
  if (system_text.find(name) != std::string_view::npos) return errors::Wrap(base, system_text);
  return errors::Wrap(base, name, system_text);
}

errors::Error Library::Load(const std::string& path) {
  Close();
  // Records the path as given, not the resolved full path.
  path_ = path;
  std::filesystem::path full(path);
  // The safe search order: the executable's folder, never the working
  // directory.
  if (!full.is_absolute()) full = platform::ExecutableFolder() / full;
  std::string system_text;
  lib_ = platform::Library::Load(full, &system_text);
  if (!lib_.Loaded()) {
    // The system's text ends without a line break already on this system;
    // strip one anyway, as a Windows message carries one.
    while (!system_text.empty() && (system_text.back() == '\n' || system_text.back() == '\r')) {
      system_text.pop_back();
    }
    return WrapSystemError(ErrLoad(), path, system_text);
  }
  return {};
}

std::pair<void*, errors::Error> Library::GetSymbol(const std::string& name) const {
  std::string system_text;
  void* symbol = lib_.Symbol(name.c_str(), &system_text);
  if (symbol == nullptr) return {nullptr, WrapSystemError(ErrSymbol(), name, system_text)};
  return {symbol, {}};
}

void* Library::MustSymbol(const std::string& name) const {
  auto [symbol, err] = GetSymbol(name);
  if (err) throw SymbolError(std::move(err));
  return symbol;
}

Library& Library::operator=(Library&& other) noexcept {
  // Without this check, self-assignment would release the handle and then move from it.
  if (this != &other) {
    Close();
    lib_ = std::move(other.lib_);
    path_ = std::move(other.path_);
  }
  return *this;
}

void Library::Close() noexcept { lib_.Release(); }

std::string ExecutableFolder() { return platform::ExecutableFolder().string(); }

}  // namespace dynlib
