/*
 * Tests that start a helper program from the test executable's folder through RunProgram and
 * ChildProcess. Each argument must reach the child unchanged. ProcessOptions must control the
 * child's environment, standard input, working folder and exit code. A missing program must be
 * named in the error, and a running child must be visible, waitable and killable. A passed
 * deadline must end the child while keeping the output it printed so far.
 */
#include "platform/process_runner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/process.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// On Windows the helper carries the .exe suffix; elsewhere it has none.
std::string Child() {
#ifdef _WIN32
  return (ExecutableFolder() / "process_runner_child.exe").string();
#else
  return (ExecutableFolder() / "process_runner_child").string();
#endif
}

TEST(ChildProcessTest, ArgumentsArriveAsGiven) {
  // Blanks, quotation marks and backslashes (which the Windows command
  // line has to quote and escape), empty and non-ASCII arguments.
  const std::vector<std::string> arguments{
      "plain", "two words", "", "quote\"inside", "back\\slash", "ends in backslash\\", "\\\\two\\\\",
      "tab\there", "\"quoted\"", "ünïcödé ④"};
  // argv[0] is the helper itself, so the arguments under test start at argv[1].
  std::vector<std::string> argv{Child()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const RunResult run = RunProgram(argv, {}, 30s);
  ASSERT_EQ(run.exit_code, 0) << run.error;
  std::string expected;
  // Each argument is framed in angle brackets on its own line. For example, "two words" and ""
  // give "<two words>\n<>\n", so a dropped empty argument or a split one would show.
  for (const auto& arg : arguments) expected += "<" + arg + ">\n";
  // The helper may print more after its arguments, so only that many leading characters are
  // compared.
  EXPECT_EQ(run.output.substr(0, expected.size()), expected) << run.output;
}

TEST(ChildProcessTest, EnvironmentInputFolderAndExitCodeAreTheOptions) {
  struct Case {
    const char* what;
    ProcessOptions options;
    std::string output_part;
    int exit_code;
  };
  // Not the folder the tests run in (their program's).
  const fs::path folder = ExecutableFolder().parent_path();
  ProcessOptions with_everything;
  // The helper's exit code comes from this variable, which is why the "everything" case expects 7
  // and the others 0.
  with_everything.set_env = {{"ARVIX_CHILD_VALUE", "set here"}, {"ARVIX_CHILD_EXIT", "7"}};
  with_everything.standard_input = std::string("line one\nline two");
  with_everything.working_directory = folder.string();
  ProcessOptions unset;
  unset.unset_env = {"ARVIX_CHILD_VALUE"};
  // A variable of this process reaches the child unless the options
  // change it.
  ASSERT_TRUE(SetEnvironmentVariable("ARVIX_CHILD_VALUE", "inherited"));
  // Because ARVIX_CHILD_VALUE was set just above, "defaults" shows the inherited value, while "a
  // variable unset" shows it removed.
  const Case cases[] = {
      {"defaults", {}, "env:inherited\nstdin:\n", 0},
      {"everything", with_everything, "env:set here\nstdin:line one\nline two\n", 7},
      {"a variable unset", unset, "env:(unset)\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult run = RunProgram({Child()}, c.options, 30s);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.error;
    EXPECT_NE(run.output.find(c.output_part), std::string::npos) << run.output;
    // In every case standard error arrives apart from standard output.
    EXPECT_EQ(run.error, "to standard error\n");
    if (!c.options.working_directory.empty()) {
      const size_t at = run.output.find("cwd:");
      ASSERT_NE(at, std::string::npos);
      // The text between "cwd:" and the next newline. For "cwd:/a/b\n" found at 0, this is
      // substr(4, 8 - 0 - 4), which is "/a/b".
      const std::string cwd = run.output.substr(at + 4, run.output.find('\n', at) - at - 4);
      // u8path reads the helper's bytes as UTF-8, and both sides are normalised so spellings such
      // as a trailing separator compare equal.
      EXPECT_EQ(fs::u8path(cwd).lexically_normal(), folder.lexically_normal());
    }
  }
}

TEST(ChildProcessTest, AMissingProgramIsNamedInTheError) {
  const std::string missing = (ExecutableFolder() / "no-such-program").string();
  std::string error;
  // Start reports the failure as a null child plus a message that names the program.
  EXPECT_EQ(ChildProcess::Start({missing}, {}, &error), nullptr);
  EXPECT_NE(error.find(missing), std::string::npos) << error;
  const RunResult run = RunProgram({missing});
  // RunProgram turns a failed start into exit code -1 with the message in run.error.
  EXPECT_EQ(run.exit_code, -1);
  EXPECT_NE(run.error.find(missing), std::string::npos) << run.error;
}

TEST(ChildProcessTest, ARunningChildIsSeenWaitedForAndKilled) {
  auto child = ChildProcess::Start({Child(), "--sleep"});
  ASSERT_NE(child, nullptr);
  // Waiting for "sleeping" makes sure the child has really started before it is checked as
  // running.
  ASSERT_TRUE(child->WaitForOutput("sleeping", 30s));
  EXPECT_TRUE(child->Running());
  // No value means the child had still not ended after 50 ms.
  EXPECT_EQ(child->Wait(50ms), std::nullopt);
  child->Kill();
  EXPECT_FALSE(child->Running());
  // 128 plus signal 9.
  EXPECT_EQ(child->Wait(0ms), 137) << "as a program ended by SIGKILL reports itself";
}

TEST(ChildProcessTest, ADeadlinePassedEndsTheProgramWithWhatItPrintedSoFar) {
  const RunResult run = RunProgram({Child(), "--sleep"}, {}, 2s);
  // -1 marks a run ended by the deadline rather than by the program itself.
  EXPECT_EQ(run.exit_code, -1);
  EXPECT_NE(run.output.find("sleeping"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("cwd:"), std::string::npos) << "it was ended before it went on";
}

}  // namespace
}  // namespace platform
