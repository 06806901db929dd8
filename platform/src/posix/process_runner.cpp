/*
 * Starts a program with posix_spawn, with its standard input, output and error each on a pipe. Any
 * given input is written in full before Start returns, and then stdin is closed. A detached thread
 * drains stdout and stderr into a ChildOutput that it shares with the ChildProcess, so either one
 * can outlive the other. Exit is detected by polling waitpid. After the exit, Wait gives the
 * reader a short time to finish before Output, Error and WaitForOutput are read.
 */
#include "platform/process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "child_output.h"
#include "process_environment.h"

// The base environment that BuildEnvironment copies before it applies changes.
extern char** environ;

namespace platform {

struct ChildProcess::Pipes : ChildOutput {
  int out = -1;
  int err = -1;

  void Read() {
    pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    int open_count = 2;
    char buffer[4096];
    while (open_count > 0) {
      // A timeout of -1 blocks until either pipe has data or hangs up.
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      for (int i = 0; i < 2; ++i) {
        // poll skips negative descriptors. A hung-up pipe reports revents, then read returns 0 and
        // the pipe is closed.
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
          // Index 1 is stderr, so the flag passed to Append says "error stream".
          Append(i == 1, std::string_view(buffer, static_cast<size_t>(n)));
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
          ::close(fds[i].fd);
          fds[i].fd = -1;
          --open_count;
        }
      }
    }
    out = err = -1;
    // Wakes WaitDone and WaitFor, which otherwise wait for their deadline.
    MarkDone();
  }
};

std::vector<std::string> BuildEnvironment(const std::map<std::string, std::string>& set_env,
                                          const std::vector<std::string>& unset_env) {
  std::map<std::string, std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    // Splits at the first '=', so "A=b=c" gives name "A" and value "b=c"; entries without '=' are
    // dropped.
    if (eq) env[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
  }
  // Removals happen before additions, so a name that is in both lists ends up set.
  for (const auto& name : unset_env) env.erase(name);
  for (const auto& [k, v] : set_env) env[k] = v;
  std::vector<std::string> out;
  // The map orders the result by name.
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

namespace {

int SignalNumber(const std::string& name) {
  if (name == "INT") return SIGINT;
  if (name == "TERM") return SIGTERM;
  if (name == "HUP") return SIGHUP;
  if (name == "KILL") return SIGKILL;
  // Unknown names give 0, which Signal treats as a refusal.
  return 0;
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::vector<std::string>& argv,
                                                  const ProcessOptions& options, std::string* error) {
  if (argv.empty()) {
    if (error) *error = "no program given";
    return nullptr;
  }
  int out[2], err[2], in[2];
  // O_CLOEXEC keeps these ends out of other programs; the dup2 actions below give the child its
  // standard descriptors without that flag.
  if (::pipe2(out, O_CLOEXEC) != 0) return nullptr;
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]); ::close(out[1]);
    return nullptr;
  }
  if (::pipe2(in, O_CLOEXEC) != 0) {
    ::close(out[0]); ::close(out[1]); ::close(err[0]); ::close(err[1]);
    return nullptr;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  if (!options.working_directory.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.working_directory.c_str());
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with no blocked signals and every signal at its default action, whatever this
  // process ignores or blocks.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  if (options.new_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // Process group 0 means a new group whose id is the child's pid.
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env_strings = BuildEnvironment(options.set_env, options.unset_env);
  std::vector<char*> env;
  for (auto& e : env_strings) env.push_back(e.data());
  env.push_back(nullptr);

  pid_t pid = -1;
  // argv[0] is used as a path; posix_spawn does not search PATH.
  const int rc = ::posix_spawn(&pid, argv[0].c_str(), &actions, &attr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out[1]);
  ::close(err[1]);
  ::close(in[0]);
  if (rc != 0) {
    ::close(out[0]); ::close(err[0]); ::close(in[1]);
    // posix_spawn returns the error number itself and does not set errno.
    if (error) *error = argv[0] + ": " + std::strerror(rc);
    return nullptr;
  }
  if (options.standard_input) {
    const std::string& data = *options.standard_input;
    size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = ::write(in[1], data.data() + done, data.size() - done);
      if (n < 0 && errno == EINTR) continue;
      // A failed write, for example when the child has already exited, stops feeding input without
      // reporting an error.
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
  }
  ::close(in[1]);

  std::unique_ptr<ChildProcess> child(new ChildProcess());
  child->pid_ = pid;
  child->pipes_ = std::make_shared<Pipes>();
  child->pipes_->out = out[0];
  child->pipes_->err = err[0];
  // The reader is detached and shares the pipes: a grandchild that keeps
  // the child's output open (a daemon it started) must not block us.
  std::thread([pipes = child->pipes_] { pipes->Read(); }).detach();
  return child;
}

ChildProcess::~ChildProcess() {
  // A child that was never reaped is killed and waited for, for up to 10 s.
  if (!exit_code_ && pid_ > 0) Kill();
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds deadline) {
  if (exit_code_) return exit_code_;
  const auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    int status = 0;
    // WNOHANG lets the loop poll every 2 ms until the deadline.
    const pid_t r = ::waitpid(static_cast<pid_t>(pid_), &status, WNOHANG);
    if (r == pid_) {
      // A child killed by a signal gets 128 plus the signal number, for example SIGKILL (9) gives
      // 137.
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      // Let the reader collect the last output before callers look at it.
      pipes_->WaitDone(std::chrono::seconds(2));
      return exit_code_;
    }
    if (r < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// A deadline of 0 makes a single check, so this never blocks.
bool ChildProcess::Running() { return !Wait(std::chrono::milliseconds(0)).has_value(); }

bool ChildProcess::Signal(const std::string& name) {
  const int signo = SignalNumber(name);
  // Returns false for unknown names, and for a child that has already been reaped.
  if (signo == 0 || exit_code_) return false;
  return ::kill(static_cast<pid_t>(pid_), signo) == 0;
}

void ChildProcess::Kill() {
  if (exit_code_) return;
  ::kill(static_cast<pid_t>(pid_), SIGKILL);
  // Reaps the child so that exit_code_ is set and the destructor does not kill it again.
  Wait(std::chrono::seconds(10));
}

std::string ChildProcess::Output() const { return pipes_->Text(false); }

std::string ChildProcess::Error() const { return pipes_->Text(true); }

bool ChildProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds deadline,
                                 bool error_stream) {
  return pipes_->WaitFor(text, deadline, error_stream);
}

}  // namespace platform
