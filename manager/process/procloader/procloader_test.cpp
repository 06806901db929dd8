/*
 * Tests the loader end to end against built libraries and fixtures: the file names built from a
 * description, where a library is looked for and how each kind of failure reads, resolving
 * required and optional functions of processing libraries, and the getters of plug-ins. Several
 * tests move the working directory through WorkingDirectory to show that a file there is not
 * picked up.
 */
#include "process/procloader/procloader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/testing/temp_system_root.h"
#include "process/dynlib/dynlib.h"

namespace procloader {
namespace {

namespace fs = std::filesystem;

// The folder of the test executable, the first place LocateLibrary looks.
const fs::path kBin = dynlib::ExecutableFolder();

// A library file name on this system: the stem with the system's suffix.
std::string Lib(const std::string& stem) { return stem + platform::kLibrarySuffix; }

// Runs a test body in another working directory and goes back after it.
class WorkingDirectory {
 public:
  // The previous directory is saved before switching, and the destructor goes back to it even when
  // an assertion ends the test early.
  explicit WorkingDirectory(const fs::path& folder) : saved_(fs::current_path()) {
    fs::current_path(folder);
  }
  ~WorkingDirectory() { fs::current_path(saved_); }

 private:
  fs::path saved_;
};

int Occurrences(const std::string& text, const std::string& part) {
  int count = 0;
  // Searching again from at + 1 counts overlapping matches: "aa" occurs 3 times in "aaaa".
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(ProcloaderTest, LibraryFileNamesEndInTheSystemsSuffix) {
  const Config arvix{"Arvix", "norvex.arvix", "arvix_", "arvix"};
  EXPECT_EQ(arvix.GetLibraryName(), Lib("norvex.arvix"));
  // Without a folder in Library, the path equals the file name.
  EXPECT_EQ(arvix.GetLibraryPath(), Lib("norvex.arvix"));
  const PluginConfig nested{"Tidewell", "plugins/norvex.tidewell", "tidewell"};
  EXPECT_EQ(nested.GetLibraryName(), Lib("norvex.tidewell"));
  // The folder is kept in the path but dropped from the name.
  EXPECT_EQ(nested.GetLibraryPath(), (fs::path("plugins") / Lib("norvex.tidewell")).string());
}

TEST(ProcloaderTest, ALibraryNextToTheExecutableIsFoundFromAnyWorkingDirectory) {
  arvix::testing::TempSystemRoot root;
  // The working directory moves to an unrelated folder; the library is still found through the
  // executable's folder, as GetLibraryPath shows.
  WorkingDirectory elsewhere(root.Path());
  auto [process, err] = Load("Arvix", "norvex.arvix", "arvix_", "arvix");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(process->GetName(), "Arvix");
  EXPECT_EQ(process->GetVersion(), ARVIX_STANDIN_VERSION);
  EXPECT_EQ(process->GetLibraryPath(), (kBin / Lib("norvex.arvix")).string());
  EXPECT_TRUE(process->HasWebServer());
  process->SetLogSeverity(7);
  EXPECT_EQ(LastLogSeverity(), 7);
}

TEST(ProcloaderTest, ALibraryOnlyInTheWorkingDirectoryIsNotLoaded) {
  arvix::testing::TempSystemRoot root;
  // The copy exists only in the working directory, under a name absent from the executable's
  // folder.
  fs::copy_file(kBin / Lib("norvex.arvix"), root.Path() / Lib("norvex.cwdonly"));
  WorkingDirectory here(root.Path());
  auto [process, err] = Load("CwdOnly", "norvex.cwdonly", "arvix_", "cwdonly");
  EXPECT_EQ(process, nullptr);
  ASSERT_TRUE(err);
  // The bare candidate exists relative to the working directory, so its failed load is recorded
  // and the result is ErrCanNotBeLoaded rather than ErrNotFound.
  EXPECT_TRUE(errors::Is(err, ErrCanNotBeLoaded())) << err.Text();
}

TEST(ProcloaderTest, NoFileAtAllIsNotFoundWithTheFormedPath) {
  auto [process, err] = Load("Varnel", "norvex.varnel", "varnel_", "varnel");
  EXPECT_EQ(process, nullptr);
  // Neither candidate exists, so the error names the formed path: the stem with the suffix and no
  // folder.
  EXPECT_EQ(err.Text(), "dynamic library not found: " + Lib("norvex.varnel"));
  EXPECT_TRUE(errors::Is(err, ErrNotFound()));
}

TEST(ProcloaderTest, AFileThatIsNotALibraryIsReportedOnceWithTheSystemsReason) {
  arvix::testing::TempSystemRoot root;
  const fs::path bad = root.Path() / Lib("norvex.broken");
  // 256 bytes of 'x' form a file that exists but that the system can not load.
  std::ofstream(bad) << std::string(256, 'x');
  // Both candidates are this one file: the folder joined with an absolute
  // path is the path itself.
  auto [process, err] = Load("Broken", (root.Path() / "norvex.broken").string(), "arvix_", "broken");
  EXPECT_EQ(process, nullptr);
  ASSERT_TRUE(err);
  EXPECT_TRUE(errors::Is(err, ErrCanNotBeLoaded()));
  EXPECT_TRUE(err.Text().starts_with("dynamic library can not be loaded: " + bad.string() + ": "))
      << err.Text();
  EXPECT_EQ(Occurrences(err.Text(), bad.string()), 1) << err.Text();
  // dynlib's own base text must have been stripped from the joined text.
  EXPECT_EQ(err.Text().find("can not load dynamic library"), std::string::npos) << err.Text();
}

TEST(ProcloaderTest, ALibraryWithoutARequiredFunctionFailsNamingTheLookup) {
  auto [process, err] =
      Load("Arvix", "fixtures/no_initprocess2/norvex.arvix", "arvix_", "arvix");
  EXPECT_EQ(process, nullptr);
  ASSERT_TRUE(err);
  EXPECT_TRUE(errors::Is(err, ErrMissingFunction()));
  EXPECT_TRUE(err.Text().starts_with("missing function in dynamic library: symbol not found: "))
      << err.Text();
  EXPECT_NE(err.Text().find("arvix_InitProcess2"), std::string::npos) << err.Text();
}

TEST(ProcloaderTest, ALibraryUnderAnotherPrefixIsNotThisProduct) {
  auto [process, err] = Load("Pellor", "norvex.arvix", "pellor_", "pellor");
  ASSERT_TRUE(err);
  // With the wrong prefix the very first lookup, pellor_GetVersion of the basic group, fails and
  // ends loading.
  EXPECT_NE(err.Text().find("pellor_GetVersion"), std::string::npos) << err.Text();
}

TEST(ProcloaderTest, ALibraryWithoutWebserverLoadsWithoutAWebServer) {
  auto [process, err] = Load("Arvix", "fixtures/no_webserver/norvex.arvix", "arvix_", "arvix");
  ASSERT_FALSE(err) << err.Text();
  // The web server subgroup is optional, so its absence still loads the library.
  EXPECT_FALSE(process->HasWebServer());
}

TEST(ProcloaderTest, APluginDescribesItself) {
  auto [plugin, err] = LoadPlugin("Quillmark", "norvex.quillmark", "quillmark");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(plugin->GetName(), "Quillmark");
  EXPECT_EQ(plugin->GetVersion(), "2.0.7");
  // In the same order as got: flags 2, channels 2, inputs 1, outputs 1, sample rate 48000, insert
  // position 1.
  const std::pair<uint32_t, errors::Error> expected[] = {{2, {}}, {2, {}}, {1, {}}, {1, {}}, {48000, {}}, {1, {}}};
  const std::pair<uint32_t, errors::Error> got[] = {plugin->GetFlags(),           plugin->GetChannelCount(),
                                                    plugin->GetAudioInputCount(), plugin->GetAudioOutputCount(),
                                                    plugin->GetSampleRate(),      plugin->GetInsertPosition()};
  for (std::size_t i = 0; i < std::size(got); ++i) {
    EXPECT_EQ(got[i].first, expected[i].first) << "getter " << i;
    EXPECT_FALSE(got[i].second) << "getter " << i;
  }
}

TEST(ProcloaderTest, APluginWithoutGetFlagsLoadsAndTheGettersAfterItAnswerZero) {
  auto [plugin, err] = LoadPlugin("Tidewell", "fixtures/plugin_no_getflags/norvex.tidewell", "tidewell");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(plugin->GetName(), "Tidewell");
  // The library exports the getters after GetFlags, but the optional group
  // stops at its first missing function.
  for (const auto& [value, getter_err] :
       {plugin->GetFlags(), plugin->GetChannelCount(), plugin->GetAudioInputCount(),
        plugin->GetAudioOutputCount(), plugin->GetSampleRate(), plugin->GetInsertPosition()}) {
    EXPECT_EQ(value, 0u);
    // The unwrapped base error, since Number returns ErrMissingFunction as it is.
    EXPECT_EQ(getter_err.Text(), "missing function in dynamic library");
  }
}

TEST(ProcloaderTest, APluginWithoutGetNameFails) {
  auto [plugin, err] = LoadPlugin("Tidewell", "fixtures/plugin_no_getname/norvex.tidewell", "tidewell");
  EXPECT_EQ(plugin, nullptr);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Text().starts_with("missing function in dynamic library: symbol not found: "))
      << err.Text();
  // GetName is required, so its absence fails the load with the prefixed name in the lookup text.
  EXPECT_NE(err.Text().find("NORVEX_Plugin_GetName"), std::string::npos) << err.Text();
}

}  // namespace
}  // namespace procloader
