/*
 * Tests LibraryCatalogue against the libraries built next to the test executable. They check which
 * table rows load, with their names and versions, and what the load logs at each severity. They
 * also check that a pass that loads nothing is retried. The last test loads its own copy of a
 * processing library and makes it warn, to show that the library's messages reach the log through
 * MyLogger only after RegisterLogger.
 */
#include "vdm/parameters/library_catalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <utility>

#include "common/logging/captured_log.h"
#include "common/testing/temp_system_root.h"
#include "platform/text.h"
#include "process/dynlib/dynlib.h"
#include "service/processing/library_contract.h"

namespace parameters {
namespace {

namespace fs = std::filesystem;
// The library file suffix of this system, as the log shows it.
const std::wstring kSuffix = platform::FromUtf8(platform::kLibrarySuffix);

std::vector<std::pair<std::string, std::string>> NamesAndVersions(
    const std::vector<std::shared_ptr<procloader::Process>>& list) {
  std::vector<std::pair<std::string, std::string>> result;
  // The pairs keep the list's order, so the comparisons below also check the catalogue's name
  // order.
  for (const auto& process : list) result.emplace_back(process->GetName(), process->GetVersion());
  return result;
}

std::vector<std::pair<std::string, std::string>> NamesAndVersions(
    const std::vector<std::shared_ptr<procloader::Plugin>>& list) {
  std::vector<std::pair<std::string, std::string>> result;
  for (const auto& plugin : list) result.emplace_back(plugin->GetName(), plugin->GetVersion());
  return result;
}

TEST(LibraryCatalogueTest, ListsTheStandInLibrariesWithTheirVersionsAndLogsEachLoad) {
  arvix::logging::CapturedLog capture(9);
  LibraryCatalogue catalogue(KnownProcesses(), KnownPlugins());
  const std::vector<std::pair<std::string, std::string>> processes{
      {"Arvix", ARVIX_STANDIN_VERSION}, {"Corvane", ARVIX_STANDIN_VERSION}};
  // Only Arvix and Corvane are expected to load, in map order by name, both with the same
  // build-defined version.
  EXPECT_EQ(NamesAndVersions(catalogue.GetProcessList()), processes);
  const std::vector<std::pair<std::string, std::string>> plugins{{"Quillmark", "2.0.7"},
                                                                 {"Tidewell", "1.4.2"}};
  EXPECT_EQ(NamesAndVersions(catalogue.GetPluginList()), plugins);

  const auto lines = capture.Lines();
  auto logged = [&](int severity, const std::wstring& text) {
    return std::find(lines.begin(), lines.end(), std::pair(severity, text)) != lines.end();
  };
  EXPECT_TRUE(logged(5, L"Loaded process Arvix"));
  // The failure text carries the library name with the system's suffix.
  EXPECT_TRUE(logged(5, L"Can not load process Varnel: dynamic library not found: norvex.varnel" + kSuffix));
  EXPECT_TRUE(logged(7, L"Loaded plugin Tidewell"));
  // A failed plug-in is logged at 9 and a loaded one at 7, unlike processes, which are logged at 5
  // both ways.
  EXPECT_TRUE(logged(9, L"Can not load plugin Lumenax: dynamic library not found: norvex.lumenax" + kSuffix));
}

TEST(LibraryCatalogueTest, WithoutAProcessingLibraryTheListIsEmptyAndTriedAgainWhilePlugInsAreListed) {
  arvix::logging::CapturedLog capture(9);
  // The only row cannot be loaded, so every pass fails.
  LibraryCatalogue catalogue({{"Varnel", "norvex.varnel", "varnel_", "varnel"}}, KnownPlugins());
  EXPECT_TRUE(catalogue.GetProcessList().empty());
  EXPECT_TRUE(catalogue.GetProcessList().empty());
  int attempts = 0;
  for (const auto& [severity, text] : capture.Lines()) {
    if (text.starts_with(L"Can not load process Varnel")) ++attempts;
  }
  // Two calls log two failures, which proves that an empty result is not cached.
  EXPECT_EQ(attempts, 2);
  // A failing process list does not keep plug-ins from loading.
  EXPECT_EQ(catalogue.GetPluginList().size(), 2u);
}

// Makes the processing library at `path` log a warning (severity 3): an
// instance created with a gain it refuses.
void MakeTheLibraryWarn(const std::string& path) {
  dynlib::Library library;
  // Load returns an error value, so false means the load succeeded.
  ASSERT_FALSE(library.Load(path));
  auto new_parameters = reinterpret_cast<NvxNewParametersFn>(library.MustSymbol("arvix_NewParameters"));
  auto set_parameter = reinterpret_cast<NvxSetParameterFn>(library.MustSymbol("arvix_SetParameter"));
  auto free_parameters = reinterpret_cast<NvxFreeParametersFn>(library.MustSymbol("arvix_FreeParameters"));
  auto init = reinterpret_cast<NvxInitProcessFn>(library.MustSymbol("arvix_InitProcess"));
  auto terminate = reinterpret_cast<NvxTerminateProcessFn>(library.MustSymbol("arvix_TerminateProcess"));
  NvxParameters parameters = new_parameters();
  // The gain value "loud" is what makes the library warn when the instance is created.
  set_parameter(parameters, "gain", "loud");
  NvxInstance instance = init(parameters);
  ASSERT_NE(instance, nullptr);
  terminate(instance);
  // Parameters and instance are released in reverse order of creation.
  free_parameters(parameters);
}

TEST(LibraryCatalogueTest, ALibrarysMessagesReachTheLogOnlyAfterRegisterLoggerAtTheirSeverity) {
  // A copy of its own, so that no other test has set this library's
  // callback before.
  arvix::testing::TempSystemRoot root;
  const fs::path copy = root.Path() / ("norvex.logging" + std::string(platform::kLibrarySuffix));
  fs::copy_file(fs::path(dynlib::ExecutableFolder()) / ("norvex.arvix" + std::string(platform::kLibrarySuffix)), copy);
  auto [process, err] = procloader::Load("Arvix", (root.Path() / "norvex.logging").string(), "arvix_", "arvix");
  ASSERT_FALSE(err) << err.Text();
  // Capture starts after procloader::Load, so only lines from the two warnings are counted.
  arvix::logging::CapturedLog capture(9);
  process->SetLogSeverity(9);

  MakeTheLibraryWarn(copy.string());
  // Without a registered logger, the warning at threshold 9 reaches nothing.
  EXPECT_TRUE(capture.Lines().empty());

  process->RegisterLogger(std::make_shared<MyLogger>());
  MakeTheLibraryWarn(copy.string());
  bool found = false;
  for (const auto& [severity, text] : capture.Lines()) {
    if (text.starts_with(L"parameter gain=\"loud\"")) {
      // The line keeps severity 3, the severity the library reported, which shows that MyLogger
      // passes it through unchanged.
      EXPECT_EQ(severity, 3) << platform::ToUtf8(text);
      found = true;
    }
  }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace parameters
