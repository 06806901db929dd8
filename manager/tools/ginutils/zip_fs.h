#pragma once
// An in-memory file system made from a ZIP archive: each entry's bytes under
// the entry's name. Directory entries (names ending in "/") are kept as
// directories without content. Read-only once made; any number of threads
// may read it at once.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "tools/errors.h"

namespace ginutils {

struct MemFile {
  std::string data;
  uint32_t mode = 0777;
  bool directory = false;
};

class MemFS {
 public:
  // Null when there is no entry of that name.
  const MemFile* Open(std::string_view name) const;
  void Store(std::string name, MemFile file);
  // Every entry below `root` (names starting with root + "/"), in name
  // order; the root itself must exist as an entry or as a prefix. Ends at
  // the first false from `visit`.
  errors::Error Walk(std::string_view root,
                     const std::function<bool(const std::string& name, const MemFile& file)>& visit) const;
  size_t Size() const noexcept { return files_.size(); }

 private:
  std::map<std::string, MemFile, std::less<>> files_;
};

// Reads every entry of the archive `bytes` in the archive's order. The first
// failure ends the reading and returns the files read so far with the error.
std::pair<MemFS, errors::Error> Raw_Zip_to_fs(std::string_view bytes);

}  // namespace ginutils
