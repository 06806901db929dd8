#include "vdm/relaunch_command.h"

namespace vdm {
namespace {

// `word` as a POSIX shell reads it back unchanged: in single quotes, each
// quote in it written as '\''.
std::string ShellQuoted(const std::string& word) {
  std::string quoted = "'";
  for (const char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace

const std::vector<std::string>& RelaunchEnvironmentNames() {
  static const std::vector<std::string> names = {
      "DISPLAY",         "XAUTHORITY",        "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR",
      "DBUS_SESSION_BUS_ADDRESS", "ARVIX_SYSTEM_ROOT", "TMPDIR",
  };
  return names;
}

RelaunchCommand relaunchCommand(const std::string& verb, const std::vector<std::string>& args,
                                const RelaunchFacts& facts) {
  RelaunchCommand command;
  command.working_directory = facts.working_directory;
  std::vector<std::string> program{facts.executable.string()};
  program.insert(program.end(), args.begin(), args.end());
  if (facts.notray) program.push_back("-t");
  if (verb != "runas" || facts.elevated) {
    command.argv = std::move(program);
    return command;
  }
  std::string typed = "sudo";
  for (const std::string& a : program) typed += " " + ShellQuoted(a);
  if (!facts.pkexec || !facts.env) {
    command.problem = std::string(facts.pkexec ? "env" : "pkexec") +
                      " is not installed; to start the manager as administrator run: " + typed;
    return command;
  }
  // env would take a program path with "=" in it for one more variable.
  if (facts.executable.string().find('=') != std::string::npos) {
    command.problem = "the manager's path holds \"=\" and cannot be passed through pkexec; run: " + typed;
    return command;
  }
  command.argv = {facts.pkexec->string(), facts.env->string(), "-C", facts.working_directory.string()};
  for (const std::string& name : RelaunchEnvironmentNames()) {
    std::optional<std::string> value = facts.getenv ? facts.getenv(name) : std::nullopt;
    if (name == "XAUTHORITY" && !value) {
      // X clients read ~/.Xauthority by default, which is another file for
      // the administrator.
      if (const auto home = facts.getenv ? facts.getenv("HOME") : std::nullopt) {
        if (std::filesystem::exists(std::filesystem::path(*home) / ".Xauthority")) value = *home + "/.Xauthority";
      }
    }
    if (value) command.argv.push_back(name + "=" + *value);
  }
  command.argv.insert(command.argv.end(), program.begin(), program.end());
  return command;
}

}  // namespace vdm
