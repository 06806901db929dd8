#pragma once
// The entry body of arvix-service.
//
// RunCommandLine parses one argument vector, performs at most one command or
// one run, and returns the process exit code. The process entry calls it with
// the process's own arguments; the service's run slot calls it again with
// the arguments rebuilt from the stored service parameters.
//
// Thread: the caller's (the main thread, or the service's run thread).
// Failure: bad options give exit code 1 with the usage on standard error;
// errors escaping a run propagate to the caller, which ends the process with
// a non-zero code.
#include <string>

#include "platform/trace.h"
#include <vector>

namespace norvex {

int RunCommandLine(const std::vector<std::wstring>& argv, const std::wstring& library_file,
                   platform::TraceProvider& trace_provider);

}  // namespace norvex
