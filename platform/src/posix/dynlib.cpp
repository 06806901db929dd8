/*
 * Library owns one dlopen handle and closes it when destroyed or when a move assigns it another.
 * Load takes only absolute paths, binds every symbol at once and keeps them local, and passes
 * dlerror's text back through the optional error string. Symbol has two forms: one quietly returns
 * null, the other also says why the lookup failed. Release hands the handle back without closing
 * it.
 */
#include "platform/dynlib.h"

#include <dlfcn.h>

#include <utility>

namespace platform {

Library::~Library() {
  if (handle_ != nullptr) ::dlclose(handle_);
}

Library::Library(Library&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

// The self-move check keeps the handle from being closed while this object still holds it.
Library& Library::operator=(Library&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) ::dlclose(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

Library Library::Load(const std::filesystem::path& full_path, std::string* error) {
  if (!full_path.is_absolute()) {
    if (error) *error = full_path.string() + ": not an absolute path";
    return Library();
  }
  // RTLD_NOW makes unresolved symbols fail here, at load, rather than at their first call.
  void* handle = ::dlopen(full_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    if (error) {
      const char* text = ::dlerror();
      *error = text ? text : "unknown error";
    }
    return Library();
  }
  return Library(handle);
}

void* Library::Symbol(const char* name) const noexcept {
  if (handle_ == nullptr) return nullptr;
  return ::dlsym(handle_, name);
}

void* Library::Symbol(const char* name, std::string* error) const {
  if (handle_ == nullptr) {
    if (error) *error = "no library loaded";
    return nullptr;
  }
  ::dlerror();  // forget an earlier failure, so that the text below is this lookup's
  void* symbol = ::dlsym(handle_, name);
  if (symbol == nullptr && error != nullptr) {
    const char* text = ::dlerror();
    *error = text ? text : "";
  }
  return symbol;
}

// After this the caller owns the handle and must dlclose it.
void* Library::Release() noexcept { return std::exchange(handle_, nullptr); }

}  // namespace platform
