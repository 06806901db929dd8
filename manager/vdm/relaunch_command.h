#pragma once
// The command that starts the manager again, as the relaunch as
// administrator asks: the running executable with the given arguments,
// " -t" (here the element "-t") added when the running instance is in
// no-tray mode, in the current working directory.
//
// With the verb "runas" from a process without administrator rights the
// program is started through pkexec, which asks the user for the
// administrator's password. pkexec gives the program a clean environment and
// the administrator's home as its working directory, so the command goes
// through env: it sets the working directory again and passes on only what
// the new instance needs to reach the user's display and session and the
// same system root and temporary folder (so that it finds this instance's
// lock). The user's home and configuration folder are not passed: the
// administrator's instance must not write its files into the user's.
//
// Pure: the caller gives the facts (paths, environment) and starts the
// command. No shell is involved; every argument is one element.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vdm {

struct RelaunchFacts {
  std::filesystem::path executable;         // the running manager
  std::filesystem::path working_directory;  // the current one
  bool notray = false;                      // the running instance's mode
  bool elevated = false;                    // the running process's rights
  std::optional<std::filesystem::path> pkexec;  // found along PATH
  std::optional<std::filesystem::path> env;     // the env program
  // The environment of the running process.
  std::function<std::optional<std::string>(const std::string& name)> getenv;
};

struct RelaunchCommand {
  std::vector<std::string> argv;  // empty when the relaunch is impossible
  std::filesystem::path working_directory;
  // Why it is impossible, with what the user can run instead.
  std::string problem;
};

// The variables passed on to an instance started through pkexec, in order.
const std::vector<std::string>& RelaunchEnvironmentNames();

RelaunchCommand relaunchCommand(const std::string& verb, const std::vector<std::string>& args,
                                const RelaunchFacts& facts);

}  // namespace vdm
