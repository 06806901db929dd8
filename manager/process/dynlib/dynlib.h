#pragma once
// Dynamic libraries for the manager: loading a library by path, finding its
// exported functions and the error texts of both steps.
//
// A Library is used by one thread at a time; the functions it hands out may
// be called from any thread. Close (and destruction) only forgets the handle:
// the library stays mapped until the process ends, because what it started
// (threads, callbacks) may outlive its owner.
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "platform/dynlib.h"
#include "tools/errors.h"

namespace dynlib {

// "can not load dynamic library", wrapped with the path and the system's text.
const errors::Error& ErrLoad();
// "symbol not found", wrapped with the name and the system's text.
const errors::Error& ErrSymbol();

// `base` with what the system said about `name`: "<base>: <name>" without a
// system text, "<base>: <system text>" when that text names `name` already,
// else "<base>: <name>: <system text>". `base` stays recognisable.
errors::Error WrapSystemError(const errors::Error& base, std::string_view name,
                              std::string_view system_text);

// Raised by MustSymbol.
class SymbolError : public std::runtime_error {
 public:
  explicit SymbolError(errors::Error error)
      : std::runtime_error(error.Text()), error_(std::move(error)) {}
  const errors::Error& Error() const noexcept { return error_; }

 private:
  errors::Error error_;
};

class Library {
 public:
  Library() = default;
  ~Library() { Close(); }
  Library(Library&&) noexcept = default;
  // Forgets this library's handle (without unloading it) and takes the other's.
  Library& operator=(Library&& other) noexcept;
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // Records `path` and loads the library. An absolute path is loaded as it
  // is; a relative one is looked for in the folder of the manager's
  // executable only, never in the working directory. Fails with ErrLoad.
  errors::Error Load(const std::string& path);
  // The address of the exported function `name`, or ErrSymbol.
  std::pair<void*, errors::Error> GetSymbol(const std::string& name) const;
  // As GetSymbol; a missing symbol throws SymbolError.
  void* MustSymbol(const std::string& name) const;
  // Forgets the handle; the library stays loaded in the process.
  void Close() noexcept;
  bool IsOk() const noexcept { return lib_.Loaded(); }
  const std::string& GetPath() const noexcept { return path_; }

 private:
  platform::Library lib_;
  std::string path_;
};

// UTF-8 path of the folder that holds the manager's executable (the module
// that contains the loader).
std::string ExecutableFolder();

}  // namespace dynlib
