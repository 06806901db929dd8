#pragma once
// A process that the caller supervises (the service control manager's
// service processes): started by it, or found still running after the
// supervisor itself was restarted (adopted). NativeHandle() is a descriptor
// (a pidfd) that becomes readable when the process ends, so one thread can
// wait for many processes and sockets together with poll.
//
// Move-only; the descriptor is closed once. Destroying a WatchedProcess
// neither kills nor waits for the process: it goes on running unwatched.
// One thread at a time per object. Nothing throws.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace platform {

struct SpawnOptions {
  std::vector<std::string> argv;  // argv[0] is the program's path
  std::map<std::string, std::string> set_env;
  std::string working_directory;  // empty: inherit
  // Standard output and error are appended here; /dev/null when empty.
  std::filesystem::path log_file;
};

class WatchedProcess {
 public:
  WatchedProcess() noexcept = default;
  ~WatchedProcess();
  WatchedProcess(WatchedProcess&& other) noexcept;
  WatchedProcess& operator=(WatchedProcess&& other) noexcept;
  WatchedProcess(const WatchedProcess&) = delete;
  WatchedProcess& operator=(const WatchedProcess&) = delete;

  // Starts the program in a session of its own with standard input on
  // /dev/null. 2 when it cannot be executed (with the reason in `error`).
  static uint32_t Spawn(const SpawnOptions& options, WatchedProcess& out, std::string* error);
  // Watches a running process that is not our child. 2 when no such
  // process runs.
  static uint32_t Adopt(long pid, WatchedProcess& out);

  bool Valid() const noexcept { return fd_ >= 0; }
  long Pid() const noexcept { return pid_; }
  int NativeHandle() const noexcept { return fd_; }
  // Whether the process has ended, without waiting.
  bool Ended() const noexcept;
  // Collects an ended child: its exit code, or 128 + the signal number;
  // -1 for an adopted process (its code is not ours to read) or one still
  // running.
  int Reap() noexcept;
  // Sends SIGKILL (or `signal`).
  bool Kill(int signal = 9) const noexcept;

 private:
  void Close() noexcept;
  long pid_ = -1;
  int fd_ = -1;
  bool child_ = false;
};

}  // namespace platform
