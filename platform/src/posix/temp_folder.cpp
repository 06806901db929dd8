#include "platform/temp_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace platform {

std::optional<std::filesystem::path> CreateUniqueFolder(const std::filesystem::path& parent, const std::string& prefix,
                                                        std::string* error) {
  std::random_device seed;
  std::mt19937_64 random(seed());
  int err = 0;
  // A name taken already (by another run, or by anything else) is simply
  // passed over; mkdir fails then instead of reusing the folder.
  for (int attempt = 0; attempt < 10000; ++attempt) {
    const std::filesystem::path folder = parent / (prefix + std::to_string(random() % 4294967296ULL));
    if (::mkdir(folder.c_str(), 0700) == 0) return folder;
    err = errno;
    if (err != EEXIST) break;
  }
  if (error) *error = "mkdir " + (parent / (prefix + "*")).string() + ": " + std::strerror(err);
  return std::nullopt;
}

}  // namespace platform
