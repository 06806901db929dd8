// RunProgram over ChildProcess: no system call of its own, so both systems
// compile this file.
#include "platform/process_runner.h"

namespace platform {

RunResult RunProgram(const std::vector<std::string>& argv, const ProcessOptions& options,
                     std::chrono::milliseconds deadline) {
  RunResult result;
  std::string error;
  auto child = ChildProcess::Start(argv, options, &error);
  if (!child) {
    result.error = error;
    return result;
  }
  const auto code = child->Wait(deadline);
  if (!code) child->Kill();
  result.exit_code = code.value_or(-1);
  result.output = child->Output();
  result.error = child->Error();
  return result;
}

}  // namespace platform
