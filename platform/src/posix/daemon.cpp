/*
 * Starts detached daemon programs, writes time-stamped log lines to stderr, and carries out one
 * command-and-reply exchange over a local socket. SpawnDaemon checks that the program is
 * executable, then passes the program, its argv and the log file to StartDetachedProgram.
 * SocketCommand connects by folder and name, then hands off to SocketRequest. SocketRequest sends
 * a header followed by the command, polls for the answer up to the timeout, sizes its buffer from
 * the next message and returns the status carried in the reply.
 */
#include "platform/daemon.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <system_error>

#include "platform/detached_process.h"
#include "platform/device_wire.h"
#include "platform/error_codes.h"
#include "platform/local_socket.h"

namespace platform {

uint32_t SpawnDaemon(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::filesystem::path& log_file) {
  std::error_code ec;
  // A folder that cannot be created is not reported at this point.
  std::filesystem::create_directories(log_file.parent_path(), ec);
  const std::string exe = program.string();
  // A program that is missing or not executable is reported as kErrorFileNotFound, and nothing is
  // started.
  if (::access(exe.c_str(), X_OK) != 0) return kErrorFileNotFound;
  // With no arguments, argv holds just the program path, which serves as argv[0].
  const std::vector<std::string> argv = args.empty() ? std::vector<std::string>{exe} : args;
  DetachedOptions options;
  options.program = program;
  options.error_log = log_file;
  std::string error;
  const uint32_t status = StartDetachedProgram(argv, options, &error);
  // Every failure other than out-of-memory is logged together with the error text.
  if (status != kErrorSuccess && status != kErrorNotEnoughMemory) LogDaemonLine("daemon", error);
  return status;
}

void LogDaemonLine(const char* name, const std::string& text) {
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // The 32-byte buffer holds the 19 characters of the stamp plus the terminator.
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
  std::fprintf(stderr, "%s %s[%d]: %s\n", stamp, name, static_cast<int>(::getpid()), text.c_str());
  std::fflush(stderr);
}

uint32_t SocketCommand(const std::filesystem::path& folder, const std::string& name, uint32_t command_type,
                       uint32_t reply_type, std::string_view command, std::string* answer, int timeout_ms) {
  if (answer != nullptr) answer->clear();
  LocalSocket socket;
  // Any connection failure is reported as kErrorServiceNotActive.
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
  // Zero from poll means nothing arrived within timeout_ms; a negative timeout makes poll wait
  // without limit.
  if (n == 0) return kErrorWaitTimeout;
  // Answers grow with what they list: the buffer is sized for the whole
  // message.
  const size_t size = socket.NextMessageSize();
  // The payload is the whole message minus the header; a message no larger than the header gives
  // an empty buffer.
  std::string text(size > sizeof(wire::Header) ? size - sizeof(wire::Header) : 0, '\0');
  wire::Header reply;
  const ReceiveResult r = socket.Receive(reply, text.data(), text.size(), true);
  // The end of the stream, a receive error, a payload that did not fit, or a reply of another type
  // all count as an inactive service.
  if (r.end || r.error != 0 || r.truncated || reply.type != reply_type) return kErrorServiceNotActive;
  text.resize(r.payload);
  if (answer != nullptr) *answer = std::move(text);
  // The reply's own status is returned, so the service's error code reaches the caller unchanged.
  return reply.status;
}

}  // namespace platform
