#pragma once
// Starting programs without a shell and collecting what they print.
//
// A ChildProcess owns a started program: its standard output and error are
// read on a background thread into memory (so the child never blocks on a
// full pipe), and the destructor kills and reaps a child still running, so
// a failing test never leaves processes behind.
//
// Thread: one owner at a time; Output()/Error() may be called while the
// child runs, from the owner's thread.
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct ProcessOptions {
  std::string working_directory;                 // empty: inherit
  std::map<std::string, std::string> set_env;    // added or replaced
  std::vector<std::string> unset_env;
  std::optional<std::string> standard_input;    // written then closed; nullopt: /dev/null
  bool new_process_group = false;                // so a signal reaches only the child's group
};

class ChildProcess {
 public:
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts `argv[0]` (a path; PATH is not searched) with `argv`. Returns
  // null and sets `error` when the program cannot be started.
  static std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& argv,
                                             const ProcessOptions& options = {},
                                             std::string* error = nullptr);

  long Pid() const noexcept { return pid_; }
  // Waits for the exit; nullopt when the deadline passes first. The result
  // is the exit code, or 128 + signal number for a child ended by a signal.
  std::optional<int> Wait(std::chrono::milliseconds deadline);
  bool Running();
  // Sends a signal by name: "INT", "TERM", "HUP", "KILL".
  bool Signal(const std::string& name);
  void Kill();

  // Everything printed so far.
  std::string Output() const;
  std::string Error() const;
  // Waits until standard output or error contains `text`.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds deadline, bool error_stream = false);

 private:
  struct Pipes;
  ChildProcess() = default;
  long pid_ = -1;
  std::optional<int> exit_code_;
  std::shared_ptr<Pipes> pipes_;
};

// Runs a program to completion (deadline-bounded) and returns its exit code
// and output. Exit code -1 when it could not be started or did not end in
// time (it is then killed).
struct RunResult {
  int exit_code = -1;
  std::string output;
  std::string error;
};
RunResult RunProgram(const std::vector<std::string>& argv, const ProcessOptions& options = {},
                     std::chrono::milliseconds deadline = std::chrono::seconds(30));

}  // namespace platform
