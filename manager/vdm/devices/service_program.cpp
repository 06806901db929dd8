/*
 * Locates the service executable next to the running program and runs it with extra arguments,
 * waiting up to two minutes for it to finish. A result exit code of -1 is read as "not started",
 * and the exit code and output are copied into ServiceRun.
 */
#include "vdm/devices/service_program.h"

#include <chrono>

#include "platform/paths.h"
#include "platform/process_runner.h"
#include "vdm/app_description.h"

namespace devices {

std::filesystem::path ServiceExe() {
  return (platform::ExecutableFolder() / vdm::kServiceExe).lexically_normal();
}

ServiceRun RunServiceProgram(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv{program.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  const platform::RunResult result = platform::RunProgram(argv, {}, std::chrono::minutes(2));
  ServiceRun run;
  run.started = result.exit_code != -1;
  run.exit_code = result.exit_code;
  run.output = result.output;
  return run;
}

}  // namespace devices
