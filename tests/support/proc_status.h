#pragma once
// What Linux's /proc tells a test about a child process.
#include <chrono>

namespace arvix::test {

// True once the process catches signal `signo` (its handler is installed);
// polls until the deadline.
bool WaitUntilCatching(long pid, int signo, std::chrono::milliseconds deadline);

// The processor time (user and system) the process has used so far, in
// seconds; negative when it cannot be read.
double CpuSeconds(long pid);

// The read system calls (read, pread and the like) the process has made so
// far; -1 when it cannot be read.
long long ReadCalls(long pid);

// Threads of the process; -1 when it cannot be read.
int ThreadCount(long pid);

// Open file descriptors of the process (sockets, event and registry-watch
// handles included); -1 when they cannot be listed.
int OpenFileCount(long pid);

}  // namespace arvix::test
