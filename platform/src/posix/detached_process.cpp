#include "platform/detached_process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "platform/error_codes.h"

namespace platform {

namespace {

// What the grandchild reports through the pipe when it cannot go on; the
// pipe closes without a report once exec succeeded (it is close-on-exec).
struct Failure {
  int stage;  // 1 working directory, 2 exec
  int err;
};

void CloseAllBut(int keep) {
  if (::close_range(3, static_cast<unsigned>(keep) - 1, 0) != 0 ||
      ::close_range(static_cast<unsigned>(keep) + 1, ~0U, 0) != 0) {
    for (int fd = 3; fd < 1024; ++fd) {
      if (fd != keep) ::close(fd);
    }
  }
}

}  // namespace

uint32_t StartDetachedProgram(const std::vector<std::string>& argv, const DetachedOptions& options,
                              std::string* error) {
  if (argv.empty() || argv[0].empty()) {
    if (error) *error = "no program to start";
    return kErrorFileNotFound;
  }
  std::vector<std::string> owned = argv;
  std::vector<char*> args;
  for (std::string& a : owned) args.push_back(a.data());
  args.push_back(nullptr);
  const std::string program = options.program.empty() ? argv[0] : options.program.string();
  const std::string directory = options.working_directory.string();
  const std::string log = options.error_log.string();
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    if (error) *error = std::string("pipe: ") + std::strerror(errno);
    return kErrorNotEnoughMemory;
  }
  // Everything the child needs is prepared above: between fork and exec only
  // async-signal-safe calls are made.
  const pid_t child = ::fork();
  if (child < 0) {
    const int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    if (error) *error = std::string("fork: ") + std::strerror(err);
    return kErrorNotEnoughMemory;
  }
  if (child == 0) {
    ::close(report[0]);
    ::setsid();
    if (::fork() != 0) ::_exit(0);
    Failure failure{0, 0};
    if (!directory.empty() && ::chdir(directory.c_str()) != 0) {
      failure = {1, errno};
    } else {
      const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
      if (null_fd >= 0) {
        ::dup2(null_fd, 0);
        ::dup2(null_fd, 1);
      }
      if (!log.empty()) {
        const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (log_fd >= 0) ::dup2(log_fd, 2);
      }
      // Nothing else of the caller's: a descriptor it left open across exec
      // would otherwise stay open for as long as the program runs, and a
      // reader of that descriptor's pipe would wait for it.
      CloseAllBut(report[1]);
      ::execv(program.c_str(), args.data());
      failure = {2, errno};
    }
    [[maybe_unused]] const ssize_t ignored = ::write(report[1], &failure, sizeof failure);
    ::_exit(127);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  Failure failure{0, 0};
  ssize_t got;
  do {
    got = ::read(report[0], &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got != static_cast<ssize_t>(sizeof failure)) return kErrorSuccess;
  if (error) {
    *error = (failure.stage == 1 ? "cannot enter " + directory : "cannot execute " + program) + ": " +
             std::strerror(failure.err);
  }
  return failure.stage == 1 ? kErrorDirectory : kErrorFileNotFound;
}

std::optional<std::filesystem::path> FindProgramInPath(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "/usr/local/bin:/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    if (folder.empty()) continue;  // the working directory is never searched
    const std::filesystem::path candidate = std::filesystem::path(folder) / name;
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

bool OpenInDefaultBrowser(const std::string& url, std::string* error) {
  // Only web addresses: the opener also opens files and any registered
  // scheme, and an argument starting with "-" would be read as an option.
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) {
    if (error) *error = "not a web address: \"" + url + "\"";
    return false;
  }
  const auto opener = FindProgramInPath("xdg-open");
  if (!opener) {
    if (error) *error = "xdg-open is not installed";
    return false;
  }
  return StartDetachedProgram({opener->string(), url}, {}, error) == kErrorSuccess;
}

}  // namespace platform
