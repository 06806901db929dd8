// The single-instance lock: an advisory whole-file lock (flock) on an open
// file, which the kernel drops with the holder's last descriptor, so a
// holder that crashed never blocks the next start.
#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <regex>

#include "platform/paths.h"

namespace platform {

namespace {

std::string ErrnoText(const std::string& what, const std::string& path, int err) {
  return what + " " + path + ": " + std::strerror(err);
}

// The user whose session this is: the process's, or for an administrator's
// process started through pkexec the user who asked for it (so that the
// relaunched manager finds the user's lock).
uid_t SessionUser() {
  const uid_t uid = ::getuid();
  const char* asker = std::getenv("PKEXEC_UID");
  if (uid != 0 || asker == nullptr || *asker == '\0') return uid;
  char* end = nullptr;
  const unsigned long value = std::strtoul(asker, &end, 10);
  return *end == '\0' ? static_cast<uid_t>(value) : uid;
}

// The folder of the user's lock files: the temporary folder itself when
// only its owner may write there (the user's own); otherwise (a shared
// folder such as /tmp) the session's runtime folder (XDG_RUNTIME_DIR) when
// it is the session user's private folder, or else "arvix-<uid>" in the
// temporary folder, private to the session's user.
// A folder of that name that is a link, belongs to someone else or that
// others may write to is refused: another user could otherwise hold or
// replace the lock.
std::optional<std::string> LockFolder(std::string* error) {
  const std::string temp = TempFolder().string();
  struct stat info {};
  if (::stat(temp.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && (info.st_mode & 022) == 0) return temp;
  const uid_t user = SessionUser();
  // The session's runtime folder, which the system makes for the user
  // alone, cannot have been taken by anyone else beforehand.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/' && ::stat(runtime, &info) == 0 && S_ISDIR(info.st_mode) &&
      info.st_uid == user && (info.st_mode & 077) == 0) {
    return std::string(runtime);
  }
  const std::string own = temp + "/arvix-" + std::to_string(user);
  if (::mkdir(own.c_str(), 0700) == 0) {
    // An administrator's process makes it for the user it acts for.
    if (user != ::getuid() && ::lchown(own.c_str(), user, static_cast<gid_t>(-1)) != 0) {
      if (error) *error = ErrnoText("cannot give the lock folder to its user:", own, errno);
      return std::nullopt;
    }
  } else if (errno != EEXIST) {
    if (error) *error = ErrnoText("cannot make the lock folder", own, errno);
    return std::nullopt;
  }
  if (::lstat(own.c_str(), &info) != 0) {
    if (error) *error = ErrnoText("cannot inspect the lock folder", own, errno);
    return std::nullopt;
  }
  if (!S_ISDIR(info.st_mode) || (info.st_uid != user && info.st_uid != ::getuid()) || (info.st_mode & 077) != 0) {
    if (error) *error = "the lock folder " + own + " is not a private folder of this user";
    return std::nullopt;
  }
  return own;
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
  const std::optional<std::string> folder = LockFolder(error);
  if (!folder) return Result::kFailed;
  const std::string path = *folder + "/" + name + ".lock";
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
      // An administrator's instance acting for a user leaves its file to
      // that user, whose own instance must be able to open it to meet the lock.
      const uid_t user = SessionUser();
      if (user != ::getuid()) (void)::fchown(fd, user, static_cast<gid_t>(-1));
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
