/*
 * Tests GrantSessionUserAccess and CurrentSessionUser against real ACLs in a fresh mkdtemp folder.
 * A grant must reach the folder, its contents and, through the default ACL, entries made later; a
 * second grant replaces the entry; failures name the step and the path; and a sub-folder swapped
 * for a link during the walk is not followed. Tests skip where the file system reports ACLs as
 * unsupported. As root, the fixture sets PKEXEC_UID, restored in TearDown, so that the grant names
 * a user other than the owner.
 */
#include "platform/folder_access.h"

#include <acl/libacl.h>
#include <sys/acl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace platform {
namespace {

namespace fs = std::filesystem;

// The permissions of `uid`'s entry in the ACL of `path` ("r", "rw", ...);
// nullopt when there is no entry.
std::optional<std::string> UserEntry(const fs::path& path, acl_type_t type, uid_t uid) {
  acl_t acl = ::acl_get_file(path.c_str(), type);
  if (acl == nullptr) return std::nullopt;
  std::optional<std::string> result;
  acl_entry_t entry;
  // A later user entry for the same uid would overwrite result, so the last match wins.
  for (int which = ACL_FIRST_ENTRY; ::acl_get_entry(acl, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
    acl_tag_t tag;
    ::acl_get_tag_type(entry, &tag);
    if (tag != ACL_USER) continue;
    auto* qualifier = static_cast<uid_t*>(::acl_get_qualifier(entry));
    const bool same = *qualifier == uid;
    ::acl_free(qualifier);
    if (!same) continue;
    acl_permset_t permset;
    ::acl_get_permset(entry, &permset);
    std::string perms;
    // Letters go in r, w, x order, so read with execute reads "rx".
    if (::acl_get_perm(permset, ACL_READ) == 1) perms += 'r';
    if (::acl_get_perm(permset, ACL_WRITE) == 1) perms += 'w';
    if (::acl_get_perm(permset, ACL_EXECUTE) == 1) perms += 'x';
    result = perms;
  }
  ::acl_free(acl);
  return result;
}

class FolderAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/arvix-acl-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    // The value is copied because a later setenv may change what the returned pointer shows.
    saved_pkexec_ = std::getenv("PKEXEC_UID") ? std::optional<std::string>(std::getenv("PKEXEC_UID")) : std::nullopt;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(folder_, ec);
    if (saved_pkexec_) ::setenv("PKEXEC_UID", saved_pkexec_->c_str(), 1);
    else ::unsetenv("PKEXEC_UID");
  }
  // The uid the grant should name: a user other than the owner when this
  // process may act for another (root), else the process's own user.
  uid_t ExpectedUser() {
    // Elevation variables count only for root, so otherwise the caller's own uid is expected. As
    // root, 54321 is only a number stored in the ACL.
    if (::geteuid() != 0) return ::getuid();
    ::setenv("PKEXEC_UID", "54321", 1);
    return 54321;
  }
  fs::path folder_;
  std::optional<std::string> saved_pkexec_;
};

TEST_F(FolderAccessTest, GrantReachesFolderExistingContentAndLaterChildren) {
  const uid_t user = ExpectedUser();
  fs::create_directories(folder_ / "old");
  std::ofstream(folder_ / "old" / "file.txt") << "x";

  const std::string failure = GrantSessionUserAccess(folder_, kGenericRead | kGenericWrite);
  if (failure.find("Operation not supported") != std::string::npos) GTEST_SKIP() << failure;
  ASSERT_EQ(failure, "");

  // Read and write on a folder give rwx, because read on a folder adds search; the plain file gets
  // rw without x.
  EXPECT_EQ(UserEntry(folder_, ACL_TYPE_ACCESS, user), "rwx");
  EXPECT_EQ(UserEntry(folder_, ACL_TYPE_DEFAULT, user), "rwx");
  EXPECT_EQ(UserEntry(folder_ / "old", ACL_TYPE_ACCESS, user), "rwx");
  EXPECT_EQ(UserEntry(folder_ / "old" / "file.txt", ACL_TYPE_ACCESS, user), "rw");

  // Created after the grant: inherited through the default ACL.
  fs::create_directories(folder_ / "new");
  std::ofstream(folder_ / "new" / "file.txt") << "y";
  EXPECT_EQ(UserEntry(folder_ / "new", ACL_TYPE_ACCESS, user), "rwx");
  EXPECT_EQ(UserEntry(folder_ / "new", ACL_TYPE_DEFAULT, user), "rwx");
  // A file made after the grant inherits an entry; only its presence is checked.
  EXPECT_TRUE(UserEntry(folder_ / "new" / "file.txt", ACL_TYPE_ACCESS, user).has_value());
}

TEST_F(FolderAccessTest, GrantingAgainReplacesTheEntry) {
  const uid_t user = ExpectedUser();
  const std::string failure = GrantSessionUserAccess(folder_, kGenericRead | kGenericWrite);
  if (failure.find("Operation not supported") != std::string::npos) GTEST_SKIP() << failure;
  ASSERT_EQ(failure, "");
  // The entry's permissions are cleared before they are set, so a read-only grant turns rw into
  // rx, not rwx.
  ASSERT_EQ(GrantSessionUserAccess(folder_, kGenericRead), "");
  EXPECT_EQ(UserEntry(folder_, ACL_TYPE_ACCESS, user), "rx");
}

TEST_F(FolderAccessTest, FailuresNameWhatFailed) {
  // The path is opened before the stat, and that failure is reported under the stat label.
  EXPECT_EQ(GrantSessionUserAccess(folder_ / "missing", kGenericRead),
            "stat " + (folder_ / "missing").string() + ": No such file or directory");
  std::ofstream(folder_ / "plain") << "z";
  // A plain file passes open and fstat but fails the folder check with ENOTDIR.
  EXPECT_EQ(GrantSessionUserAccess(folder_ / "plain", kGenericRead),
            "grant access to " + (folder_ / "plain").string() + ": Not a directory");
}

// The session's user may write in the folder (an earlier grant) while an
// elevated grant walks it, and swap a sub-folder for a link to a folder of
// the system: the walk must not follow it, whenever the swap happens.
TEST_F(FolderAccessTest, AFolderSwappedForALinkDuringTheWalkIsNotFollowed) {
  // outside is a folder the user must not reach. Its inner folder gets a read grant first, so the
  // check can see that entry stay rx.
  const uid_t user = ExpectedUser();
  const fs::path outside = folder_ / "outside";
  fs::create_directories(outside / "inner");
  std::ofstream(outside / "secret") << "s";
  const std::string first = GrantSessionUserAccess(outside / "inner", kGenericRead);
  if (first.find("Operation not supported") != std::string::npos) GTEST_SKIP() << first;

  // Five rounds start the swapper after 1, 3, 5, 7 and 9 ms. This moves the swaps to different
  // points of a walk lengthened by 3000 files.
  for (int round = 0; round < 5; ++round) {
    const fs::path granted = folder_ / ("granted" + std::to_string(round));
    fs::create_directories(granted);
    for (int i = 0; i < 3000; ++i) std::ofstream(granted / ("f" + std::to_string(i))) << "x";
    constexpr int kSwapped = 40;
    for (int i = 0; i < kSwapped; ++i) fs::create_directories(granted / ("d" + std::to_string(i)) / "sub");
    std::thread swapper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(2 * round + 1));
      for (int i = 0; i < kSwapped; ++i) {
        const fs::path victim = granted / ("d" + std::to_string(i));
        std::error_code ec;
        fs::remove_all(victim, ec);
        fs::create_directory_symlink(outside, victim, ec);
      }
    });
    (void)GrantSessionUserAccess(granted, kGenericRead | kGenericWrite);
    // The grant's result is ignored, since entries removed during the walk may make it fail; only
    // outside's ACLs are checked.
    swapper.join();
    // Neither outside nor its file may gain an entry for the user, whatever moment the swaps hit.
    ASSERT_FALSE(UserEntry(outside, ACL_TYPE_ACCESS, user).has_value()) << "round " << round;
    ASSERT_FALSE(UserEntry(outside / "secret", ACL_TYPE_ACCESS, user).has_value()) << "round " << round;
    ASSERT_EQ(UserEntry(outside / "inner", ACL_TYPE_ACCESS, user), "rx") << "round " << round;
  }
}

TEST_F(FolderAccessTest, SessionUserComesFromTheElevationVariablesOnlyWhenElevated) {
  ::setenv("PKEXEC_UID", "54321", 1);
  const std::optional<SessionUser> user = CurrentSessionUser();
  ASSERT_TRUE(user.has_value());
  // PKEXEC_UID is used only when the effective uid is 0; otherwise the real uid is the session
  // user.
  EXPECT_EQ(user->uid, ::geteuid() == 0 ? 54321u : ::getuid());
}

}  // namespace
}  // namespace platform
