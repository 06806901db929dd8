// Tests of CDynLoader with the processing library stand-in and its variants
// (<build>/bin/norvex.arvix.so or .dll and <build>/bin/fixtures/<variant>/).
#include "processing/dyn_loader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "platform/dynlib.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/text.h"

namespace norvex::helper {
namespace {

namespace fs = std::filesystem;

// A library's file name: the stem with ".so" on Linux, ".dll" on Windows.
std::string Lib(const std::string& stem) { return stem + platform::kLibrarySuffix; }
std::wstring WLib(const std::string& stem) { return platform::FromUtf8(Lib(stem)); }

fs::path Fixture(const std::string& variant, const std::string& file = Lib("norvex.arvix")) {
  return platform::ExecutableFolder() / "fixtures" / variant / file;
}

// Every accessor of the table by its function name.
std::map<std::string, const void*> Table(const CDynLoader& loader) {
  std::map<std::string, const void*> table;
#define NVX_COLLECT(group, mandatory, name) table[#name] = reinterpret_cast<const void*>(loader.name());
  NVX_LIBRARY_FUNCTIONS(NVX_COLLECT)
#undef NVX_COLLECT
  return table;
}

// A fresh folder below the temporary folder, removed at the end of the scope.
class TempFolder {
 public:
  explicit TempFolder(const std::string& name)
      : path_(fs::temp_directory_path() / (name + "_" + std::to_string(platform::CurrentProcessId()))) {
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The working directory for one scope.
class ScopedWorkingDirectory {
 public:
  explicit ScopedWorkingDirectory(const fs::path& folder) : old_(fs::current_path()) { fs::current_path(folder); }
  ~ScopedWorkingDirectory() { fs::current_path(old_); }

 private:
  fs::path old_;
};

TEST(CDynLoaderTest, StartsEmpty) {
  CDynLoader loader;
  EXPECT_FALSE(loader.IsLoaded());
  EXPECT_EQ(loader.ExportPrefix(), "");
  for (const auto& [name, address] : Table(loader)) EXPECT_EQ(address, nullptr) << name;
  EXPECT_EQ(Table(loader).size(), 68u);
}

TEST(CDynLoaderTest, LoadsTheLibraryNextToTheExecutableWithEveryFunction) {
  CDynLoader loader;
  ASSERT_TRUE(loader.LoadProcessingLibrary(WLib("norvex.arvix")));
  EXPECT_TRUE(loader.IsLoaded());
  EXPECT_EQ(loader.ExportPrefix(), "arvix_");
  for (const auto& [name, address] : Table(loader)) EXPECT_NE(address, nullptr) << name;
  // The table really points into the library.
  EXPECT_EQ(loader.GetSampleRate()(), 48000);
  EXPECT_NE(loader.GetVersion(), nullptr);
}

// One library variant: whether it loads, with which prefix, and which
// functions stay null (every other one must be resolved).
struct LoadCase {
  const char* label;
  fs::path path;
  bool loads;
  const char* prefix;
  std::set<std::string> missing;
};

TEST(CDynLoaderTest, GroupsAndPrefixesOfTheVariants) {
  const LoadCase cases[] = {
      // An optional group stops at its first missing member: the members
      // before it stay, the rest of the group is null.
      {"no Webserver_tcp2", Fixture("no_webserver_tcp2"), true, "arvix_",
       {"Webserver_tcp2", "Webserver", "Webserver_Stop", "Webserver_Status"}},
      {"no InitProcess3", Fixture("no_initprocess3"), true, "arvix_", {"InitProcess3"}},
      {"no SetInstanceTracing", Fixture("no_instancetracing"), true, "arvix_",
       {"SetInstanceTracing", "SetInstanceTracingProcessActivity"}},
      // A missing member of a mandatory group fails the load, even one the
      // service never calls, even the last one of its group.
      {"no MonoToStereo_Planar", Fixture("no_monotostereo_planar"), false, "", {}},
      {"no SaveState", Fixture("no_savestate"), false, "", {}},
      // Without a description the file stem gives the prefix, compared
      // case-sensitively.
      {"no description, known stem", Fixture("no_processinfo"), true, "arvix_", {}},
      {"no description, other case", Fixture("no_processinfo", Lib("Norvex.Arvix")), false, "", {}},
      {"no description, unknown stem", Fixture("no_processinfo", Lib("norvex.unknown")), false, "", {}},
      {"sibling product", Fixture("pellor", Lib("norvex.pellor")), true, "pellor_", {}},
      {"missing file", Fixture("no_such_variant"), false, "", {}},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.label);
    CDynLoader loader;
    EXPECT_EQ(loader.LoadProcessingLibrary(c.path.wstring()), c.loads);
    EXPECT_EQ(loader.IsLoaded(), c.loads);
    if (!c.loads) continue;
    EXPECT_EQ(loader.ExportPrefix(), c.prefix);
    for (const auto& [name, address] : Table(loader)) {
      EXPECT_EQ(address == nullptr, c.missing.count(name) == 1) << name;
    }
  }
}

TEST(CDynLoaderTest, TheStemComesFromTheLastPathComponentOnly) {
  // The folder names look like a known stem; only the file's own stem counts.
  TempFolder folder("norvex.arvix.dir");
  const fs::path& odd = folder.path();
  fs::copy_file(Fixture("no_processinfo", Lib("norvex.unknown")), odd / Lib("norvex.unknown"),
                fs::copy_options::overwrite_existing);
  CDynLoader loader;
  EXPECT_FALSE(loader.LoadProcessingLibrary((odd / Lib("norvex.unknown")).wstring()));
  fs::copy_file(Fixture("no_processinfo", Lib("norvex.unknown")), odd / Lib("norvex.arvix"),
                fs::copy_options::overwrite_existing);
  EXPECT_TRUE(loader.LoadProcessingLibrary((odd / Lib("norvex.arvix")).wstring()));
  EXPECT_EQ(loader.ExportPrefix(), "arvix_");
}

TEST(CDynLoaderTest, ABareNameIsLookedForNextToTheExecutableNeverInTheWorkingDirectory) {
  {
    // The working directory holds a broken library of the same name: the
    // load succeeds, so the copy next to the executable was taken.
    ScopedWorkingDirectory cwd(Fixture("no_monotostereo_planar").parent_path());
    CDynLoader loader;
    EXPECT_TRUE(loader.LoadProcessingLibrary(WLib("norvex.arvix")));
  }
  {
    // A library only in the working directory is not found, neither by its
    // bare name nor by a relative path.
    ScopedWorkingDirectory cwd(Fixture("pellor").parent_path());
    ASSERT_TRUE(fs::exists(Lib("norvex.pellor")));
    CDynLoader loader;
    EXPECT_FALSE(loader.LoadProcessingLibrary(WLib("norvex.pellor")));
    EXPECT_FALSE(loader.LoadProcessingLibrary(WLib("./norvex.pellor")));
    EXPECT_FALSE(loader.LoadProcessingLibrary(WLib("../pellor/norvex.pellor")));
  }
}

TEST(CDynLoaderTest, ALaterLoadStartsFromAnEmptyTable) {
  CDynLoader loader;
  ASSERT_TRUE(loader.LoadProcessingLibrary(Fixture("no_webserver_tcp2").wstring()));
  ASSERT_TRUE(loader.LoadProcessingLibrary(Fixture("no_initprocess3").wstring()));
  EXPECT_NE(loader.Webserver(), nullptr);  // not left null from the first library
  EXPECT_EQ(loader.InitProcess3(), nullptr);
  EXPECT_FALSE(loader.LoadProcessingLibrary(Fixture("no_processinfo", Lib("norvex.unknown")).wstring()));
  EXPECT_FALSE(loader.IsLoaded());
  EXPECT_EQ(loader.ExportPrefix(), "");
  EXPECT_EQ(loader.GetVersion(), nullptr);
}

TEST(CDynLoaderTest, TheLibraryStaysMappedAfterTheLoaderIsGone) {
  // Copies of their own, so that no other load in this process keeps them
  // mapped on the loader's behalf.
  TempFolder folder("dyn_loader_mapped");
  for (const char* copy : {"first", "second"}) {
    fs::create_directories(folder.path() / copy);
    fs::copy_file(Fixture("no_instancetracing"), folder.path() / copy / Lib("norvex.arvix"));
  }
  NvxGetSampleRateFn first = nullptr, second = nullptr;
  {
    CDynLoader loader;
    ASSERT_TRUE(loader.LoadProcessingLibrary((folder.path() / "first" / Lib("norvex.arvix")).wstring()));
    first = loader.GetSampleRate();
    // A repeated load forgets the first module without unloading it ...
    ASSERT_TRUE(loader.LoadProcessingLibrary((folder.path() / "second" / Lib("norvex.arvix")).wstring()));
    second = loader.GetSampleRate();
  }  // ... and so does the destructor with the second.
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_NE(first, second);
  // Either call would fault if its library had been unloaded.
  EXPECT_EQ(first(), 48000);
  EXPECT_EQ(second(), 48000);
}

}  // namespace
}  // namespace norvex::helper
