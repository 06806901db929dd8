// The single-instance lock: an advisory whole-file lock (flock) on an open
// file, which the kernel drops with the holder's last descriptor, so a
// holder that crashed never blocks the next start.
#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <regex>

#include "platform/paths.h"

namespace platform {

namespace {

std::string ErrnoText(const std::string& what, const std::string& path, int err) {
  return what + " " + path + ": " + std::strerror(err);
}

}  // namespace

InstanceLock::Result InstanceLock::Acquire(const std::string& name, std::unique_ptr<InstanceLock>* lock,
                                           std::string* error) {
  lock->reset();
  static const std::regex valid("[A-Za-z0-9_.-]+");
  if (!std::regex_match(name, valid) || name == "." || name == "..") {
    if (error) *error = "invalid lock name \"" + name + "\"";
    return Result::kFailed;
  }
  const std::string path = (TempFolder() / (name + ".lock")).string();
  // A releasing holder removes the file while it still holds the lock; a
  // process that opened the old file just before may then lock a file that
  // no longer has the name. Locking is therefore only valid when the name
  // still leads to the locked file; otherwise try again with the new one.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      if (error) *error = ErrnoText("cannot open the lock file", path, errno);
      return Result::kFailed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      ::close(fd);
      if (err == EWOULDBLOCK) return Result::kHeldByOther;
      if (error) *error = ErrnoText("cannot lock", path, err);
      return Result::kFailed;
    }
    struct stat opened {};
    struct stat named {};
    if (::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
        opened.st_ino == named.st_ino) {
      lock->reset(new InstanceLock(fd, path));
      return Result::kAcquired;
    }
    ::close(fd);
  }
  if (error) *error = "the lock file " + path + " keeps being replaced";
  return Result::kFailed;
}

InstanceLock::~InstanceLock() {
  // Removed while still locked, so that nobody locks a file about to go.
  ::unlink(path_.c_str());
  ::close(fd_);
}

}  // namespace platform
