#pragma once
// Dynamic libraries, loaded by full path only.
//
// The working directory is never searched: a relative name is refused, so a
// planted library next to the user's documents is never picked up. Callers
// join the executable's folder with the file name themselves.
// Library file names end in ".so" on Linux and ".dll" on Windows.
#include <filesystem>
#include <string>

namespace platform {

#ifdef _WIN32
inline constexpr const char* kLibrarySuffix = ".dll";
#else
inline constexpr const char* kLibrarySuffix = ".so";
#endif

class Library {
 public:
  Library() = default;
  ~Library();  // unloads unless Release() was called
  Library(Library&& other) noexcept;
  Library& operator=(Library&& other) noexcept;
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // Loads the library at an absolute path. On failure returns an empty
  // Library and sets `error` to the system's text.
  static Library Load(const std::filesystem::path& full_path, std::string* error = nullptr);

  bool Loaded() const noexcept { return handle_ != nullptr; }
  // Address of an exported symbol, or null.
  void* Symbol(const char* name) const noexcept;
  // The same; when the symbol is missing, also sets `error` to the system's
  // text for the failed lookup.
  void* Symbol(const char* name, std::string* error) const;
  // Forgets the handle without unloading: the library stays mapped until
  // the process ends.
  void* Release() noexcept;

 private:
  explicit Library(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;
};

}  // namespace platform
