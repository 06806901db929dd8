// The stand-in driver's Unix-domain sockets have no part in the Windows
// build: the real driver is reached through its device file. Only what a
// never-valid socket needs to be destroyed or moved exists here; the rest of
// the interface is deliberately not defined, so code that would use it on
// Windows fails to link instead of failing at run time.
#include "platform/local_socket.h"

#include <utility>

namespace platform {

LocalSocket::~LocalSocket() = default;

LocalSocket::LocalSocket(LocalSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

LocalSocket& LocalSocket::operator=(LocalSocket&& other) noexcept {
  fd_ = std::exchange(other.fd_, -1);
  return *this;
}

}  // namespace platform
