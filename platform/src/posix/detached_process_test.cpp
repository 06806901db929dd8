/*
 * Tests for starting detached programs, searching PATH and rejecting addresses before the browser
 * opener is used. StartDetachedProgram returns without waiting for the program, so the first test
 * polls the file its shell writes through ReadWhenComplete; the other tests check only returned
 * codes and error text.
 */
#include "platform/detached_process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/error_codes.h"
#include "platform/temp_folder.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Rereads the whole file every 20 ms until it holds end_marker, and gives an empty string after 10
// seconds so that a program that never finishes fails the comparison instead of hanging.
std::string ReadWhenComplete(const fs::path& file, const std::string& end_marker) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    if (text.str().find(end_marker) != std::string::npos) return text.str();
    std::this_thread::sleep_for(20ms);
  }
  return {};
}

TEST(StartDetachedProgramTest, ArgumentsReachTheProgramAsGivenInItsWorkingDirectoryAndNothingIsLeftToReap) {
  auto folder = CreateUniqueFolder(fs::temp_directory_path(), "detached-test");
  ASSERT_TRUE(folder);
  DetachedOptions options;
  options.working_directory = *folder;
  // The script writes its working directory, then each argument in angle brackets. "sh" becomes
  // $0, and the rest check that spaces, shell syntax and a leading dash arrive as literal text.
  const std::vector<std::string> argv{"/bin/sh", "-c", R"(pwd > out.txt; printf '<%s>\n' "$@" >> out.txt; echo end >> out.txt)",
                                      "sh", "two words", "$(touch injected)", "-t"};
  std::string error;
  ASSERT_EQ(StartDetachedProgram(argv, options, &error), kErrorSuccess) << error;

  const std::string out = ReadWhenComplete(*folder / "out.txt", "end\n");
  EXPECT_EQ(out, folder->string() + "\n<two words>\n<$(touch injected)>\n<-t>\nend\n");
  EXPECT_FALSE(fs::exists(*folder / "injected"));
  // The intermediate process was reaped and the program is no child of ours.
  int status = 0;
  // This holds only while the test process has no other children.
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  fs::remove_all(*folder);
}

TEST(StartDetachedProgramTest, AProgramOrFolderThatCannotBeUsedIsReported) {
  std::string error;
  // The codes tell a missing program from a missing folder, and each message names the path that
  // failed.
  EXPECT_EQ(StartDetachedProgram({"/nonexistent/program"}, {}, &error), kErrorFileNotFound);
  EXPECT_NE(error.find("/nonexistent/program"), std::string::npos) << error;
  DetachedOptions options;
  options.working_directory = "/nonexistent/folder";
  error.clear();
  EXPECT_EQ(StartDetachedProgram({"/bin/true"}, options, &error), kErrorDirectory);
  EXPECT_NE(error.find("/nonexistent/folder"), std::string::npos) << error;
}

TEST(FindProgramInPathTest, FindsExecutablesAlongThePathOnly) {
  const auto sh = FindProgramInPath("sh");
  ASSERT_TRUE(sh);
  EXPECT_TRUE(sh->is_absolute());
  EXPECT_FALSE(FindProgramInPath("no-such-program-for-arvix"));
  // A name with a slash is rejected even when that file exists and is executable.
  EXPECT_FALSE(FindProgramInPath("/bin/sh"));
}

TEST(OpenInDefaultBrowserTest, OnlyWebAddressesAreHandedToTheOpener) {
  // The scheme check runs before any search for xdg-open, so these fail the same way whether or
  // not it is installed.
  for (const std::string url : {"file:///etc/passwd", "-h", "javascript:alert(1)", ""}) {
    std::string error;
    EXPECT_FALSE(OpenInDefaultBrowser(url, &error)) << url;
    EXPECT_NE(error.find("not a web address"), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace platform
