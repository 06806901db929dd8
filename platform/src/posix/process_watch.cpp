/*
 * Starts and watches processes through Linux process file descriptors. Spawn launches a program in
 * a new session with standard input from /dev/null and both output streams appended to a log file,
 * then opens a pidfd for it. Adopt opens a pidfd for an already running process that this object
 * did not start. Ended polls the pidfd and Kill signals through it, so both act on the exact
 * process even if its pid is later reused. Reap collects the exit status, and only for spawned
 * children.
 */
#include "platform/process_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/error_codes.h"
#include "process_environment.h"

namespace platform {
namespace {
int PidFdOpen(long pid) { return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)); }
}  // namespace

WatchedProcess::~WatchedProcess() { Close(); }

WatchedProcess::WatchedProcess(WatchedProcess&& other) noexcept
    : pid_(other.pid_), fd_(other.fd_), child_(other.child_) {
  // The moved-from object keeps no descriptor and pid -1, so its destructor closes nothing and its
  // Reap returns -1.
  other.fd_ = -1;
  other.pid_ = -1;
}

WatchedProcess& WatchedProcess::operator=(WatchedProcess&& other) noexcept {
  if (this != &other) {
    Close();
    pid_ = other.pid_;
    fd_ = other.fd_;
    child_ = other.child_;
    other.fd_ = -1;
    other.pid_ = -1;
  }
  return *this;
}

// Only the descriptor is released; pid_ and child_ stay, so Reap still works after Close.
void WatchedProcess::Close() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

uint32_t WatchedProcess::Spawn(const SpawnOptions& options, WatchedProcess& out, std::string* error) {
  // Any earlier descriptor is released first, so on every failure below `out` holds none.
  out.Close();
  if (options.argv.empty()) {
    if (error) *error = "no program given";
    return kErrorFileNotFound;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  const std::string log = options.log_file.empty() ? std::string("/dev/null") : options.log_file.string();
  // The log is opened for appending and created with mode 0644 when missing; without a log file
  // the output goes to /dev/null.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // Standard error is duplicated from standard output, so both streams share one log.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  if (!options.working_directory.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.working_directory.c_str());
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // The child starts with no blocked signals and every signal at its default action, whatever this
  // process had set.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // A session of its own: a Ctrl+C at the supervisor's terminal is not the
  // service's, and the service outlives a supervisor that is killed.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

  std::vector<char*> args;
  for (const auto& a : options.argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env_strings = BuildEnvironment(options.set_env, {});
  std::vector<char*> env;
  for (auto& e : env_strings) env.push_back(e.data());
  env.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, options.argv[0].c_str(), &actions, &attr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    if (error) *error = options.argv[0] + ": " + std::strerror(rc);
    return kErrorFileNotFound;
  }
  out.pid_ = pid;
  out.child_ = true;
  // A pidfd failure kills the new child and reports kErrorNotEnoughMemory, so a spawned process is
  // never left without a descriptor to watch.
  out.fd_ = PidFdOpen(pid);
  if (out.fd_ < 0) {
    if (error) *error = std::string("pidfd_open: ") + std::strerror(errno);
    ::kill(pid, SIGKILL);
    out.Reap();
    return kErrorNotEnoughMemory;
  }
  return kErrorSuccess;
}

uint32_t WatchedProcess::Adopt(long pid, WatchedProcess& out) {
  out.Close();
  if (pid <= 0) return kErrorFileNotFound;
  const int fd = PidFdOpen(pid);
  if (fd < 0) return kErrorFileNotFound;
  out.pid_ = pid;
  out.fd_ = fd;
  // An adopted process is not this process's child, so Reap refuses it.
  out.child_ = false;
  return kErrorSuccess;
}

bool WatchedProcess::Ended() const noexcept {
  if (fd_ < 0) return true;
  pollfd p{fd_, POLLIN, 0};
  // A pidfd polls readable once the process has ended, and the zero timeout makes this check
  // non-blocking.
  return ::poll(&p, 1, 0) == 1;
}

int WatchedProcess::Reap() noexcept {
  if (!child_ || pid_ <= 0) return -1;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(static_cast<pid_t>(pid_), &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r != static_cast<pid_t>(pid_)) return -1;
  child_ = false;
  // Returns the exit status for a normal exit, else 128 plus the signal number; a SIGKILL gives
  // 137. Clearing child_ makes a second Reap return -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool WatchedProcess::Kill(int signal) const noexcept {
  if (fd_ < 0) return false;
  return ::syscall(SYS_pidfd_send_signal, fd_, signal, nullptr, 0) == 0;
}

}  // namespace platform
