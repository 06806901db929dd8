/*
 * Checks relaunchCommand with fixed facts. The cases cover the argv built through pkexec and env
 * or directly, the sudo suggestion when pkexec is missing, that suggestion's shell quoting, and
 * the refusal of a program path containing "=". HOME points at a folder that does not exist, so no
 * XAUTHORITY fallback is added. XDG_CONFIG_HOME is defined, yet the expected commands show it is
 * not passed on.
 */
#include "vdm/relaunch_command.h"

#include <gtest/gtest.h>

#include <map>

namespace vdm {
namespace {

// env is always set here; only the presence of pkexec varies between calls.
RelaunchFacts Facts(bool notray, bool elevated, bool with_pkexec) {
  RelaunchFacts facts;
  facts.executable = "/opt/arvix/arvix-manager";
  facts.working_directory = "/home/user/work dir";
  facts.notray = notray;
  facts.elevated = elevated;
  if (with_pkexec) facts.pkexec = "/usr/bin/pkexec";
  facts.env = "/usr/bin/env";
  // Static, so the getenv lambda can use it without capturing anything.
  static const std::map<std::string, std::string> environment = {
      {"DISPLAY", ":1"}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus"},
      {"ARVIX_SYSTEM_ROOT", "/srv/root"}, {"HOME", "/nonexistent-home"}, {"XDG_CONFIG_HOME", "/home/user/.config"}};
  facts.getenv = [](const std::string& name) -> std::optional<std::string> {
    const auto found = environment.find(name);
    if (found == environment.end()) return std::nullopt;
    return found->second;
  };
  return facts;
}

TEST(RelaunchCommandTest, TheCommandForEachModeAndRight) {
  struct Case {
    std::string verb;
    std::vector<std::string> args;
    bool notray, elevated;
    std::vector<std::string> expected;
  };
  // The pkexec prefix, with variables in the order of RelaunchEnvironmentNames. It holds only the
  // three variables the fake environment defines; the others are undefined and so left out.
  const std::vector<std::string> through_pkexec = {
      "/usr/bin/pkexec", "/usr/bin/env", "-C", "/home/user/work dir", "DISPLAY=:1",
      "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus", "ARVIX_SYSTEM_ROOT=/srv/root"};
  auto plus = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // The third case shows that each argument stays one argv element, so "$(reboot)" reaches the
  // program literally with no shell involved.
  const std::vector<Case> cases = {
      {"runas", {}, false, false, plus(through_pkexec, {"/opt/arvix/arvix-manager"})},
      {"runas", {}, true, false, plus(through_pkexec, {"/opt/arvix/arvix-manager", "-t"})},
      {"runas", {"-v", "$(reboot)"}, false, false, plus(through_pkexec, {"/opt/arvix/arvix-manager", "-v", "$(reboot)"})},
      // Already an administrator, or no elevation asked: the program itself.
      {"runas", {}, true, true, {"/opt/arvix/arvix-manager", "-t"}},
      {"", {"-m"}, false, false, {"/opt/arvix/arvix-manager", "-m"}},
  };
  for (const Case& c : cases) {
    const RelaunchCommand command = relaunchCommand(c.verb, c.args, Facts(c.notray, c.elevated, true));
    EXPECT_EQ(command.argv, c.expected);
    EXPECT_EQ(command.problem, "");
    EXPECT_EQ(command.working_directory, "/home/user/work dir");
  }
}

// With notray set and no pkexec, argv stays empty. The problem names pkexec and gives a sudo
// command with each word in single quotes, "-t" included.
TEST(RelaunchCommandTest, WithoutPkexecTheUserIsToldWhatToRun) {
  const RelaunchCommand command = relaunchCommand("runas", {}, Facts(true, false, false));
  EXPECT_TRUE(command.argv.empty());
  EXPECT_EQ(command.problem,
            "pkexec is not installed; to start the manager as administrator run: sudo '/opt/arvix/arvix-manager' '-t'");
}

// The suggested command is one a shell reads back as the same words, even
// for a path with quotes in it.
TEST(RelaunchCommandTest, TheSuggestedCommandQuotesEveryWordForAShell) {
  // Each ' becomes '\'' inside the quotes, and $(here) stays within single quotes, where a shell
  // does not expand it.
  RelaunchFacts facts = Facts(false, false, false);
  facts.executable = "/home/o'neil/it's $(here)/arvix-manager";
  const RelaunchCommand command = relaunchCommand("runas", {"a'b"}, facts);
  EXPECT_TRUE(command.argv.empty());
  EXPECT_EQ(command.problem,
            "pkexec is not installed; to start the manager as administrator run: "
            R"(sudo '/home/o'\''neil/it'\''s $(here)/arvix-manager' 'a'\''b')");
}

// The executable path holds "=", which env would take as a variable assignment, so the relaunch is
// refused with a problem naming it.
TEST(RelaunchCommandTest, AProgramPathThatEnvWouldMisreadIsRefused) {
  RelaunchFacts facts = Facts(false, false, true);
  facts.executable = "/opt/a=b/arvix-manager";
  const RelaunchCommand command = relaunchCommand("runas", {}, facts);
  EXPECT_TRUE(command.argv.empty());
  EXPECT_NE(command.problem.find("\"=\""), std::string::npos) << command.problem;
}

}  // namespace
}  // namespace vdm
