#pragma once
// Granting the user of the login session access to a folder, inherited by
// everything created in it.
//
// The session's user is the user who logged in, also when this process runs
// elevated: under pkexec the user of PKEXEC_UID, under sudo the user of
// SUDO_UID (or SUDO_USER); these variables count only in a process with
// administrator rights (effective user root), since anyone may set them.
// Otherwise the process's real user.
//
// Linux: the grant is a POSIX ACL entry for that user on the folder (the
// access ACL) and in its default ACL, so that sub-folders and files created
// later inherit it; folders and files already inside get the entry too, as
// inheritance reaches existing children on Windows; links inside the folder
// are skipped, and the walk never follows one, even one that replaces a
// folder or file while it runs. Other entries stay. The
// ACL mask is widened to admit the entry. Folders get the execute (search)
// right with the read right, without which their files cannot be reached.
//
// Any thread. Nothing throws.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// Windows' generic rights, as the access mask of a grant.
inline constexpr std::uint32_t kGenericRead = 0x80000000;
inline constexpr std::uint32_t kGenericWrite = 0x40000000;
inline constexpr std::uint32_t kGenericExecute = 0x20000000;
inline constexpr std::uint32_t kGenericAll = 0x10000000;

struct SessionUser {
  std::uint32_t uid = 0;
  std::string name;  // empty when the user database does not know the id
};

// The login session's user; nullopt with `error` set when the variables
// name a user that does not exist.
std::optional<SessionUser> CurrentSessionUser(std::string* error = nullptr);

// Grants the session's user `access` (generic rights) on `folder`, inherited
// as described above. Returns an empty text on success, else what failed
// with which path, e.g. "set ACL of /a/b: Operation not supported".
std::string GrantSessionUserAccess(const std::filesystem::path& folder, std::uint32_t access);

}  // namespace platform
