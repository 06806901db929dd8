/*
 * Wraps one descriptor of a Unix-domain SOCK_SEQPACKET socket, so message boundaries survive and
 * each Send arrives as one Receive. Connect and Listen both go through OpenAt, which builds the
 * address with MakeAddress, creates the socket and runs the connect or bind-and-listen step. Their
 * failures come back as Windows error codes, while Accept and Send return raw errno values. Every
 * message is a wire::Header followed by an optional payload, gathered into one packet by sendmsg
 * and scattered back by recvmsg.
 */
#include "platform/local_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/error_codes.h"

namespace platform {
namespace {

// Builds a socket address for folder/name. When the plain path does not fit
// into sun_path, the folder is opened and reached as /proc/self/fd/N, which
// the kernel resolves like the folder itself; `folder_fd` then holds that
// descriptor and must be closed by the caller after the call.
bool MakeAddress(const std::filesystem::path& folder, const std::string& name, sockaddr_un& addr,
                 int& folder_fd) {
  // A descriptor exists only in the long-path case; -1 tells the caller there is nothing to close.
  folder_fd = -1;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::string full = (folder / name).string();
  // On Linux sun_path holds 108 bytes including the terminating null, so a path of 108 characters
  // already takes the fallback. For example, a 150-character folder becomes "/proc/self/fd/7/"
  // plus the name.
  if (full.size() >= sizeof addr.sun_path) {
    folder_fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd < 0) return false;
    full = "/proc/self/fd/" + std::to_string(folder_fd) + "/" + name;
    if (full.size() >= sizeof addr.sun_path) {
      ::close(folder_fd);
      folder_fd = -1;
      // Setting errno here lets OpenAt map the failure to kErrorInvalidName.
      errno = ENAMETOOLONG;
      return false;
    }
  }
  std::memcpy(addr.sun_path, full.c_str(), full.size() + 1);
  return true;
}

uint32_t ErrnoToWindows(int err) {
  switch (err) {
    case ENOENT:
    // ECONNREFUSED means the socket file exists but nothing is listening. Callers see it the same
    // way as an absent socket.
    case ECONNREFUSED:
    case ENOTDIR:
      return kErrorFileNotFound;
    case EACCES:
    case EPERM:
      return kErrorAccessDenied;
    case EEXIST:
    case EADDRINUSE:
      return kErrorAlreadyExists;
    case ENAMETOOLONG:
      return kErrorInvalidName;
    default:
      // Any other errno is reported as a general failure, and its exact value is lost.
      return kErrorGenFailure;
  }
}

}  // namespace

LocalSocket::~LocalSocket() { Close(); }

// The source is left holding -1, so its destructor and Close do nothing.
LocalSocket::LocalSocket(LocalSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

LocalSocket& LocalSocket::operator=(LocalSocket&& other) noexcept {
  // Guards against self-move, which would otherwise close the descriptor before taking it.
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void LocalSocket::Close() noexcept {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

void LocalSocket::Shutdown() const noexcept {
  // Ends both directions while the descriptor stays open, so a Receive on the socket sees the end.
  // Close is still needed to release the descriptor.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

namespace {

// A new socket and the address of folder/name; then `act` (connect, or bind
// and listen) with both. 0 and the descriptor in `out`, or the Windows code.
template <typename Act>
uint32_t OpenAt(const std::filesystem::path& folder, const std::string& name, Act&& act, int* out) {
  sockaddr_un addr;
  int folder_fd;
  // On failure, errno comes from MakeAddress's open call, or is ENAMETOOLONG.
  if (!MakeAddress(folder, name, addr, folder_fd)) return ErrnoToWindows(errno);
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (folder_fd >= 0) ::close(folder_fd);
    return kErrorGenFailure;
  }
  const bool ok = act(fd, reinterpret_cast<const sockaddr*>(&addr), socklen_t{sizeof addr});
  // errno is saved at once because the close calls below may overwrite it.
  const int err = errno;
  // The folder descriptor is needed only while connect or bind resolves the path, so it is closed
  // on both outcomes.
  if (folder_fd >= 0) ::close(folder_fd);
  if (!ok) {
    ::close(fd);
    return ErrnoToWindows(err);
  }
  *out = fd;
  return kErrorSuccess;
}

}  // namespace

uint32_t LocalSocket::Connect(const std::filesystem::path& folder, const std::string& name,
                              LocalSocket& out) {
  // Closes any previous socket first, so on failure out holds none.
  out.Close();
  return OpenAt(
      folder, name,
      [](int fd, const sockaddr* addr, socklen_t size) {
        int rc;
        do {
          rc = ::connect(fd, addr, size);
        } while (rc != 0 && errno == EINTR);
        return rc == 0;
      },
      &out.fd_);
}

uint32_t LocalSocket::Listen(const std::filesystem::path& folder, const std::string& name,
                             LocalSocket& out) {
  out.Close();
  return OpenAt(
      folder, name,
      [](int fd, const sockaddr* addr, socklen_t size) {
        // Up to 64 pending connections can wait for Accept. If the name already exists, bind fails
        // with EADDRINUSE, which is reported as kErrorAlreadyExists.
        return ::bind(fd, addr, size) == 0 && ::listen(fd, 64) == 0;
      },
      &out.fd_);
}

bool LocalSocket::Pair(LocalSocket& a, LocalSocket& b) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return false;
  // The move assignment closes whatever a and b held before.
  a = LocalSocket(fds[0]);
  b = LocalSocket(fds[1]);
  return true;
}

void LocalSocket::SetNonBlocking(bool on) noexcept {
  if (fd_ < 0) return;
  const int flags = ::fcntl(fd_, F_GETFL);
  // Other status flags are left as they are, and nothing changes if F_GETFL fails.
  if (flags >= 0) ::fcntl(fd_, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK);
}

int LocalSocket::Accept(LocalSocket& out) const noexcept {
  out.Close();
  for (;;) {
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      out.fd_ = fd;
      return 0;
    }
    // Returns errno, not a Windows code. On a non-blocking listener with no one waiting, that is
    // EAGAIN.
    if (errno != EINTR) return errno;
  }
}

int LocalSocket::Send(const wire::Header& header, const void* payload, size_t bytes,
                      bool dont_wait) const noexcept {
  iovec iov[2] = {{const_cast<wire::Header*>(&header), sizeof header},
                  {const_cast<void*>(payload), bytes}};
  msghdr msg{};
  msg.msg_iov = iov;
  // Without a payload only the header is sent, so a null payload pointer is never handed to the
  // kernel.
  msg.msg_iovlen = bytes > 0 ? 2 : 1;
  // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of SIGPIPE. With dont_wait, a
  // full buffer gives EAGAIN.
  const int flags = MSG_NOSIGNAL | (dont_wait ? MSG_DONTWAIT : 0);
  for (;;) {
    const ssize_t n = ::sendmsg(fd_, &msg, flags);
    if (n >= 0) return 0;
    if (errno != EINTR) return errno;
  }
}

ReceiveResult LocalSocket::Receive(wire::Header& header, void* payload, size_t capacity,
                                   bool dont_wait) const noexcept {
  ReceiveResult result;
  // The header is zeroed first, so a packet shorter than the header leaves the remainder defined.
  header = wire::Header{};
  iovec iov[2] = {{&header, sizeof header}, {payload, capacity}};
  msghdr msg{};
  msg.msg_iov = iov;
  msg.msg_iovlen = capacity > 0 ? 2 : 1;
  const int flags = MSG_CMSG_CLOEXEC | (dont_wait ? MSG_DONTWAIT : 0);
  for (;;) {
    const ssize_t n = ::recvmsg(fd_, &msg, flags);
    if (n > 0) {
      // payload counts only the bytes after the header. If the header took 16 bytes, a 40-byte
      // packet would give 24.
      result.payload = static_cast<size_t>(n) > sizeof header ? static_cast<size_t>(n) - sizeof header : 0;
      // MSG_TRUNC means the packet was longer than the header plus capacity. On a packet socket,
      // the rest of that packet is discarded.
      result.truncated = (msg.msg_flags & MSG_TRUNC) != 0;
      return result;
    }
    // A return of 0 means the peer shut down or closed the connection in order.
    if (n == 0) {
      result.end = true;
      return result;
    }
    if (errno == EINTR) continue;
    result.error = errno;
    // A reset connection is also reported as the end, with the error kept.
    if (errno == ECONNRESET) result.end = true;
    return result;
  }
}

size_t LocalSocket::NextMessageSize() const noexcept {
  for (;;) {
    // With MSG_TRUNC a packet socket reports the message's real length even
    // though nothing is copied.
    const ssize_t n = ::recv(fd_, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
    if (n >= 0) return static_cast<size_t>(n);
    // On any error, including EAGAIN when nothing is queued, the result is 0, the same as for a
    // closed peer. A non-zero size includes the header.
    if (errno != EINTR) return 0;
  }
}

}  // namespace platform
