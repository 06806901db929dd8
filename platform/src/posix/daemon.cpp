#include "platform/daemon.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <system_error>

#include "platform/device_wire.h"
#include "platform/error_codes.h"
#include "platform/local_socket.h"

namespace platform {

uint32_t SpawnDaemon(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::filesystem::path& log_file) {
  std::error_code ec;
  std::filesystem::create_directories(log_file.parent_path(), ec);
  const std::string exe = program.string();
  const std::string log = log_file.string();
  if (::access(exe.c_str(), X_OK) != 0) return kErrorFileNotFound;
  std::vector<std::string> owned = args.empty() ? std::vector<std::string>{exe} : args;
  std::vector<char*> argv;
  for (std::string& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Everything the child needs is prepared above: between fork and exec only
  // async-signal-safe calls are made.
  const pid_t child = ::fork();
  if (child < 0) return kErrorNotEnoughMemory;
  if (child == 0) {
    ::setsid();
    if (::fork() != 0) ::_exit(0);
    const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (null_fd >= 0) {
      ::dup2(null_fd, 0);
      ::dup2(null_fd, 1);
    }
    if (log_fd >= 0) ::dup2(log_fd, 2);
    // Nothing else of the caller's: a descriptor it left open across exec
    // (a shell's "4>&1" into a pipe) would otherwise stay open for as long
    // as the daemon runs, and a reader of that pipe would wait for it.
    if (::close_range(3, ~0U, 0) != 0) {
      for (int fd = 3; fd < 1024; ++fd) ::close(fd);
    }
    ::execv(exe.c_str(), argv.data());
    // Only async-signal-safe calls here: a fixed message and the errno
    // number in decimal, into the daemon's log.
    const int err = errno;
    char number[12];
    int n = 0;
    for (int v = err; n == 0 || v > 0; v /= 10) number[n++] = static_cast<char>('0' + v % 10);
    static constexpr char kMessage[] = "cannot start the daemon's program, errno ";
    [[maybe_unused]] ssize_t ignored = ::write(2, kMessage, sizeof kMessage - 1);
    while (n > 0) ignored = ::write(2, &number[--n], 1);
    ignored = ::write(2, "\n", 1);
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return kErrorSuccess;
}

void LogDaemonLine(const char* name, const std::string& text) {
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
  std::fprintf(stderr, "%s %s[%d]: %s\n", stamp, name, static_cast<int>(::getpid()), text.c_str());
  std::fflush(stderr);
}

uint32_t SocketCommand(const std::filesystem::path& folder, const std::string& name, uint32_t command_type,
                       uint32_t reply_type, std::string_view command, std::string* answer, int timeout_ms) {
  if (answer != nullptr) answer->clear();
  LocalSocket socket;
  if (LocalSocket::Connect(folder, name, socket) != kErrorSuccess) return kErrorServiceNotActive;
  return SocketRequest(socket, command_type, reply_type, command, answer, timeout_ms);
}

uint32_t SocketRequest(const LocalSocket& socket, uint32_t command_type, uint32_t reply_type, std::string_view command,
                       std::string* answer, int timeout_ms) {
  if (answer != nullptr) answer->clear();
  if (socket.Send(wire::Header{command_type, 0, 0, static_cast<uint32_t>(command.size())}, command.data(),
                  command.size()) != 0)
    return kErrorServiceNotActive;
  pollfd p{socket.NativeHandle(), POLLIN, 0};
  int n;
  do {
    n = ::poll(&p, 1, timeout_ms);
  } while (n < 0 && errno == EINTR);
  if (n == 0) return kErrorWaitTimeout;
  // Answers grow with what they list: the buffer is sized for the whole
  // message.
  const size_t size = socket.NextMessageSize();
  std::string text(size > sizeof(wire::Header) ? size - sizeof(wire::Header) : 0, '\0');
  wire::Header reply;
  const ReceiveResult r = socket.Receive(reply, text.data(), text.size(), true);
  if (r.end || r.error != 0 || r.truncated || reply.type != reply_type) return kErrorServiceNotActive;
  text.resize(r.payload);
  if (answer != nullptr) *answer = std::move(text);
  return reply.status;
}

}  // namespace platform
