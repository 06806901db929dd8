/*
 * Keeps each thread's log name in a thread-local string, and SetThreadName also passes it to
 * platform::SetOsThreadName.
 */
#include "logging/thread_name.h"

#include "platform/process.h"

namespace norvex::logging {
namespace {
thread_local std::wstring t_thread_name;
}  // namespace

void SetThreadName(const std::wstring& name) {
  t_thread_name = name;
  platform::SetOsThreadName(name);
}

const std::wstring& ThreadName() noexcept { return t_thread_name; }

}  // namespace norvex::logging
