#pragma once
// The stand-in daemons of a system root (the driver host, the service
// control manager): starting one on demand, detached from its caller, and
// asking it one command on its socket.
//
// Both are thread-safe and never throw; they return Windows error codes.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class LocalSocket;

// Starts `program` with `args` (element 0 included) in a session of its
// own, so that it is no child of the caller once started and no terminal
// signal of the caller reaches it. Its standard input and output are
// /dev/null and its standard error is appended to `log_file`. Returns once
// it has been started (not once it serves): 2 when the program cannot be
// executed, 8 when no process could be made.
uint32_t SpawnDaemon(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::filesystem::path& log_file);

// Sends `command` as one message of type `command_type` to the socket
// `name` in `folder` and waits at most `timeout_ms` for one message of type
// `reply_type`. Returns the reply's status (a Windows error code), with its
// text in `answer`; 1062 (ERROR_SERVICE_NOT_ACTIVE) when nobody listens or
// the answer is broken, 258 (WAIT_TIMEOUT) when none came in time.
uint32_t SocketCommand(const std::filesystem::path& folder, const std::string& name, uint32_t command_type,
                       uint32_t reply_type, std::string_view command, std::string* answer, int timeout_ms);

// Writes one line of a daemon's log to standard error (its log file when
// started on demand): the local time, "<name>[<pid>]: " and the text.
void LogDaemonLine(const char* name, const std::string& text);

// The same exchange on a socket the caller keeps connected.
uint32_t SocketRequest(const LocalSocket& socket, uint32_t command_type, uint32_t reply_type, std::string_view command,
                       std::string* answer, int timeout_ms);

}  // namespace platform
