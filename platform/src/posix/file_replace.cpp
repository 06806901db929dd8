#include "platform/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <utility>

#include "file_descriptor.h"
#include "platform/error_codes.h"

namespace platform {
namespace {

std::string Failed(const char* what, const std::filesystem::path& path, int errnum) {
  return std::string(what) + " " + path.string() + ": " + ErrnoText(errnum);
}

// A name beside `path` that no other writer picks at the same moment.
std::filesystem::path TemporaryName(const std::filesystem::path& path) {
  std::random_device random;
  return path.string() + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(random());
}

}  // namespace

std::string ReplaceFileContent(const std::filesystem::path& path, std::string_view content, unsigned mode) {
  const std::filesystem::path temporary = TemporaryName(path);
  FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (fd.get() < 0) return Failed("open", temporary, errno);
  auto fail = [&](const char* what) {
    const int errnum = errno;
    ::unlink(temporary.c_str());
    return Failed(what, temporary, errnum);
  };
  const char* data = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    const ssize_t written = ::write(fd.get(), data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail("write");
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  if (::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) return fail("chmod");
  if (::fsync(fd.get()) != 0) return fail("sync");
  if (::close(fd.release()) != 0) return fail("close");
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int errnum = errno;
    ::unlink(temporary.c_str());
    return Failed("rename", path, errnum);
  }
  // The new name must reach the disk too, or a crash could bring back the
  // old file; a folder that cannot be synced still holds the complete file.
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return {};
}

}  // namespace platform
