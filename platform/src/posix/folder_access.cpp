#include "platform/folder_access.h"

#include <acl/libacl.h>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "file_descriptor.h"
#include "platform/error_codes.h"

namespace platform {
namespace {

std::optional<std::uint32_t> ParseUid(const char* text) {
  if (text == nullptr || *text == '\0') return std::nullopt;
  std::uint32_t uid = 0;
  const std::string_view view(text);
  const auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), uid);
  if (ec != std::errc() || end != view.data() + view.size()) return std::nullopt;
  return uid;
}

std::string UserName(std::uint32_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return {};
  return found->pw_name;
}

std::optional<std::uint32_t> UidOfName(const char* name) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwnam_r(name, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return std::nullopt;
  return found->pw_uid;
}

class OwnedAcl {
 public:
  explicit OwnedAcl(acl_t acl = nullptr) : acl_(acl) {}
  ~OwnedAcl() {
    if (acl_ != nullptr) ::acl_free(acl_);
  }
  OwnedAcl(const OwnedAcl&) = delete;
  OwnedAcl& operator=(const OwnedAcl&) = delete;
  acl_t& get() { return acl_; }
  explicit operator bool() const { return acl_ != nullptr; }

 private:
  acl_t acl_;
};

std::string Failed(const char* what, const std::filesystem::path& path, int errnum) {
  return std::string(what) + " " + path.string() + ": " + ErrnoText(errnum);
}

// Sets the entry of `uid` in `acl` to exactly `perms` (adding it when
// missing) and recomputes the mask. False with errno set on failure.
bool SetUserEntry(acl_t& acl, uid_t uid, bool read, bool write, bool execute) {
  acl_entry_t entry = nullptr;
  bool found = false;
  for (int which = ACL_FIRST_ENTRY; ::acl_get_entry(acl, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
    acl_tag_t tag;
    if (::acl_get_tag_type(entry, &tag) != 0) return false;
    if (tag != ACL_USER) continue;
    auto* qualifier = static_cast<uid_t*>(::acl_get_qualifier(entry));
    if (qualifier == nullptr) return false;
    const bool same = *qualifier == uid;
    ::acl_free(qualifier);
    if (same) {
      found = true;
      break;
    }
  }
  if (!found) {
    if (::acl_create_entry(&acl, &entry) != 0) return false;
    if (::acl_set_tag_type(entry, ACL_USER) != 0) return false;
    if (::acl_set_qualifier(entry, &uid) != 0) return false;
  }
  acl_permset_t permset;
  if (::acl_get_permset(entry, &permset) != 0 || ::acl_clear_perms(permset) != 0) return false;
  if (read && ::acl_add_perm(permset, ACL_READ) != 0) return false;
  if (write && ::acl_add_perm(permset, ACL_WRITE) != 0) return false;
  if (execute && ::acl_add_perm(permset, ACL_EXECUTE) != 0) return false;
  if (::acl_set_permset(entry, permset) != 0) return false;
  return ::acl_calc_mask(&acl) == 0;
}

struct Rights {
  bool read;
  bool write;
  bool execute;
};

Rights RightsOf(std::uint32_t access) {
  const bool all = (access & kGenericAll) != 0;
  return {all || (access & kGenericRead) != 0, all || (access & kGenericWrite) != 0,
          all || (access & kGenericExecute) != 0};
}

// The object open at `fd` (an O_PATH descriptor) by a name that reaches it
// and nothing else: the descriptor's own entry in /proc, which the system
// resolves to the open object, never again through the path it was opened by.
std::string ProcName(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Adds the entry to the access ACL of the object open at `fd`, and to its
// default ACL when it is a folder. `shown` names it in errors.
std::string GrantOn(int fd, const std::filesystem::path& shown, uid_t uid, Rights rights, bool folder) {
  const std::string path = ProcName(fd);
  const bool search = rights.execute || (folder && rights.read);
  OwnedAcl access(::acl_get_file(path.c_str(), ACL_TYPE_ACCESS));
  if (!access) return Failed("read ACL of", shown, errno);
  if (!SetUserEntry(access.get(), uid, rights.read, rights.write, search)) return Failed("build ACL of", shown, errno);
  if (::acl_valid(access.get()) != 0) return Failed("build ACL of", shown, errno);
  if (::acl_set_file(path.c_str(), ACL_TYPE_ACCESS, access.get()) != 0) return Failed("set ACL of", shown, errno);
  if (!folder) return {};

  OwnedAcl inherited(::acl_get_file(path.c_str(), ACL_TYPE_DEFAULT));
  if (!inherited) return Failed("read default ACL of", shown, errno);
  if (::acl_entries(inherited.get()) == 0) {
    // No default ACL yet: start from the folder's own entries, as a default
    // ACL needs the owner, group and other entries.
    ::acl_free(inherited.get());
    inherited.get() = ::acl_dup(access.get());
    if (!inherited) return Failed("build default ACL of", shown, errno);
  }
  if (!SetUserEntry(inherited.get(), uid, rights.read, rights.write, search)) {
    return Failed("build default ACL of", shown, errno);
  }
  if (::acl_set_file(path.c_str(), ACL_TYPE_DEFAULT, inherited.get()) != 0) {
    return Failed("set default ACL of", shown, errno);
  }
  return {};
}

class OwnedDir {
 public:
  explicit OwnedDir(DIR* dir) : dir_(dir) {}
  ~OwnedDir() {
    if (dir_ != nullptr) ::closedir(dir_);
  }
  OwnedDir(const OwnedDir&) = delete;
  OwnedDir& operator=(const OwnedDir&) = delete;
  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

// Grants on everything inside the folder open at `folder_fd` (O_PATH),
// depth first. Every step goes from an open folder to a name in it without
// following links, so a link put in place of a folder or file while the walk
// runs is skipped and never leads outside.
std::string GrantInside(int folder_fd, const std::filesystem::path& shown, uid_t uid, Rights rights) {
  const int listing_fd = ::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing_fd < 0) return Failed("list", shown, errno);
  OwnedDir listing(::fdopendir(listing_fd));
  if (listing.get() == nullptr) {
    const int errnum = errno;
    ::close(listing_fd);
    return Failed("list", shown, errnum);
  }
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (entry == nullptr) {
      if (errno != 0) return Failed("list", shown, errno);
      return {};
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::filesystem::path child = shown / name;
    FileDescriptor fd(::openat(listing_fd, entry->d_name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
      if (errno == ENOENT) continue;  // gone since it was listed
      return Failed("open", child, errno);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return Failed("stat", child, errno);
    if (S_ISLNK(info.st_mode)) continue;
    const bool is_folder = S_ISDIR(info.st_mode);
    if (std::string failure = GrantOn(fd.get(), child, uid, rights, is_folder); !failure.empty()) return failure;
    if (is_folder) {
      if (std::string failure = GrantInside(fd.get(), child, uid, rights); !failure.empty()) return failure;
    }
  }
}

}  // namespace

std::optional<SessionUser> CurrentSessionUser(std::string* error) {
  std::optional<std::uint32_t> uid;
  if (::geteuid() == 0) {
    uid = ParseUid(std::getenv("PKEXEC_UID"));
    if (!uid) uid = ParseUid(std::getenv("SUDO_UID"));
    if (!uid) {
      if (const char* name = std::getenv("SUDO_USER"); name != nullptr && *name != '\0') {
        uid = UidOfName(name);
        if (!uid) {
          if (error != nullptr) *error = std::string("no user named ") + name;
          return std::nullopt;
        }
      }
    }
  }
  if (!uid) uid = ::getuid();
  return SessionUser{*uid, UserName(*uid)};
}

std::string GrantSessionUserAccess(const std::filesystem::path& folder, std::uint32_t access) {
  std::string error;
  const std::optional<SessionUser> user = CurrentSessionUser(&error);
  if (!user) return "session user: " + error;
  FileDescriptor fd(::open(folder.c_str(), O_PATH | O_CLOEXEC));
  if (fd.get() < 0) return Failed("stat", folder, errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return Failed("stat", folder, errno);
  if (!S_ISDIR(info.st_mode)) return Failed("grant access to", folder, ENOTDIR);
  const Rights rights = RightsOf(access);
  if (std::string failure = GrantOn(fd.get(), folder, user->uid, rights, true); !failure.empty()) return failure;
  return GrantInside(fd.get(), folder, user->uid, rights);
}

}  // namespace platform
