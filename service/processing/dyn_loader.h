#pragma once
// CDynLoader: loads the processing library and holds the table of its
// functions for one run of the service.
//
// The entry creates one loader and calls LoadProcessingLibrary once, on its
// own thread, before any other thread exists; afterwards the table is only
// read, from any thread, and everyone else keeps a non-owning pointer.
//
// The library stays mapped until the process ends: the destructor and a
// repeated load forget the module handle without unloading it, because
// threads of the library (update loops, web servers) may outlive any single
// owner during shutdown.
#include <array>
#include <cstddef>
#include <filesystem>
#include <string>

#include "platform/dynlib.h"
#include "processing/library_contract.h"

namespace norvex::helper {

class CDynLoader {
 public:
  CDynLoader() = default;
  virtual ~CDynLoader();
  CDynLoader(const CDynLoader&) = delete;
  CDynLoader& operator=(const CDynLoader&) = delete;

  // Loads the library `file_name` and resolves its table. A name with a
  // folder part is loaded as given (it must then be absolute: a relative
  // folder would mean the working directory, which is never searched); a
  // bare name is looked for only in the folder of the running executable.
  // Returns true when the library is loaded and every mandatory function is
  // resolved. Logs nothing; the caller reports a failure. After a failure
  // the table may be partly filled and must not be used.
  bool LoadProcessingLibrary(const std::wstring& file_name);

  bool IsLoaded() const noexcept { return loaded_; }
  // The text in front of every function name, e.g. "arvix_".
  const std::string& ExportPrefix() const noexcept { return export_prefix_; }

  // One accessor per function of the table; null for a missing optional
  // function (and for everything before a successful load).
#define NVX_DECLARE_ACCESSOR(group, mandatory, name) \
  Nvx##name##Fn name() const noexcept { return reinterpret_cast<Nvx##name##Fn>(table_[k##name]); }
  NVX_LIBRARY_FUNCTIONS(NVX_DECLARE_ACCESSOR)
#undef NVX_DECLARE_ACCESSOR

 private:
  using GenericFunction = void (*)();

  enum Index : std::size_t {
#define NVX_DECLARE_INDEX(group, mandatory, name) k##name,
    NVX_LIBRARY_FUNCTIONS(NVX_DECLARE_INDEX)
#undef NVX_DECLARE_INDEX
    kFunctionCount
  };

  bool FindExportPrefix(const std::filesystem::path& file_name);
  bool ResolveTable();

  platform::Library module_;                  // the loaded library, released never
  bool loaded_ = false;                       // true after a complete load
  std::string export_prefix_;                 // prefix of every function name
  std::array<GenericFunction, kFunctionCount> table_{};  // in table order

 public:
  static constexpr std::size_t kTableSize = kFunctionCount;
};

}  // namespace norvex::helper
