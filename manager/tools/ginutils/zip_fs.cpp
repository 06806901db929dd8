/*
 * Holds archive entries in memory and builds them from ZIP bytes with libzip. MemFS keeps entries
 * in a name-ordered map with a transparent comparator, so Open looks names up by string_view, and
 * Walk can seek the first name under a prefix and stop at the first one past it. Raw_Zip_to_fs
 * opens the bytes as a read-only archive, stats and reads each entry in full, then stores it.
 * Every failure goes through one lambda that builds the message and releases the libzip error.
 */
#include "tools/ginutils/zip_fs.h"

#include <zip.h>

#include <memory>

namespace ginutils {

const MemFile* MemFS::Open(std::string_view name) const {
  const auto found = files_.find(name);
  return found == files_.end() ? nullptr : &found->second;
}

// A second entry with the same name replaces the first.
void MemFS::Store(std::string name, MemFile file) { files_[std::move(name)] = std::move(file); }

errors::Error MemFS::Walk(std::string_view root,
                          const std::function<bool(const std::string& name, const MemFile& file)>& visit) const {
  const std::string prefix = std::string(root) + "/";
  // Names sharing the prefix sort together, starting at lower_bound, so checking the first one
  // decides whether any exist; for root "web" an entry named "web" alone does not count.
  auto it = files_.lower_bound(prefix);
  if (it == files_.end() || it->first.compare(0, prefix.size(), prefix) != 0) {
    return errors::New("open " + std::string(root) + ": file does not exist");
  }
  for (; it != files_.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
    if (!visit(it->first, it->second)) break;
  }
  return {};
}

std::pair<MemFS, errors::Error> Raw_Zip_to_fs(std::string_view bytes) {
  MemFS fs;
  zip_error_t error;
  zip_error_init(&error);
  // Moves out the files read so far, so a failure still returns them along with the error.
  const auto fail = [&](const std::string& what) {
    std::string text = what + ": " + zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::pair<MemFS, errors::Error>{std::move(fs), errors::New("zip: " + text)};
  };
  // The source reads the caller's bytes in place (freep 0: never freed here).
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) return fail("reading the archive");
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  // Until zip_open_from_source succeeds the source still belongs to this code; afterwards the
  // archive owns it and zip_close frees it.
  if (archive == nullptr) {
    zip_source_free(source);
    return fail("opening the archive");
  }
  // Closes the archive on every return below, success or failure.
  const std::unique_ptr<zip_t, int (*)(zip_t*)> owner(archive, zip_close);
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t index = 0; index < count; ++index) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    // Name and size must both be reported, since the entry is stored by name and its buffer is
    // sized from the reported size.
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &stat) != 0 ||
        (stat.valid & ZIP_STAT_NAME) == 0 || (stat.valid & ZIP_STAT_SIZE) == 0) {
      // Copies the archive's error code into the local error so the failure text describes it.
      zip_error_set(&error, zip_error_code_zip(zip_get_error(archive)), 0);
      return fail("entry " + std::to_string(index));
    }
    const std::string name = stat.name;
    MemFile file;
    // Names ending in "/" are marked as directories; their data stays empty when the stored size
    // is zero.
    file.directory = !name.empty() && name.back() == '/';
    zip_file_t* entry = zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0);
    if (entry == nullptr) {
      zip_error_set(&error, zip_error_code_zip(zip_get_error(archive)), 0);
      return fail("open " + name);
    }
    const std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> entry_owner(entry, zip_fclose);
    file.data.resize(stat.size);
    zip_uint64_t done = 0;
    // zip_fread may return fewer bytes than asked, so reading loops until the whole entry is in
    // the buffer.
    while (done < stat.size) {
      const zip_int64_t got = zip_fread(entry, file.data.data() + done, stat.size - done);
      if (got <= 0) {
        zip_error_set(&error, zip_error_code_zip(zip_file_get_error(entry)), 0);
        // A zero read before the full size is reached is reported as a read error.
        if (got == 0) zip_error_set(&error, ZIP_ER_READ, 0);
        return fail("read " + name);
      }
      done += static_cast<zip_uint64_t>(got);
    }
    fs.Store(name, std::move(file));
  }
  zip_error_fini(&error);
  return {std::move(fs), {}};
}

}  // namespace ginutils
