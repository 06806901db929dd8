#pragma once
// Local message sockets (SOCK_SEQPACKET on a Unix socket path): the
// transport between device files and the virtual audio driver's host.
//
// A LocalSocket owns one descriptor (move-only, closed once). Paths of any
// length work: names longer than a socket address allows are reached through
// the folder's descriptor. Send and Receive may be called from different
// threads at the same time; Shutdown may be called from any thread to wake a
// blocked Receive (it returns end of stream). Nothing here throws.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/device_wire.h"

namespace platform {

struct ReceiveResult {
  int error = 0;           // errno value; 0 when a message (or end of stream) came
  bool end = false;        // the peer closed or shut down the connection
  size_t payload = 0;      // payload bytes stored (after the header)
  bool truncated = false;  // the message was longer than header + capacity
};

class LocalSocket {
 public:
  LocalSocket() = default;
  explicit LocalSocket(int fd) noexcept : fd_(fd) {}
  ~LocalSocket();
  LocalSocket(LocalSocket&& other) noexcept;
  LocalSocket& operator=(LocalSocket&& other) noexcept;
  LocalSocket(const LocalSocket&) = delete;
  LocalSocket& operator=(const LocalSocket&) = delete;

  // Connects to the socket `name` in `folder`. Returns 0, or a Windows error
  // code: ERROR_FILE_NOT_FOUND when there is no such socket or nobody
  // listens on it any more (a stale file), ERROR_ACCESS_DENIED, or
  // ERROR_GEN_FAILURE for anything else.
  static uint32_t Connect(const std::filesystem::path& folder, const std::string& name,
                          LocalSocket& out);
  // Creates a listening socket `name` in `folder` (which must exist). An
  // existing file of that name is an error (ERROR_ALREADY_EXISTS).
  static uint32_t Listen(const std::filesystem::path& folder, const std::string& name,
                         LocalSocket& out);
  // A connected pair, for tests and in-process peers.
  static bool Pair(LocalSocket& a, LocalSocket& b);

  bool Valid() const noexcept { return fd_ >= 0; }
  int NativeHandle() const noexcept { return fd_; }
  void SetNonBlocking(bool on) noexcept;

  // Accepts one connection (the listener may be non-blocking: then an
  // invalid socket and EAGAIN mean none is waiting). 0 or errno.
  int Accept(LocalSocket& out) const noexcept;

  // Sends header + payload as one message. 0, or the errno value (EAGAIN
  // with `dont_wait` when the peer's queue is full; EPIPE when it is gone).
  int Send(const wire::Header& header, const void* payload = nullptr, size_t bytes = 0,
           bool dont_wait = false) const noexcept;
  // Receives one message: the header (zeroed when the message is shorter)
  // and up to `capacity` payload bytes into `payload`.
  ReceiveResult Receive(wire::Header& header, void* payload = nullptr, size_t capacity = 0,
                        bool dont_wait = false) const noexcept;

  // The size in bytes (header included) of the next message waiting to be
  // received, without taking it; 0 when none waits, at end of stream or on
  // an error. Lets a receiver size its buffer for a message of any length.
  size_t NextMessageSize() const noexcept;

  // Ends both directions: the peer sees end of stream, and a Receive blocked
  // on this socket in another thread returns. The descriptor stays open
  // until Close or destruction, so no other thread can ever act on a reused
  // descriptor number.
  void Shutdown() const noexcept;
  void Close() noexcept;

 private:
  int fd_ = -1;
};

}  // namespace platform
