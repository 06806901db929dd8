#pragma once
// The service program that adds and removes virtual devices: arvix-service
// in the folder of the manager's own executable (never the working
// directory), started directly without a shell, with the manager's rights,
// its standard output captured.
#include <filesystem>
#include <string>
#include <vector>

namespace devices {

// The service executable (AppDescription's ServiceExe) resolved against the
// running manager's folder.
std::filesystem::path ServiceExe();

struct ServiceRun {
  bool started = false;  // false: the program could not be started (or hung)
  int exit_code = -1;
  std::string output;    // standard output
};

// Runs `program` with `args` and waits for it to end (at most two minutes;
// a program still running then is killed and counts as not started).
ServiceRun RunServiceProgram(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace devices
