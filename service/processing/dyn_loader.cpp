#include "processing/dyn_loader.h"

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "platform/paths.h"
#include "platform/text.h"

namespace norvex::helper {
namespace {

static_assert(CDynLoader::kTableSize == 68, "the loader's table has 68 functions");
static_assert(offsetof(NvxProcessInfo, prefix) == 2 * sizeof(void*),
              "the export prefix is the third pointer-sized field of the description");

struct FunctionEntry {
  int group;
  bool mandatory;
  const char* name;
};

constexpr FunctionEntry kFunctions[] = {
#define NVX_DESCRIBE(group, mandatory, name) {group, mandatory, #name},
    NVX_LIBRARY_FUNCTIONS(NVX_DESCRIBE)
#undef NVX_DESCRIBE
};

// Libraries of the product family that do not describe themselves, by file
// stem (compared case-sensitively, as the file name is part of the product).
struct KnownLibrary {
  std::string_view stem;
  const char* prefix;
};
constexpr KnownLibrary kKnownLibraries[] = {
    {"norvex.arvix", "arvix_"},
    {"norvex.pellor", "pellor_"},
    {"norvex.varnel", "varnel_"},
};

}  // namespace

CDynLoader::~CDynLoader() {
  // The library's threads may still run while the process shuts down, so it
  // is never unmapped.
  module_.Release();
}

bool CDynLoader::LoadProcessingLibrary(const std::wstring& file_name) {
  module_.Release();
  loaded_ = false;
  export_prefix_.clear();
  table_.fill(nullptr);

  // Paths are UTF-8 on this system; converting here keeps the standard
  // library's locale-dependent wide conversion out of the way.
  const std::filesystem::path name(platform::ToUtf8(file_name));
  if (name.empty() || !name.has_filename()) return false;
  // A name with a folder part is taken as it is; Library::Load refuses a
  // relative one, so the working directory is never searched. A bare name
  // is looked for next to the executable only.
  const std::filesystem::path full_path =
      name.has_parent_path() ? name : platform::ExecutableFolder() / name;
  module_ = platform::Library::Load(full_path);
  if (!module_.Loaded()) return false;

  if (!FindExportPrefix(name)) return false;
  if (!ResolveTable()) return false;
  loaded_ = true;
  return true;
}

bool CDynLoader::FindExportPrefix(const std::filesystem::path& file_name) {
  if (void* symbol = module_.Symbol(NVX_PROCESS_INFO_EXPORT); symbol != nullptr) {
    auto get_info = reinterpret_cast<NvxGetProcessInfoFn>(symbol);
    const NvxProcessInfo* info = get_info();
    if (info == nullptr || info->prefix == nullptr) return false;
    export_prefix_ = info->prefix;
    return true;
  }
  const std::string stem = file_name.stem().string();
  for (const KnownLibrary& known : kKnownLibraries) {
    if (known.stem == stem) {
      export_prefix_ = known.prefix;
      return true;
    }
  }
  return false;
}

bool CDynLoader::ResolveTable() {
  int skipped_group = 0;  // an optional group that already stopped
  std::string export_name;
  for (std::size_t i = 0; i < kFunctionCount; ++i) {
    const FunctionEntry& entry = kFunctions[i];
    if (entry.group == skipped_group) continue;
    export_name = export_prefix_;
    export_name += entry.name;
    void* symbol = module_.Symbol(export_name.c_str());
    if (symbol == nullptr) {
      if (entry.mandatory) return false;
      skipped_group = entry.group;
      continue;
    }
    table_[i] = reinterpret_cast<GenericFunction>(symbol);
  }
  return true;
}

}  // namespace norvex::helper
